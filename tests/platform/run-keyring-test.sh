#!/bin/sh
# Runs the keyring tests of platform_tests ($1) against a real Secret Service:
# a private D-Bus session with its own unlocked gnome-keyring, in a throw-away
# home so the user's own keyring is never touched. Exit 77 means skipped.
set -eu
tests="$1"
. "$(dirname "$0")/../support/keyring-home.sh"

# Without any session bus, writing must fail (and nothing be written in the clear).
DBUS_SESSION_BUS_ADDRESS="unix:path=$scratch/no-bus" DRAVO_KEYRING_TEST=absent \
    "$tests" --gtest_filter='SecretServiceKeychain.WritesAndReadsFailWhenNoKeyringAnswers'
if find "$scratch/home" -type f | grep -q .; then
    echo "a secret store file appeared without a keyring:"
    find "$scratch/home" -type f
    exit 1
fi

dbus-run-session -- sh -c '
    printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    DRAVO_KEYRING_TEST=present exec "$0" --gtest_filter="SecretServiceKeychain.StoresSecretsInTheKeyring"
' "$tests"
