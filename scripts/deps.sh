#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those missing.
# Sourced by ./run (`tarvelon_install_deps run`) and ./test
# (`tarvelon_install_deps test`).
set -euo pipefail

# Building and running the programs: the compiler and build tools, the
# engine's libraries (Boost.Asio and Beast, OpenSSL, toml++), the Services
# program's libsodium, Qt for the console.
TARVELON_RUN_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libboost1.81-dev libssl-dev libsodium-dev libtomlplusplus-dev
  qt6-base-dev
)

# The tests as well: GoogleTest, the fuzz build's clang, the real IRC clients
# and their helpers, git for the duplicate check; certificates made at test
# time (openssl), the WebSocket client and the headless browser of the web
# page test, nft for the test of a peer that vanishes (its packets dropped),
# debootstrap for the Debian 12 root the package test installs the package in;
# the NATS server and C client of the network of servers (cluster/).
TARVELON_TEST_PACKAGES=(
  git libgtest-dev debootstrap
  python3 python3-irc python3-impacket
  clang libclang-rt-14-dev
  weechat-headless weechat-plugins irssi tmux nodejs
  openssl python3-websockets nftables
  chromium chromium-driver python3-selenium
  nats-server libnats-dev
)

tarvelon_install_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  if [ "${#missing[@]}" -eq 0 ]; then
    return 0
  fi
  echo "Installing: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
      sudo=(sudo)
    else
      echo "error: not root and sudo is missing; install these packages: ${missing[*]}" >&2
      return 1
    fi
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# The node IRC client of the real-client tests, from the committed lock file,
# into tests/clients/node_modules; its install scripts are not run.
tarvelon_install_node_deps() {
  local dir
  dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/clients"
  if [ -d "$dir/node_modules/irc-framework" ]; then
    return 0
  fi
  if ! command -v npm >/dev/null 2>&1; then
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends npm ||
      return 0
  fi
  (cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error) ||
    echo "warning: npm ci failed in $dir; the irc-framework test will be skipped" >&2
}

# run: what building and running need; test: that and what the tests need.
tarvelon_install_deps() {
  case "${1:-}" in
    run) tarvelon_install_packages "${TARVELON_RUN_PACKAGES[@]}" ;;
    test)
      tarvelon_install_packages "${TARVELON_RUN_PACKAGES[@]}" "${TARVELON_TEST_PACKAGES[@]}"
      tarvelon_install_node_deps
      ;;
    *)
      echo "usage: tarvelon_install_deps run|test" >&2
      return 2
      ;;
  esac
}
