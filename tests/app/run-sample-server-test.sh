#!/bin/sh
# The start script's sample server: started with the sample keys when nothing
# listens on the port and stopped with the program; a server that already
# listens there is used as it is.
# Other tests run beside this one and open ports of their own: a port taken
# between picking it and a server binding it is given up for another.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
command -v redis-server >/dev/null 2>&1 || exit 77
free_port() {
  while :; do
    p=$(( 20000 + $(od -An -N2 -tu2 /dev/urandom | tr -d ' ') % 12000 ))
    redis-cli -p "$p" PING >/dev/null 2>&1 || { echo "$p"; return; }
  done
}
dir=$(mktemp -d)
own=
trap '[ -z "$own" ] || kill $own 2>/dev/null; rm -rf "$dir"' EXIT

tries=0
while :; do
  tries=$((tries + 1))
  [ $tries -le 10 ] || { echo "no free port for the sample server"; exit 1; }
  port=$(free_port)
  keys=$(bash "$root/scripts/with-sample-server.sh" "$port" redis-cli -p "$port" DBSIZE 2>"$dir/err") || true
  grep -q "did not start" "$dir/err" && continue
  [ "$keys" = 18 ] || { echo "sample server held '$keys' keys"; cat "$dir/err"; exit 1; }
  if redis-cli -p "$port" PING >/dev/null 2>&1; then echo "sample server outlived the program"; exit 1; fi
  break
done

tries=0
while :; do
  tries=$((tries + 1))
  [ $tries -le 10 ] || { echo "no free port for the test's own server"; exit 1; }
  port=$(free_port)
  redis-server --port "$port" --bind 127.0.0.1 --save '' --appendonly no --dir "$dir" >/dev/null &
  own=$!
  i=0
  until redis-cli -p "$port" PING >/dev/null 2>&1; do
    kill -0 "$own" 2>/dev/null || break
    i=$((i+1)); [ $i -lt 200 ] || { echo "the test's own server did not answer"; exit 1; }
    sleep 0.05
  done
  kill -0 "$own" 2>/dev/null && break
  own=
done
redis-cli -p "$port" SET mine 1 >/dev/null
keys=$(bash "$root/scripts/with-sample-server.sh" "$port" redis-cli -p "$port" DBSIZE 2>/dev/null)
[ "$keys" = 1 ] || { echo "a running server was not left alone ('$keys' keys)"; exit 1; }
redis-cli -p "$port" PING | grep -q PONG || { echo "the running server was stopped"; exit 1; }
echo ok
