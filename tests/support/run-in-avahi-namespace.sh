#!/bin/sh
# Runs a test program inside private mount and network namespaces that hold
# their own system bus and avahi-daemon on the loopback interface, so that
# services published by the test are seen by it alone and nothing reaches
# the machine's real network or its /run.
# Usage: run-in-avahi-namespace.sh PROGRAM [ARGS...]   (needs root, for unshare)
set -e
if [ -z "$QUOLT_AVAHI_INSIDE" ]; then
  exec env QUOLT_AVAHI_INSIDE=1 unshare -m -n --propagation private "$0" "$@"
fi
dir=$(mktemp -d)
ip link set lo up
mount -t tmpfs tmpfs /run
mkdir -p /run/dbus /run/avahi-daemon
cat > "$dir/avahi-daemon.conf" <<'CONF'
[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
[reflector]
[rlimits]
CONF
dbus-daemon --system --fork --print-pid > "$dir/dbus.pid"
avahi-daemon -f "$dir/avahi-daemon.conf" --no-chroot --no-rlimits > "$dir/avahi.log" 2>&1 &
avahi=$!
stop() {
  kill "$avahi" 2>/dev/null || true
  wait "$avahi" 2>/dev/null || true
  kill "$(cat "$dir/dbus.pid")" 2>/dev/null || true
  rm -rf "$dir"
}
trap stop EXIT
# Ready once it says so; given up after about a minute.
tries=0
until grep -q 'Server startup complete' "$dir/avahi.log"; do
  kill -0 "$avahi" 2>/dev/null || { echo "avahi-daemon did not start:" >&2; cat "$dir/avahi.log" >&2; exit 1; }
  tries=$((tries + 1))
  [ "$tries" -lt 3000 ] || { echo "avahi-daemon did not finish starting" >&2; exit 1; }
  sleep 0.02
done
status=0
env -u DBUS_SYSTEM_BUS_ADDRESS AVAHI_COMPAT_NOWARN=1 "$@" || status=$?
exit $status
