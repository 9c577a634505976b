#!/usr/bin/env bash
# Installs every Debian package that building, testing and benchmarking Dravo
# needs. Quick when everything is already there.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-networkauth-dev qt6-svg-dev libqt6svg6
  libasio-dev libssl-dev qtkeychain-qt6-dev zlib1g-dev libmsgpack-cxx-dev
  nlohmann-json3-dev libspdlog-dev libicu-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libhiredis-dev
  redis-server redis-tools openssh-server openssh-client openssl
  gnome-keyring dbus dbus-x11 xvfb xauth desktop-file-utils
  # the keychain library reaches the Secret Service through libsecret, which
  # it loads at run time
  libsecret-1-0
  # the tests run with the fonts a Debian desktop commonly has
  fonts-dejavu-core fonts-noto-mono fonts-liberation2
  # fuzzing (clang's libFuzzer runtime)
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"

# The Debian package starts a system-wide redis-server; tests start their own.
if command -v systemctl >/dev/null 2>&1; then
  $sudo systemctl disable --now redis-server >/dev/null 2>&1 || true
fi
