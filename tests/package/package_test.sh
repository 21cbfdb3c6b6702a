#!/usr/bin/env bash
# The Debian package of this build in a fresh Debian 12: made by cpack,
# installed with apt into a copy (an overlay) of a minimal bookworm root, the
# server started as its systemd unit starts it (the unit's user, environment,
# folder and command: a chroot has no systemd) in a network namespace of its
# own, so that its fixed ports meet no other server. A client registers, logs
# in as an operator and fetches the web page; the server stops, the package
# is purged and nothing of it may remain.
#
# Usage: package_test.sh BUILD_DIR
# Needs root (chroot, mounts, namespaces). The base root is made once with
# debootstrap into ~/.cache/tarvelon-test-root (TARVELON_TEST_ROOT_CACHE) and
# made again when it is 30 days old. The mirror is the one this machine's apt
# uses for bookworm (TARVELON_DEBIAN_MIRROR overrides it). Exits 77, skipped,
# only when that mirror cannot be reached.
set -euo pipefail

readonly here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
readonly self="$here/$(basename "${BASH_SOURCE[0]}")"
readonly suite=bookworm
readonly package=tarvelond
readonly path_in_root=/usr/sbin:/usr/bin:/sbin:/bin

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# The time since the test began, across the namespaces' shells.
export TARVELON_PACKAGE_TEST_START=${TARVELON_PACKAGE_TEST_START:-$(date +%s)}
step() { echo "== $* ($(($(date +%s) - TARVELON_PACKAGE_TEST_START)) s)"; }

# The URI of this machine's apt source for bookworm (deb822 or one-line form).
debian_mirror() {
  if [ -n "${TARVELON_DEBIAN_MIRROR:-}" ]; then
    echo "$TARVELON_DEBIAN_MIRROR"
    return
  fi
  /usr/bin/python3 - "$suite" <<'PY'
import glob, re, sys
suite = sys.argv[1]
for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    for stanza in re.split(r"\n\s*\n", open(path).read()):
        fields = {}
        for line in stanza.splitlines():
            if line.startswith("#") or line[:1].isspace() or ":" not in line:
                continue
            key, value = line.split(":", 1)
            fields[key.strip().lower()] = value.split()
        if "deb" in fields.get("types", []) and suite in fields.get("suites", []) \
                and fields.get("uris"):
            print(fields["uris"][0].rstrip("/"))
            sys.exit()
for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
    try:
        lines = open(path).read().splitlines()
    except OSError:
        continue
    for line in lines:
        words = re.sub(r"\[[^\]]*\]", "", line.split("#")[0]).split()
        if len(words) >= 3 and words[0] == "deb" and words[2] == suite:
            print(words[1].rstrip("/"))
            sys.exit()
print("http://deb.debian.org/debian")
PY
}

# A command in the root, with a clean environment (apt's proxy passed on).
in_root() {
  local env=(PATH="$path_in_root" LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive)
  if [ -n "${http_proxy:-}" ]; then env+=(http_proxy="$http_proxy"); fi
  env -i "${env[@]}" chroot "$root" "$@"
}

# The base root, made under the cache's lock (other build trees share it).
make_base_root() {
  local base=$1 mirror=$2
  if [ -f "$base/.made" ] && [ -z "$(find "$base/.made" -mtime +30)" ]; then return; fi
  step "making the Debian 12 base root in $base with debootstrap (once)"
  rm -rf "$base.new" "$base.old"
  if ! debootstrap --variant=minbase "$suite" "$base.new" "$mirror" >"$base.log" 2>&1; then
    tail -n 30 "$base.log" >&2
    rm -rf "$base.new"
    fail "debootstrap of $suite from $mirror failed (log: $base.log)"
  fi
  rm -f "$base.new"/var/cache/apt/archives/*.deb
  touch "$base.new/.made"
  if [ -d "$base" ]; then mv "$base" "$base.old"; fi
  mv "$base.new" "$base"
  rm -rf "$base.old"
}

outside() {
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then exec sudo -n -- "$self" "$@"; fi
    fail "the package test needs root (chroot, mounts and namespaces) or sudo without a password"
  fi
  local build tool
  build=$(realpath "$1")
  for tool in debootstrap cpack unshare chroot curl ip; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/deps.sh installs it)"
  done
  [ -f "$build/CPackConfig.cmake" ] || fail "$build has no CPackConfig.cmake"

  local mirror
  mirror=$(debian_mirror)
  eval "$(apt-config shell http_proxy Acquire::http::Proxy)"
  if [ -n "${http_proxy:-}" ]; then export http_proxy; fi
  if ! curl -fsS --max-time 20 -o /dev/null "$mirror/dists/$suite/Release"; then
    echo "SKIPPED: the Debian mirror $mirror cannot be reached, so no Debian 12 root" \
         "can be made or given the package's dependencies"
    exit 77
  fi

  local cache=${TARVELON_TEST_ROOT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tarvelon-test-root}
  mkdir -p "$cache"
  exec 9>"$cache/lock"
  flock -w 900 -x 9 || fail "the lock of $cache is held by another test run"
  make_base_root "$cache/$suite" "$mirror"
  flock -s 9  # other runs may use the base root too, none may make it anew

  local work="$build/package_test"
  rm -rf "$work"
  mkdir -p "$work"
  step "making the package with cpack"
  if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    fail "cpack failed"
  fi
  local debs=("$work"/cpack/${package}_*.deb)
  [ -f "${debs[0]}" ] || fail "cpack made no ${package}_*.deb"
  # A mount namespace of the test's own (its mounts vanish with it) and a
  # process namespace (nothing started in the root outlives the test).
  unshare --mount --propagation private --pid --fork --kill-child \
    bash "$self" --inside "$cache/$suite" "$work" "${debs[0]}" "$mirror"
  rm -rf "$work/upper" "$work/overlay-work" "$work/root"
  step "passed"
}

inside() {
  local base=$1 work=$2 deb=$3 mirror=$4
  root="$work/root"
  mkdir -p "$work/upper" "$work/overlay-work" "$root"
  # A copy where the build tree's file system cannot hold an overlay's
  # upper layer (an overlay itself, as in some containers).
  if ! mount -t overlay overlay \
      -o "lowerdir=$base,upperdir=$work/upper,workdir=$work/overlay-work" "$root" 2>/dev/null; then
    cp -a --reflink=auto "$base/." "$root"
  fi
  mount -t proc proc "$root/proc"
  printf 'deb %s %s main\ndeb %s %s-updates main\n' "$mirror" "$suite" "$mirror" "$suite" \
    >"$root/etc/apt/sources.list"
  cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
  # The server's reverse lookup of 127.0.0.1 is answered from the file.
  printf '127.0.0.1\tlocalhost\n' >"$root/etc/hosts"
  cp "$deb" "$root/tmp/"

  step "installing $(basename "$deb") and its dependencies with apt"
  if ! { in_root apt-get update -qq && in_root apt-get install -y -qq --no-install-recommends \
           "/tmp/$(basename "$deb")"; } >"$work/install.log" 2>&1; then
    cat "$work/install.log" >&2
    fail "apt could not install the package"
  fi
  local account uid gid
  account=$(in_root getent passwd tarvelon) || fail "postinst made no user tarvelon"
  IFS=: read -r _ _ uid gid _ home shell <<<"$account"
  [ "$home" = /var/lib/tarvelon ] || fail "the home of tarvelon is $home"
  [ "$shell" = /usr/sbin/nologin ] || fail "tarvelon may log in ($shell)"
  [ "$(stat -c '%u:%g %a' "$root/var/lib/tarvelon")" = "$uid:$gid 750" ] ||
    fail "/var/lib/tarvelon is $(stat -c '%u:%g %a' "$root/var/lib/tarvelon")"
  in_root dpkg-query -L "$package" >"$work/files"
  # The unit as systemd reads it (every key known, the command there).
  if command -v systemd-analyze >/dev/null; then
    sed "s|^ExecStart=|ExecStart=$root|" "$root/usr/lib/systemd/system/tarvelond.service" \
      >"$work/tarvelond.service"
    local verdict
    verdict=$(systemd-analyze verify "$work/tarvelond.service" 2>&1) || true
    [ -z "$verdict" ] || fail "systemd-analyze verify of the unit: $verdict"
  fi

  local password
  password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
  # As README tells the operator: the Services program as the user, on the
  # data folder.
  printf '%s\n' "$password" | in_root chroot --userspec="$uid:$gid" --groups="$gid" / \
    env TARVELON_DATA=/var/lib/tarvelon /usr/lib/tarvelon/_services --add-operator boss 3 ||
    fail "_services --add-operator failed"

  step "running tarvelond as the unit does, in a network namespace of its own"
  unshare --net bash "$self" --server "$root" "$work" "$uid" "$gid" "$password"

  step "purging the package"
  if ! in_root apt-get purge -y -qq "$package" >"$work/purge.log" 2>&1; then
    cat "$work/purge.log" >&2
    fail "apt-get purge failed"
  fi
  if in_root dpkg-query -W "$package" >/dev/null 2>&1; then fail "dpkg still knows $package"; fi
  local left=() path
  while read -r path; do
    if [ ! -e "$root$path" ] && [ ! -L "$root$path" ]; then continue; fi
    # A folder that other packages share (it was in the base root, or holds
    # their files) stays.
    if [ -d "$root$path" ] && [ ! -L "$root$path" ] &&
       { [ -d "$base$path" ] || [ -n "$(ls -A "$root$path")" ]; }; then continue; fi
    left+=("$path")
  done <"$work/files"
  [ ${#left[@]} -eq 0 ] || fail "left after the purge: ${left[*]}"
  if in_root getent passwd tarvelon >/dev/null; then fail "the user tarvelon is left"; fi
  if in_root getent group tarvelon >/dev/null; then fail "the group tarvelon is left"; fi
  [ ! -e "$root/var/lib/tarvelon" ] || fail "/var/lib/tarvelon is left"
  local owned
  owned=$(find "$root" -xdev \( -uid "$uid" -o -gid "$gid" \) -print | head -n 5)
  [ -z "$owned" ] || fail "files of the former user are left: $owned"
}

# The unit's Key= values, one per line.
unit_values() { sed -n "s/^$1=//p" "$root/usr/lib/systemd/system/tarvelond.service"; }

# Ends in a namespace with only a loopback interface.
server() {
  root=$1
  local work=$2 uid=$3 gid=$4 password=$5
  ip link set lo up
  local user exec folder environment
  user=$(unit_values User)
  [ "$(in_root id -u "$user")" = "$uid" ] || fail "the unit's user $user is not tarvelon"
  exec=$(unit_values ExecStart)
  folder=$(unit_values WorkingDirectory)
  read -r -a environment <<<"$(unit_values Environment | tr '\n' ' ')"
  [ -n "$exec" ] && [ -n "$folder" ] || fail "the unit names no ExecStart or WorkingDirectory"
  local data=/var/lib/tarvelon
  local env
  for env in "${environment[@]}"; do
    if [[ $env == TARVELON_DATA=* ]]; then data=${env#TARVELON_DATA=}; fi
  done
  [ "$data" = /var/lib/tarvelon ] || fail "the unit's data folder is $data"

  # exec: the process started is the server itself, which SIGTERM stops.
  (exec env -i PATH="$path_in_root" chroot --userspec="$uid:$gid" --groups="$gid" "$root" \
     env -i -C "$folder" "${environment[@]}" $exec) >"$work/server.out" 2>"$work/server.err" &
  local pid=$!
  local alerts="$root$data/alerts.log" tries
  for tries in $(seq 100); do
    if grep -qs "Services are now running" "$alerts"; then break; fi
    if ! kill -0 "$pid" 2>/dev/null; then break; fi
    sleep 0.2
  done
  if ! grep -qs "Services are now running" "$alerts"; then
    cat "$work/server.err" "$alerts" >&2 || true
    fail "the server did not start with its Services program"
  fi
  if ! /usr/bin/python3 "$here/chat_client.py" boss "$password"; then
    cat "$work/server.err" >&2
    fail "the installed server did not serve the client"
  fi
  kill -TERM "$pid"
  local status=0
  for tries in $(seq 75); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid"
    fail "tarvelond did not stop within 15 s of SIGTERM"
  fi
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || fail "tarvelond exited with $status after SIGTERM"
  # Nothing of the user may still run (Services ends with the server).
  local running=""
  for tries in $(seq 50); do
    running=$(grep -ls "^Uid:[[:space:]]*$uid[[:space:]]" "$root"/proc/[0-9]*/status || true)
    [ -z "$running" ] && break
    sleep 0.2
  done
  [ -z "$running" ] || fail "processes of tarvelon run on after the stop: $running"

  # Everything it wrote is in the data folder, the programs' folder is as
  # installed, and the password was written nowhere in the clear.
  local file
  for file in options.dat categories.dat alerts.log debug.log motd.txt operators.txt; do
    [ -f "$root$data/$file" ] || fail "$data/$file was not written"
    [ "$(stat -c %u "$root$data/$file")" = "$uid" ] || fail "$data/$file is not tarvelon's"
  done
  [ "$(ls "$root/usr/lib/tarvelon" | tr '\n' ' ')" = "_services tarvelond web " ] ||
    fail "/usr/lib/tarvelon holds $(ls "$root/usr/lib/tarvelon" | tr '\n' ' ')"
  if grep -rqF "$password" "$root$data"; then fail "the operator's password is stored in the clear"; fi
  # The commands on the stopped server's files find them too.
  in_root chroot --userspec="$uid:$gid" --groups="$gid" / \
    env -i "${environment[@]}" /usr/bin/tarvelond --list-categories >"$work/categories" ||
    fail "tarvelond --list-categories failed"
  grep -q "^GN" "$work/categories" || fail "--list-categories: $(cat "$work/categories")"
}

case "${1:-}" in
  --inside) shift; inside "$@" ;;
  --server) shift; server "$@" ;;
  "") echo "usage: $0 BUILD_DIR" >&2; exit 2 ;;
  *) outside "$@" ;;
esac
