#!/usr/bin/env bash
# Stops what scripts/start-services.sh started, and only that: the D-Bus
# daemon it forked, its avahi-daemon, the network namespace it made.
set -uo pipefail
started=/run/zivav-test-services
[ -f "$started" ] || exit 0
# The daemons first, then the namespace they ran in.
while read -r kind value; do
    case $kind in
        avahi) avahi-daemon --kill 2>/dev/null ;;
        dbus) kill "$value" 2>/dev/null && rm -f /run/dbus/pid /run/dbus/system_bus_socket ;;
    esac
done < "$started"
for _ in $(seq 50); do
    avahi-daemon --check 2>/dev/null || break
    sleep 0.1
done
while read -r kind value; do
    case $kind in
        netns) ip netns delete "$value" 2>/dev/null ;;
        folder) rm -rf "$value" ;;
    esac
done < "$started"
rm -f "$started"
