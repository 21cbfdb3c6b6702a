#!/usr/bin/env bash
# A network of servers on this machine: three NATS servers clustered with
# JetStream, two directory nodes and three chat nodes, each node a tarvelond
# with its own data folder under one temporary folder. Ctrl+C stops them all.
#   scripts/network_demo.sh BIN_DIR
#
# Run as root, each server is a host of its own: a network namespace with
# one address on the bridge tvdemo0 (TARVELON_DEMO_SUBNET, default 10.202.0:
# the bridge .254, NATS .1-.3, dir-a .11, dir-b .12, chat-1 to chat-3
# .21-.23), on the standard ports (NATS 4222 and routes 6222, directory 6667,
# chat 6668); this machine reaches them over the bridge. Otherwise (or with
# TARVELON_DEMO_LOOPBACK=1, or where namespaces cannot be made) they share
# loopback: NATS from TARVELON_DEMO_BASE (default 14222: clients
# 14222-14224, routes 14322-14324); node n (0-4) listens on directory
# 16667+100n and chat 16668+100n.
set -euo pipefail
BIN="$(cd "${1:?usage: network_demo.sh BIN_DIR}" && pwd)"
BASE="${TARVELON_DEMO_BASE:-14222}"
SUBNET="${TARVELON_DEMO_SUBNET:-10.202.0}"
ROOT="$(mktemp -d /tmp/tarvelon-network-demo.XXXXXX)"
PIDS=()       # the nodes, stopped first so that they can remove their rows
NATS_PIDS=()
NAMESPACES=()
BRIDGE=""

stop_all() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  for pid in "${NATS_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  for ns in "${NAMESPACES[@]}"; do ip netns del "$ns" 2>/dev/null || true; done
  if [ -n "$BRIDGE" ]; then ip link del "$BRIDGE" 2>/dev/null || true; fi
  echo "Stopped; the folders stay in $ROOT."
}
trap stop_all EXIT INT TERM

# Namespaces when root and ip(8) can make one (a container may forbid it).
MODE=loopback
if [ "$(id -u)" = 0 ] && [ -z "${TARVELON_DEMO_LOOPBACK:-}" ] && command -v ip >/dev/null &&
  ip netns add tvdemo-probe 2>/dev/null; then
  ip netns del tvdemo-probe
  if ip link show tvdemo0 >/dev/null 2>&1; then
    echo "The bridge tvdemo0 exists already (another demo runs?): using loopback." >&2
  else
    MODE=namespaces
  fi
fi

# host NAME NUMBER: a namespace tvdemo-NAME with SUBNET.NUMBER on the bridge.
host() {
  local ns="tvdemo-$1" port="tvd-$1"
  ip netns add "$ns"
  NAMESPACES+=("$ns")
  ip link add "$port" type veth peer name eth0 netns "$ns"
  ip link set "$port" master "$BRIDGE" up
  ip -n "$ns" addr add "$SUBNET.$2/24" dev eth0
  ip -n "$ns" link set eth0 up
  ip -n "$ns" link set lo up
}

# in_host NAME COMMAND...: runs the command in the host's namespace (the
# loopback form: here), in the background; its process id in LAST.
in_host() {
  local name=$1
  shift
  if [ "$MODE" = namespaces ]; then
    ip netns exec "tvdemo-$name" "$@" &
  else
    "$@" &
  fi
  LAST=$!
}

NODES="dir-a:true:false:11 dir-b:true:false:12 chat-1:false:true:21 chat-2:false:true:22 chat-3:false:true:23"
if [ "$MODE" = namespaces ]; then
  BRIDGE=tvdemo0
  ip link add "$BRIDGE" type bridge
  ip addr add "$SUBNET.254/24" dev "$BRIDGE"
  ip link set "$BRIDGE" up
  for i in 0 1 2; do host "nats$i" $((i + 1)); done
  for node in $NODES; do host "${node%%:*}" "${node##*:}"; done
fi

# nats_address I [route]: where NATS server I listens for clients (or routes).
nats_address() {
  local route=0
  [ "${2:-}" = route ] && route=1
  if [ "$MODE" = namespaces ]; then
    echo "$SUBNET.$(($1 + 1)):$((4222 + 2000 * route))"
  else
    echo "127.0.0.1:$((BASE + $1 + 100 * route))"
  fi
}

URLS=""
for i in 0 1 2; do URLS+="${URLS:+,}nats://$(nats_address $i)"; done
for i in 0 1 2; do
  routes=""
  for j in 0 1 2; do
    [ "$j" = "$i" ] && continue
    routes+="${routes:+, }nats-route://$(nats_address $j route)"
  done
  mkdir -p "$ROOT/nats$i"
  cat >"$ROOT/nats$i/nats.conf" <<CONF
server_name: nats$i
listen: $(nats_address $i)
jetstream { store_dir: "$ROOT/nats$i/store" }
cluster { name: tarvelon_demo
  listen: $(nats_address $i route)
  routes: [$routes] }
CONF
  in_host "nats$i" nats-server -c "$ROOT/nats$i/nats.conf" -l "$ROOT/nats$i/nats.log"
  NATS_PIDS+=("$LAST")
done

n=0
for node in $NODES; do
  IFS=: read -r name directory chat number <<<"$node"
  folder="$ROOT/$name"
  mkdir -p "$folder"
  if [ "$MODE" = namespaces ]; then
    address="$SUBNET.$number" dir_port=6667 chat_port=6668 services_port=11665
  else
    address=127.0.0.1 offset=$((100 * n))
    dir_port=$((16667 + offset)) chat_port=$((16668 + offset)) services_port=$((16665 + offset))
  fi
  # Services ports other than 1665/1666: the node starts no Services program.
  cat >"$folder/tarvelon.toml" <<TOML
network = "$URLS"
node_name = "$name"
directory = $directory
chat = $chat
public_address = "$address"
directory_port = $dir_port
chat_port = $chat_port
services_port = $services_port
pipe_port = $((services_port + 1))
web_port = 0
TOML
  in_host "$name" env TARVELON_DATA="$folder" "$BIN/tarvelond" 2>"$folder/stderr.log"
  PIDS+=("$LAST")
  echo "$name: directory $address:$dir_port, chat $address:$chat_port ($folder)"
  n=$((n + 1))
done
echo "NATS: $URLS"
first_dir="$(sed -n 's/^public_address = "\(.*\)"/\1/p' "$ROOT/dir-a/tarvelon.toml")"
first_port="$(sed -n 's/^directory_port = //p' "$ROOT/dir-a/tarvelon.toml")"
echo "Try: printf 'NICK me\\r\\nCREATE GN %%#demo topic tn 0 0 key x\\r\\n' | nc $first_dir $first_port"
echo "Ctrl+C stops the network."
wait
