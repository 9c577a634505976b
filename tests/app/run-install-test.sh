#!/bin/sh
# Installs the build into a temporary prefix and checks that the program, its
# desktop entry and the icon the entry names land where desktops look.
set -eu
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/dravo" || { echo "no program under bin/"; exit 1; }
test -x "$prefix/bin/dravo-ssh-askpass" || { echo "no SSH password helper under bin/"; exit 1; }
test -f "$prefix/bin/dravo-network.so" || { echo "no network module beside the program"; exit 1; }
entry="$prefix/share/applications/dravo.desktop"
test -f "$entry" || { echo "no desktop entry"; exit 1; }
icon=$(sed -n 's/^Icon=//p' "$entry")
test -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" || { echo "no icon named $icon"; exit 1; }
if command -v desktop-file-validate >/dev/null 2>&1; then
  desktop-file-validate "$entry"
fi
test -f "$prefix/share/dravo/help/content-rules.html" || { echo "no content rules help page"; exit 1; }
echo "installed under $prefix"
