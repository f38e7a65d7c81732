#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Packages this build as `./vantory package` does (CPack's DEB generator, no
# second build), lists the package, unpacks it into a scratch root and checks
# that every file is where the desktop, D-Bus, systemd and man look for it, then
# runs lintian on it. Usage: check-package.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# CPack stages and writes into a folder of its own, so the build folder's own
# package and a concurrent ./vantory package are left alone.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log" >&2; fail "cpack could not build the package"; }
debs=("$work"/out/vantory3_*.deb)
if [ "${#debs[@]}" -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  fail "expected one vantory3_*.deb, found: ${debs[*]}"
fi
deb="${debs[0]}"
echo "package: $(basename "$deb")"

# The control fields: the name, an architecture, dependencies from the libraries.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = vantory3 ] || fail "package name is $(field Package)"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture is $(field Architecture)"
depends="$(field Depends)"
for library in libc6 libqt6core6 libqt6dbus6 libqt6widgets6 libcurl4 libarchive13 libsecret-1-0; do
  grep -Eq "(^|, )$library( |,|$)" <<<"$depends" || fail "Depends lacks $library (dpkg-shlibdeps): $depends"
done

# Every file under /usr, each path once, owned by root, no file writable by others.
dpkg-deb -c "$deb" >"$work/contents"
awk '{print $6}' "$work/contents" | sed 's|^\./|/|; s|/$||' | grep -v '^$' | sort >"$work/paths"
bad="$(grep -v -e '^/usr$' -e '^/usr/' "$work/paths" || true)"
[ -z "$bad" ] || fail "files outside /usr: $bad"
[ -z "$(uniq -d "$work/paths")" ] || fail "paths listed twice: $(uniq -d "$work/paths")"
awk '$2 != "root/root" {print}' "$work/contents" | grep . && fail "files not owned by root"
awk 'substr($1, 9, 1) == "w" {print}' "$work/contents" | grep . && fail "files writable by others"

expected=(
  /usr/bin/Vantory3 /usr/bin/vantory3ctl /usr/bin/vantory3runner /usr/bin/Relighter
  /usr/share/applications/org.vantory.Vantory3.desktop
  /usr/share/mime/packages/vantory3.xml
  /usr/share/icons/hicolor/scalable/apps/org.vantory.Vantory3.svg
  /usr/share/dbus-1/services/org.vantory.Vantory3.service
  /usr/share/dbus-1/services/org.vantory.Relighter.service
  /usr/lib/systemd/user/vantory3.service
  /usr/lib/systemd/user/vantory3-relighter.service
  /usr/share/man/man1/vantory3ctl.1.gz
  /usr/share/man/man1/Vantory3.1.gz
  /usr/share/man/man1/vantory3runner.1.gz
  /usr/share/man/man1/Relighter.1.gz
  /usr/share/metainfo/org.vantory.Vantory3.metainfo.xml
  /usr/share/bash-completion/completions/vantory3ctl
  /usr/share/doc/vantory3/copyright
  /usr/share/doc/vantory3/changelog.Debian.gz
  /usr/share/doc/vantory3/SCRIPTING.md
  /usr/share/doc/vantory3/USER-GUIDE.md
  /usr/share/doc/vantory3/user-guide/index.html
)
for path in "${expected[@]}"; do
  grep -qx "$path" "$work/paths" || fail "the package lacks $path"
done

# Unpacked into a scratch root, the files work where they are.
root="$work/root"
dpkg -x "$deb" "$root"
for program in Vantory3 vantory3ctl vantory3runner Relighter; do
  file="$root/usr/bin/$program"
  [ -x "$file" ] || fail "$program is not executable"
  readelf -S "$file" | grep -q '\.debug_info' && fail "$program is not stripped"
  readelf -d "$file" | grep -Eq 'R(UN)?PATH' && fail "$program carries a run path"
done
"$root/usr/bin/vantory3ctl" --help >/dev/null 2>&1 || fail "the packaged vantory3ctl does not run"

for desktop in "$root"/usr/share/applications/*.desktop; do
  desktop-file-validate "$desktop" || fail "$desktop does not validate"
done
grep -qx 'Exec=Vantory3 %F' "$root/usr/share/applications/org.vantory.Vantory3.desktop" \
  || fail "the desktop entry does not start Vantory3 from the PATH"

for service in org.vantory.Vantory3:Vantory3:vantory3.service org.vantory.Relighter:Relighter:vantory3-relighter.service; do
  IFS=: read -r name program unit <<<"$service"
  file="$root/usr/share/dbus-1/services/$name.service"
  grep -qx "Name=$name" "$file" || fail "$file does not name $name"
  grep -qx "Exec=/usr/bin/$program" "$file" || fail "$file does not start /usr/bin/$program: $(grep ^Exec= "$file")"
  grep -qx "SystemdService=$unit" "$file" || fail "$file does not name $unit"
  unit_file="$root/usr/lib/systemd/user/$unit"
  grep -qx "BusName=$name" "$unit_file" || fail "$unit_file does not own $name"
  grep -qx "ExecStart=/usr/bin/$program" "$unit_file" || fail "$unit_file does not start /usr/bin/$program"
done
# The units are valid for systemd; their programs are looked up in the scratch root.
mkdir "$work/units"
for unit in "$root"/usr/lib/systemd/user/*.service; do
  sed "s|^ExecStart=/usr/|ExecStart=$root/usr/|" "$unit" >"$work/units/$(basename "$unit")"
done
systemd-analyze verify --man=no "$work"/units/*.service || fail "systemd finds the user units invalid"
grep -qx 'Documentation=file:///usr/share/doc/vantory3/SCRIPTING.md' "$root/usr/lib/systemd/user/vantory3.service" \
  || fail "vantory3.service points at documentation the package does not hold"

# The MIME type registers in the scratch root's database.
cp -r "$root/usr/share/mime" "$work/mime"
update-mime-database "$work/mime" >/dev/null 2>&1
[ -f "$work/mime/application/x-vantory3backupsets.xml" ] || fail "the MIME type does not register"

# Compressed documentation: gzip without a name or time stamp, readable by man.
for gz in "$root"/usr/share/man/man1/*.gz "$root/usr/share/doc/vantory3/changelog.Debian.gz"; do
  gzip -t "$gz" || fail "$gz is not gzip"
  [ "$(od -An -tu4 -j4 -N4 "$gz" | tr -d ' ')" = 0 ] || fail "$gz carries a time stamp"
done
# Each program has its page, which man formats without a warning.
for program in Vantory3 vantory3ctl vantory3runner Relighter; do
  page="$root/usr/share/man/man1/$program.1.gz"
  title="$(tr '[:lower:]' '[:upper:]' <<<"$program")"
  zcat "$page" | grep -q "^\.TH $title 1" || fail "the manual page is not $program(1)"
  warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)" \
    || fail "man cannot format $program(1)"
  [ -z "$warnings" ] || fail "man warns about $program(1): $warnings"
done

# The software-centre entry is valid and names the desktop entry it belongs to.
metainfo="$root/usr/share/metainfo/org.vantory.Vantory3.metainfo.xml"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli finds the metainfo invalid"
grep -q '<launchable type="desktop-id">org.vantory.Vantory3.desktop</launchable>' "$metainfo" \
  || fail "the metainfo does not name the desktop entry"
upstream="$(field Version | sed 's/-[^-]*$//')"
grep -q "<release version=\"$upstream\"" "$metainfo" \
  || fail "the metainfo has no release entry for this version"
version="$(field Version)"
zcat "$root/usr/share/doc/vantory3/changelog.Debian.gz" | head -n 1 | grep -q "^vantory3 ($version) " \
  || fail "the changelog's newest entry is not $version"
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  "$root/usr/share/doc/vantory3/copyright" || fail "the copyright file is not machine-readable"

# lintian finds nothing but what a first upload of a package always gets.
lintian --allow-root --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs \
  --tag-display-limit 0 "$deb" || fail "lintian reports errors or warnings"
grep -q '^License: GPL-3+' "$root/usr/share/doc/vantory3/copyright" || fail "the copyright file does not state the licence"
echo "package checked: $(basename "$deb")"
