#!/usr/bin/env bash
# The Debian package as an operator's machine gets it: builds it with scripts/package.sh (its
# Release build folder build-package/ is reused between runs, or NUMORA_PACKAGE_BUILD's build is
# packed; lintian errors fail), unpacks it
# into a temporary root and checks the file list, the absence of build paths, the desktop entry,
# the metainfo, the control fields, and the unpacked program itself: --version and --help without
# a display, an unknown option refused, and its settings created in the XDG folders and not
# beside the program. When the packaging tools are missing: a failure under CI=true, else exit 77
# (skipped).
set -uo pipefail
source_dir=$(cd "${1:?usage: check-package.sh SOURCE_DIR}" && pwd)
source "$source_dir/tests/support/bed-unavailable.sh"

missing=()
for tool in cmake cpack ninja dpkg-deb dpkg-shlibdeps dpkg-buildflags lintian desktop-file-validate appstreamcli \
            rsvg-convert file; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  bed_unavailable "packaging tools missing (${missing[*]}): bash scripts/setup.sh installs them"
fi

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

work=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  chmod -R u+w "$work" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# ---- Build -----------------------------------------------------------------------------------
if ! NUMORA_SKIP_SETUP=1 bash "$source_dir/scripts/package.sh" >"$work/package.log" 2>&1; then
  cat "$work/package.log"
  echo "FAIL: scripts/package.sh failed"
  exit 1
fi
grep -E '^[EWI]: ' "$work/package.log" | sed 's/^/lintian: /'
# Errors already failed scripts/package.sh; a warning fails here (the notes that remain are
# informational, docs/development.md#builds-and-the-package).
grep -E '^W: ' "$work/package.log" && fail "lintian warns"
deb=$(tail -n 1 "$work/package.log")
deb="$source_dir/$deb"
[ -f "$deb" ] || { echo "FAIL: no package at $deb"; exit 1; }
echo "package: $deb"

root="$work/root"
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$work/control"

# ---- Files -----------------------------------------------------------------------------------
expected="usr/bin/numora
usr/bin/numora-check-reader
usr/bin/numora-demo
usr/bin/numora-journal
usr/lib/numora/numora-aes.so
usr/lib/numora/numora-pn532.so
usr/lib/numora/numora-postgresql.so
usr/lib/numora/numora-sqlite.so
usr/share/applications/numora.desktop
usr/share/doc/numora/cardsystem.ini.example
usr/share/doc/numora/changelog.gz
usr/share/doc/numora/copyright
usr/share/doc/numora/administrator.md
usr/share/doc/numora/development.md
usr/share/doc/numora/operator.md
usr/share/doc/numora/patroni-card-office.yml
usr/share/doc/numora/reader-profiles-sources.md
usr/share/doc/numora/readers.md
usr/share/doc/numora/window-demo-en.png
usr/share/doc/numora/window-demo.png
usr/share/doc/numora/window-record-en.png
usr/share/doc/numora/window-record.png
usr/share/doc/numora/window-settings-en.png
usr/share/doc/numora/window-settings.png
usr/share/icons/hicolor/128x128/apps/numora.png
usr/share/icons/hicolor/16x16/apps/numora.png
usr/share/icons/hicolor/256x256/apps/numora.png
usr/share/icons/hicolor/32x32/apps/numora.png
usr/share/icons/hicolor/48x48/apps/numora.png
usr/share/icons/hicolor/64x64/apps/numora.png
usr/share/icons/hicolor/scalable/apps/numora.svg
usr/share/lintian/overrides/numora
usr/share/man/man1/numora.1.gz
usr/share/man/man1/numora-check-reader.1.gz
usr/share/man/man1/numora-demo.1.gz
usr/share/man/man1/numora-journal.1.gz
usr/share/metainfo/com.example.numora.metainfo.xml
usr/share/numora/cardsystem-demo.ini"
actual=$(cd "$root" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
if [ "$actual" != "$(echo "$expected" | LC_ALL=C sort)" ]; then
  fail "file list differs (< expected, > in the package):"
  diff <(echo "$expected" | LC_ALL=C sort) <(echo "$actual")
fi
for size in 16 32 48 64 128 256; do
  png="$root/usr/share/icons/hicolor/${size}x${size}/apps/numora.png"
  file -b "$png" | grep -q "PNG image data, $size x $size," || fail "icon ${size}x${size}: $(file -b "$png")"
done
file -b "$root/usr/bin/numora" | grep -q 'ELF 64-bit.*executable.*stripped' || fail "program: $(file -b "$root/usr/bin/numora")"
file -b "$root/usr/bin/numora" | grep -q 'not stripped' && fail "program is not stripped"
# The modules: stripped; the program itself needs neither libpq nor libnfc nor SQLite nor libcrypto,
# its modules do.
for module in "$root"/usr/lib/numora/*.so; do
  file -b "$module" | grep -q 'ELF 64-bit.*shared object.*stripped' || fail "module: $(file -b "$module")"
  file -b "$module" | grep -q 'not stripped' && fail "module $module is not stripped"
done
readelf -d "$root/usr/bin/numora" | grep -E 'NEEDED.*(libpq|libnfc|libsqlite3|libcrypto)' && fail "the program needs libpq, libnfc, SQLite or libcrypto itself"
readelf -d "$root/usr/lib/numora/numora-pn532.so" | grep -q 'NEEDED.*libnfc' || fail "the PN532 module does not need libnfc"
readelf -d "$root/usr/lib/numora/numora-postgresql.so" | grep -q 'NEEDED.*libpq' || fail "the shared journal module does not need libpq"
readelf -d "$root/usr/lib/numora/numora-sqlite.so" | grep -q 'NEEDED.*libsqlite3' || fail "the SQLite journal module does not need SQLite"
readelf -d "$root/usr/lib/numora/numora-aes.so" | grep -q 'NEEDED.*libcrypto' || fail "the AES module does not need libcrypto"

# No build path anywhere: not in the program, the texts or the control files.
for path in "$source_dir/build-package" "$source_dir"; do
  found=$(grep -rlF "$path" "$root" "$work/control")
  [ -z "$found" ] || fail "build path $path in: $found"
done

# No card-system values: the demo file is named and marked demo; the example has no live value.
grep -q 'DEMO VALUES ONLY' "$root/usr/share/numora/cardsystem-demo.ini" || fail "demo card-system file not marked demo"
if grep -Eq '^[[:space:]]*(masks|pairing)[[:space:]]*=' "$root/usr/share/doc/numora/cardsystem.ini.example"; then
  fail "the card-system example holds a live value"
fi

# Every man page points to the manual where the package puts it, and every page it names is there.
for page in "$root"/usr/share/man/man1/*.1.gz; do
  zcat "$page" | grep -q '/usr/share/doc/numora/' || fail "$(basename "$page") does not point to /usr/share/doc/numora/"
  for named in $(zcat "$page" | grep -oE '[a-z-]+\.md' | sort -u); do
    [ -f "$root/usr/share/doc/numora/$named" ] || fail "$(basename "$page") names $named, not in the package"
  done
done

desktop-file-validate "$root/usr/share/applications/numora.desktop" || fail "desktop-file-validate"
grep -q '^Icon=numora$' "$root/usr/share/applications/numora.desktop" || fail "desktop entry: Icon=numora"
grep -q '^Exec=numora$' "$root/usr/share/applications/numora.desktop" || fail "desktop entry: Exec=numora"
appstreamcli validate --no-net "$root/usr/share/metainfo/com.example.numora.metainfo.xml" || fail "appstreamcli validate"

# ---- Control: version from project(), dependencies from the libraries, the postinst ---------
version=$(dpkg-deb -f "$deb" Version)
project_version=$(sed -n 's/^project(Numora VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
[ "$version" = "$project_version" ] || fail "package version $version, project version $project_version"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libqt6widgets6 libqt6core6 libpcsclite1 libnfc6 libsqlite3-0 libssl3 libc6 adduser qt6-translations-l10n; do
  [[ ", $depends," == *", $library"[\ ,]* ]] || fail "Depends lacks $library: $depends"
done
# The Chinese texts need a CJK font, Qt's own dialogs its translations.
for dependency in "fonts-wqy-microhei | fonts-wqy-zenhei | fonts-noto-cjk" qt6-translations-l10n; do
  [[ ", $depends," == *", $dependency,"* ]] || fail "Depends lacks $dependency: $depends"
done
[ "$(dpkg-deb -f "$deb" Recommends)" = "pcscd" ] || fail "Recommends: $(dpkg-deb -f "$deb" Recommends)"
zcat "$root/usr/share/man/man1/numora.1.gz" | grep -q "^\.TH NUMORA 1 .*\"Numora $version\"" || fail "man page header"
grep -q "<release version=\"$version\"" "$root/usr/share/metainfo/com.example.numora.metainfo.xml" || fail "metainfo release"
zcat "$root/usr/share/doc/numora/changelog.gz" | head -n 1 | grep -q "^numora ($version)" || fail "changelog version"
for script in postinst postrm; do
  [ "$(stat -c %a "$work/control/$script")" = 755 ] || fail "$script mode $(stat -c %a "$work/control/$script")"
  sh -n "$work/control/$script" || fail "$script: shell syntax"
done
# The modules are no libraries in the linker's path: no maintainer script runs ldconfig.
grep -l ldconfig "$work/control"/post* && fail "a maintainer script calls ldconfig"

# ---- The unpacked program ----------------------------------------------------------------------
program="$root/usr/bin/numora"
home="$work/home"
mkdir -p -m 0700 "$home" "$work/run"
environment=(env -i PATH=/usr/bin:/bin HOME="$home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
             XDG_RUNTIME_DIR="$work/run" LANG=C.UTF-8)

# --version and --help without any display.
out=$("${environment[@]}" "$program" --version 2>&1); status=$?
[ $status -eq 0 ] && [ "$out" = "numora $version" ] || fail "--version: status $status, output '$out'"
out=$("${environment[@]}" "$program" --help 2>&1); status=$?
[ $status -eq 0 ] && [[ "$out" == *--demo* ]] || fail "--help: status $status, output '$out'"
out=$("${environment[@]}" "$root/usr/bin/numora-check-reader" --version 2>&1); status=$?
[ $status -eq 0 ] && [ "$out" = "numora-check-reader $version" ] || fail "numora-check-reader --version: status $status, output '$out'"
# The headless demo finds the installed demo card-system file and keeps its station in the data
# folder.
out=$("${environment[@]}" "$root/usr/bin/numora-demo" 2>&1); status=$?
[ $status -eq 0 ] && [[ "$out" == *"$root/usr/share/numora/cardsystem-demo.ini (demo values)"* ]] \
  && [ -f "$work/data/numora/demo/sysset.ini" ] || fail "numora-demo: status $status, output '$out'"
rm -rf "$work/data"
# The journal the installed programs use lies in $XDG_DATA_HOME/numora/ (numora-journal names it
# when it is missing), where numora(1) says it is.
err=$("${environment[@]}" "$root/usr/bin/numora-journal" list 2>&1); status=$?
[ $status -eq 3 ] && [[ "$err" == *"$work/data/numora/journal.sqlite3"* ]] || fail "numora-journal list: status $status, '$err'"
zcat "$root/usr/share/man/man1/numora.1.gz" | grep -q '^\.IB \$XDG_DATA_HOME /numora/journal\.sqlite3$' \
  || fail "numora(1) does not name \$XDG_DATA_HOME/numora/journal.sqlite3"
err=$("${environment[@]}" QT_QPA_PLATFORM=offscreen "$program" --no-such-option 2>&1 >/dev/null); status=$?
[ $status -ne 0 ] && [[ "$err" == *usage:* ]] || fail "unknown option: status $status, stderr '$err'"

# Installed: the program's folder cannot be written to (root ignores that: the …/usr/bin rule).
chmod a-w "$root/usr/bin"
"${environment[@]}" QT_QPA_PLATFORM=offscreen "$program" >"$work/program.log" 2>&1 &
pid=$!
for _ in $(seq 200); do
  [ -f "$work/config/numora/sysset.ini" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [ -f "$work/config/numora/sysset.ini" ]; then
  kill -0 "$pid" 2>/dev/null || fail "the program ended: $(cat "$work/program.log")"
else
  fail "no sysset.ini in \$XDG_CONFIG_HOME/numora/: $(ls -lR "$work/config" 2>&1) $(cat "$work/program.log")"
fi
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
pid=""
[ -e "$root/usr/bin/sysset.ini" ] && fail "sysset.ini was written beside the program"
for folder in "$work/config/numora" "$work/data/numora"; do
  [ "$(stat -c %a "$folder" 2>/dev/null)" = 700 ] || fail "$folder: mode $(stat -c %a "$folder" 2>&1)"
done
[ -z "$(ls -A "$home")" ] || fail "files in HOME although the XDG folders are set: $(ls -A "$home")"

if [ $failures -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "package checks passed"
