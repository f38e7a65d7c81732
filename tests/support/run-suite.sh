#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs one build folder's test suite. Called inside a private D-Bus session bus
# (dbus-run-session) by ./vantory test; the services the tests need are started
# here and stopped when the suite ends.
set -uo pipefail
dir="$1"
jobs="${2:-2}"

# Tests never need a display; widget tests draw offscreen.
export QT_QPA_PLATFORM=offscreen
unset DISPLAY WAYLAND_DISPLAY

# An unlocked test keyring of its own (never the user's), on this bus.
keyring_home="$(mktemp -d)"
keyring_pid=""
if command -v gnome-keyring-daemon >/dev/null 2>&1; then
  mkdir -p "$keyring_home/.local/share/keyrings" "$keyring_home/runtime"
  chmod 700 "$keyring_home/runtime"
  output="$(printf 'vantory-test' | HOME="$keyring_home" XDG_DATA_HOME="$keyring_home/.local/share" \
            XDG_RUNTIME_DIR="$keyring_home/runtime" \
            gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
  keyring_pid="$(printf '%s\n' "$output" | sed -n 's/^GNOME_KEYRING_PID=//p')"
  export VANTORY_TEST_KEYRING=1
fi

ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300
status=$?

if [ -n "$keyring_pid" ]; then kill "$keyring_pid" 2>/dev/null || true; fi
rm -rf "$keyring_home"
exit $status
