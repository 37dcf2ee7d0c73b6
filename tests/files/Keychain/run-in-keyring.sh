#!/bin/sh
# Runs a test program inside a private D-Bus session with its own unlocked
# GNOME keyring, in a throwaway home, so no test touches the user's keyring.
# Usage: run-in-keyring.sh PROGRAM [ARGS...]
set -e
if [ -z "$QUOLT_KEYRING_INSIDE" ]; then
  dir=$(mktemp -d)
  trap 'rm -rf "$dir"' EXIT
  mkdir -m 700 "$dir/run" "$dir/home"
  status=0
  env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u GNOME_KEYRING_CONTROL \
    HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" XDG_DATA_HOME="$dir/home/.local/share" \
    XDG_CONFIG_HOME="$dir/home/.config" QUOLT_KEYRING_INSIDE=1 \
    dbus-run-session -- "$0" "$@" || status=$?
  exit $status
fi
# The daemon stays in the foreground so that it is ours to stop by its pid.
# An empty password would make it ask its graphical prompter.
printf 'quolt-test-keyring' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null &
daemon=$!
# Ready once it owns the secrets name; asking earlier would let D-Bus start
# a second, locked daemon. Given up after about ten seconds.
tries=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; do
  kill -0 "$daemon" 2>/dev/null || { echo "gnome-keyring-daemon did not start" >&2; exit 1; }
  tries=$((tries + 1))
  [ "$tries" -lt 500 ] || { echo "gnome-keyring-daemon did not take the secrets name" >&2; kill "$daemon"; exit 1; }
  sleep 0.02
done
status=0
"$@" || status=$?
kill "$daemon" 2>/dev/null || true
wait "$daemon" || true
exit $status
