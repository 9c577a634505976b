#!/usr/bin/env bash
# Compiles the layers that use no Qt (runtime, protocol, client) with a cross
# compiler into one static library each, to check that they build for another
# architecture:
#   tools/cross-compile-core.sh [triple, default aarch64-linux-gnu] [build folder]
# Needs Debian's g++-<triple> and the target's headers, e.g. for arm64:
#   dpkg --add-architecture arm64 && apt-get update
#   apt-get install g++-aarch64-linux-gnu libssl-dev:arm64 libspdlog-dev:arm64 \
#     libfmt-dev:arm64 libasio-dev nlohmann-json3-dev
set -euo pipefail

triple="${1:-aarch64-linux-gnu}"
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${2:-$root/build/cross-$triple}"
compiler="${triple}-g++"
archiver="${triple}-ar"
command -v "$compiler" >/dev/null || { echo "no $compiler: install g++-$triple" >&2; exit 2; }

# The flags the project's build gives these layers.
flags=(-std=c++20 -O2 -Wall -Wextra -DASIO_STANDALONE -DASIO_NO_DEPRECATED
       -DFMT_HEADER_ONLY=1 -DSPDLOG_FMT_EXTERNAL -I"$root/src")
jobs="${JOBS:-$(nproc)}"

for layer in runtime protocol client; do
  mkdir -p "$out/$layer"
  rm -f "$out/$layer"/*.o
  find "$root/src/$layer" -name '*.cpp' -print0 |
    xargs -0 -P "$jobs" -I{} sh -c \
      'o="$1/$(echo "$0" | sed "s|.*/src/||; s|/|_|g; s|\.cpp$|.o|")"; shift 2; exec "$@" -c "$0" -o "$o"' \
      {} "$out/$layer" "$layer" "$compiler" "${flags[@]}"
  rm -f "$out/libdravo_$layer.a"
  "$archiver" rcs "$out/libdravo_$layer.a" "$out/$layer"/*.o
  echo "$out/libdravo_$layer.a: $(ls "$out/$layer"/*.o | wc -l) objects"
done
