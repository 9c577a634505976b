#!/bin/sh
# Runs the saved-password tests of app_tests ($1) against a real Secret
# Service that does not give a saved item: a private D-Bus session with its
# own gnome-keyring in a throw-away home, so the user's own keyring is never
# touched. The keyring's unlock prompt finds no display in that session: once
# a test locks the keyring, every unlock is dismissed, and reads answer "no
# such item" as after the user's Cancel. The tests themselves keep the
# display they were given. Exit 77 means skipped.
set -eu
tests="$1"
. "$(dirname "$0")/../support/keyring-home.sh"
export DRAVO_KEYRING_PASSWORD=throw-away
export DRAVO_TEST_DISPLAY="${DISPLAY:-}"
unset DISPLAY WAYLAND_DISPLAY

dbus-run-session -- sh -c '
    printf %s "$DRAVO_KEYRING_PASSWORD" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    [ -n "$DRAVO_TEST_DISPLAY" ] && export DISPLAY="$DRAVO_TEST_DISPLAY"
    DRAVO_KEYRING_TEST=present exec "$0" --gtest_filter="Keyrings/*.*/removed:Keyrings/*.*/locked"
' "$tests"
