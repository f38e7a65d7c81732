#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs this build into a temporary ~/.local-like prefix and checks what a
# desktop needs: the programs, a valid desktop entry, the MIME type, D-Bus
# activation files naming the installed programs, and valid systemd user units.
set -euo pipefail
build="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/.local"
cmake --install "$build" --prefix "$prefix" >/dev/null

for program in Vantory3 vantory3runner Relighter; do
  [ -x "$prefix/bin/$program" ] || { echo "missing program $program"; exit 1; }
done
desktop-file-validate "$prefix/share/applications/org.vantory.Vantory3.desktop"
grep -qx 'MimeType=application/x-vantory3backupsets;' "$prefix/share/applications/org.vantory.Vantory3.desktop"
[ -f "$prefix/share/icons/hicolor/scalable/apps/org.vantory.Vantory3.svg" ]
update-mime-database "$prefix/share/mime" >/dev/null 2>&1
[ -f "$prefix/share/mime/application/x-vantory3backupsets.xml" ] || { echo "MIME type not registered"; exit 1; }
for service in org.vantory.Vantory3 org.vantory.Relighter; do
  file="$prefix/share/dbus-1/services/$service.service"
  grep -q "^Name=$service\$" "$file"
  exec_path="$(sed -n 's/^Exec=//p' "$file")"
  [ -x "$exec_path" ] || { echo "$file starts $exec_path, which is not installed"; exit 1; }
done
units="$prefix/share/systemd/user"
systemd-analyze verify "$units/vantory3.service" "$units/vantory3-relighter.service"
grep -q "^ExecStart=$prefix/bin/Vantory3\$" "$units/vantory3.service"
echo "installed and checked under $prefix"
