#!/usr/bin/env bash
# Starts what the Bonjour tests need: the system D-Bus and avahi-daemon, as root.
# The daemon is confined to the loopback interface (inside a network namespace
# of its own where the machine allows one), so no mDNS packet leaves this host.
# What it starts is written to $started (one "kind value" a line), so that
# scripts/stop-services.sh stops that and nothing else.
set -euo pipefail
started=/run/zivav-test-services

mkdir -p /run/dbus /run/avahi-daemon
if ! dbus-send --system --dest=org.freedesktop.DBus --type=method_call --print-reply \
        /org/freedesktop/DBus org.freedesktop.DBus.ListNames >/dev/null 2>&1; then
    rm -f /run/dbus/pid /run/dbus/system_bus_socket
    echo "dbus $(dbus-daemon --system --fork --print-pid)" >> "$started"
fi

if avahi-daemon --check 2>/dev/null; then
    exit 0
fi

conf_dir=$(mktemp -d /tmp/zivav-avahi.XXXXXX)
echo "folder $conf_dir" >> "$started"
cat > "$conf_dir/avahi-daemon.conf" <<'CONF'
[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
disallow-other-stacks=no
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
[reflector]
enable-reflector=no
CONF

start_avahi() {
    "$@" avahi-daemon --daemonize --no-drop-root --no-chroot --no-rlimits -f "$conf_dir/avahi-daemon.conf"
}

rm -f /run/avahi-daemon/pid
if ip netns list 2>/dev/null | grep -qw zivav-mdns; then
    namespace=yes
elif ip netns add zivav-mdns 2>/dev/null; then
    namespace=yes
    echo "netns zivav-mdns" >> "$started"
else
    namespace=no
fi
echo "avahi started" >> "$started"
if [ "$namespace" = yes ]; then
    ip netns exec zivav-mdns ip link set lo up
    ip netns exec zivav-mdns ip link set lo multicast on
    start_avahi ip netns exec zivav-mdns
else
    ip link set lo multicast on
    start_avahi
fi

for _ in $(seq 50); do
    avahi-daemon --check 2>/dev/null && exit 0
    sleep 0.1
done
echo "avahi-daemon did not start" >&2
exit 1
