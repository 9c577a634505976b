#!/usr/bin/env bash
# with-sample-server.sh <port> <program> [arguments...]
# Runs the program. When nothing listens on 127.0.0.1:<port>, a private
# redis-server runs there meanwhile (loopback only, nothing written to disk)
# with the sample keys of data/sample-keys.redis, and stops with the program.
# A server that already listens there is left alone.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
port=$1
shift

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }

if listening || ! command -v redis-server >/dev/null 2>&1; then
  exec "$@"
fi

folder=$(mktemp -d)
redis-server --port "$port" --bind 127.0.0.1 --save '' --appendonly no \
             --dir "$folder" --logfile "$folder/redis.log" &
server=$!
stop() {
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  rm -rf "$folder"
}
trap stop EXIT
trap 'exit 130' INT TERM

for _ in $(seq 100); do
  if redis-cli -h 127.0.0.1 -p "$port" PING 2>/dev/null | grep -q PONG; then break; fi
  if ! kill -0 "$server" 2>/dev/null; then
    echo "The sample redis-server did not start:" >&2
    cat "$folder/redis.log" >&2 || true
    exec "$@"
  fi
  sleep 0.1
done
redis-cli -h 127.0.0.1 -p "$port" < "$root/data/sample-keys.redis" >/dev/null
echo "A sample redis-server runs on 127.0.0.1:$port until Dravo exits." >&2
"$@"
