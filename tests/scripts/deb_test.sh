#!/usr/bin/env bash
# Checks the Debian package built by scripts/deb: the validators of the desktop entry, the
# AppStream metainfo and the package itself, then the package extracted into a scratch root
# (no installation on this machine) runs: the executable, a command on a fresh store, the
# server's help, and the server itself until it writes its administrator credentials.
# Usage: deb_test.sh PACKAGE.deb
set -euo pipefail
deb=$(readlink -f "$1")
scratch=$(mktemp -d)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
root=$scratch/root
dpkg-deb -x "$deb" "$root"
fail() {
  echo "deb test: $*" >&2
  exit 1
}

echo "-- desktop-file-validate"
out=$(desktop-file-validate "$root/usr/share/applications/com.tarvane.nembrel.desktop" 2>&1) ||
  fail "desktop entry: $out"
if grep -q 'error:' <<<"$out"; then fail "desktop entry: $out"; fi

echo "-- appstreamcli validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/com.tarvane.nembrel.metainfo.xml" ||
  fail "metainfo does not validate"

echo "-- lintian"
# Errors fail the test; warnings are shown for whoever reads the log.
lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian reported errors"

echo "-- the package's contents"
for f in usr/bin/nembrel usr/bin/nembrel-server usr/lib/nembrel/nembrel \
  usr/lib/nembrel/server/index.js usr/share/man/man1/nembrel.1.gz \
  usr/share/bash-completion/completions/nembrel lib/systemd/system/nembrel-server.service \
  usr/share/icons/hicolor/scalable/apps/com.tarvane.nembrel.svg; do
  [ -e "$root/$f" ] || fail "missing $f"
done
for size in 48 128 256; do
  png=$root/usr/share/icons/hicolor/${size}x${size}/apps/com.tarvane.nembrel.png
  file "$png" | grep -q "PNG image data, $size x $size" || fail "icon $png is not $size px"
done
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libc6 libcurl4 libsqlcipher1 libwebkit2gtk-4.1-0 libgtk-3-0 nodejs; do
  grep -q "$needed" <<<"$depends" || fail "Depends lacks $needed: $depends"
done
# Not enabled by default: no maintainer script turns the unit on.
[ ! -e "$root/DEBIAN/postinst" ] || ! grep -q enable "$root/DEBIAN/postinst" ||
  fail "the server unit is enabled on install"
# shellcheck disable=SC1091
(source "$root/usr/share/bash-completion/completions/nembrel" &&
  COMP_WORDS=(nembrel call db_h) COMP_CWORD=2 && _nembrel && [ "${COMPREPLY[*]}" = db_health ]) ||
  fail "bash completion does not complete command names"

echo "-- running from the scratch root"
export XDG_DATA_HOME=$scratch/data XDG_CONFIG_HOME=$scratch/config NEMBREL_KEYRING=file
version=$("$root/usr/bin/nembrel" --version)
[ "$version" = "nembrel $(dpkg-deb -f "$deb" Version)" ] || fail "--version said: $version"
health=$("$root/usr/bin/nembrel" call db_health)
grep -q '"ok":true' <<<"$health" || fail "db_health said: $health"
"$root/usr/bin/nembrel-server" --help | grep -q NEMBREL_DATA_DIR || fail "nembrel-server --help"
status=0
"$root/usr/bin/nembrel-server" --bogus 2>/dev/null || status=$?
[ "$status" -eq 2 ] || fail "nembrel-server --bogus exited $status"

# The server bundle loads its native module from the package and starts on a free port.
NEMBREL_PORT=0 NEMBREL_DATA_DIR=$scratch/server NEMBREL_LOG_LEVEL=silent \
  "$root/usr/bin/nembrel-server" >"$scratch/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do
  [ -s "$scratch/server/admin-credentials.json" ] && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
[ -s "$scratch/server/admin-credentials.json" ] ||
  fail "the packaged server wrote no credentials: $(cat "$scratch/server.log")"
echo "deb test: all checks passed"
