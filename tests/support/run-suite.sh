#!/usr/bin/env bash
# Runs one build folder's test suite. Called inside a private D-Bus session bus
# (dbus-run-session) by ./vantory test; the services the tests need are started
# here and stopped when the suite ends.
set -uo pipefail
dir="$1"
jobs="${2:-2}"

# Tests never need a display; widget tests draw offscreen.
export QT_QPA_PLATFORM=offscreen
unset DISPLAY WAYLAND_DISPLAY

ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300
