#!/bin/sh
# The start script's sample server: started with the sample keys when nothing
# listens on the port and stopped with the program; a server that already
# listens there is used as it is.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
command -v redis-server >/dev/null 2>&1 || exit 77
free_port() {
  while :; do
    p=$(( 20000 + $(od -An -N2 -tu2 /dev/urandom | tr -d ' ') % 40000 ))
    redis-cli -p "$p" PING >/dev/null 2>&1 || { echo "$p"; return; }
  done
}
port=$(free_port)

keys=$(bash "$root/scripts/with-sample-server.sh" "$port" redis-cli -p "$port" DBSIZE 2>/dev/null)
[ "$keys" = 18 ] || { echo "sample server held '$keys' keys"; exit 1; }
if redis-cli -p "$port" PING >/dev/null 2>&1; then echo "sample server outlived the program"; exit 1; fi

dir=$(mktemp -d)
redis-server --port "$port" --bind 127.0.0.1 --save '' --appendonly no --dir "$dir" >/dev/null &
own=$!
trap 'kill $own 2>/dev/null; rm -rf "$dir"' EXIT
i=0
until redis-cli -p "$port" PING >/dev/null 2>&1; do i=$((i+1)); [ $i -lt 200 ] || exit 1; sleep 0.05; done
redis-cli -p "$port" SET mine 1 >/dev/null
keys=$(bash "$root/scripts/with-sample-server.sh" "$port" redis-cli -p "$port" DBSIZE 2>/dev/null)
[ "$keys" = 1 ] || { echo "a running server was not left alone ('$keys' keys)"; exit 1; }
redis-cli -p "$port" PING | grep -q PONG || { echo "the running server was stopped"; exit 1; }
echo ok
