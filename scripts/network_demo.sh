#!/usr/bin/env bash
# A network of servers on this machine: three NATS servers clustered with
# JetStream, two directory nodes and three chat nodes, each node a tarvelond
# with its own data folder under one temporary folder. Ctrl+C stops them all.
#   scripts/network_demo.sh BIN_DIR
# Ports: NATS from TARVELON_DEMO_BASE (default 14222: clients 14222-14224,
# routes 14322-14324); node n (0-4) listens on directory 16667+100n and chat
# 16668+100n.
set -euo pipefail
BIN="$(cd "${1:?usage: network_demo.sh BIN_DIR}" && pwd)"
BASE="${TARVELON_DEMO_BASE:-14222}"
ROOT="$(mktemp -d /tmp/tarvelon-network-demo.XXXXXX)"
PIDS=()
stop_all() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  echo "Stopped; the folders stay in $ROOT."
}
trap stop_all EXIT INT TERM

URLS=""
for i in 0 1 2; do
  URLS+="${URLS:+,}nats://127.0.0.1:$((BASE + i))"
done
for i in 0 1 2; do
  routes=""
  for j in 0 1 2; do
    [ "$j" = "$i" ] && continue
    routes+="${routes:+, }nats-route://127.0.0.1:$((BASE + 100 + j))"
  done
  mkdir -p "$ROOT/nats$i"
  cat >"$ROOT/nats$i/nats.conf" <<CONF
server_name: nats$i
listen: 127.0.0.1:$((BASE + i))
jetstream { store_dir: "$ROOT/nats$i/store" }
cluster { name: tarvelon_demo
  listen: 127.0.0.1:$((BASE + 100 + i))
  routes: [$routes] }
CONF
  nats-server -c "$ROOT/nats$i/nats.conf" -l "$ROOT/nats$i/nats.log" &
  PIDS+=($!)
done

n=0
for node in dir-a:true:false dir-b:true:false chat-1:false:true chat-2:false:true chat-3:false:true; do
  IFS=: read -r name directory chat <<<"$node"
  folder="$ROOT/$name"
  mkdir -p "$folder"
  offset=$((100 * n))
  cat >"$folder/tarvelon.toml" <<TOML
network = "$URLS"
node_name = "$name"
directory = $directory
chat = $chat
public_address = "127.0.0.1"
directory_port = $((16667 + offset))
chat_port = $((16668 + offset))
services_port = $((16665 + offset))
pipe_port = $((16666 + offset))
web_port = 0
TOML
  TARVELON_DATA="$folder" "$BIN/tarvelond" 2>"$folder/stderr.log" &
  PIDS+=($!)
  echo "$name: directory 127.0.0.1:$((16667 + offset)), chat 127.0.0.1:$((16668 + offset)) ($folder)"
  n=$((n + 1))
done
echo "NATS: $URLS"
echo "Try: printf 'NICK me\\r\\nCREATE GN %%#demo topic tn 0 0 key x\\r\\n' | nc 127.0.0.1 16667"
echo "Ctrl+C stops the network."
wait
