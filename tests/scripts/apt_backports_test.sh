#!/usr/bin/env bash
# Runs scripts/apt-backports against scratch apt folders: the backports entry must reuse the
# configured URI and keyring, and a source that cannot be parsed must change nothing.
set -euo pipefail
script="$(cd "$(dirname "$0")/../.." && pwd)/scripts/apt-backports"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# new_root NAME: a fresh apt folder; the fixture files are written into it by the caller.
new_root() {
  root="$scratch/$1"
  mkdir -p "$root/sources.list.d"
}
run() { NEMBREL_APT_DIR="$root" bash "$script" >"$root.out" 2>"$root.err"; }
check() { # check DESCRIPTION CONDITION...
  local what=$1
  shift
  if "$@"; then echo "ok   $what"; else
    echo "FAIL $what"
    sed 's/^/     /' "$root.out" "$root.err"
    failures=$((failures + 1))
  fi
}
written() { cat "$root/sources.list.d/nembrel-backports.sources"; }
snapshot() { (cd "$root" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum); }

# A deb822 archive behind a caching proxy, with a disabled stanza before it and the security
# archive after it: the enabled bookworm stanza is the one copied.
new_root deb822
cat >"$root/sources.list.d/debian.sources" <<'SRC'
# local copy, switched off
Types: deb
URIs: file:/srv/old-mirror/debian
Suites: bookworm
Components: main
Enabled: no

Types: deb deb-src
URIs: http://127.0.0.1:3142/debian
Suites: bookworm bookworm-updates
Components: main contrib
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://127.0.0.1:3142/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
run
check "deb822: succeeds" test -f "$root/sources.list.d/nembrel-backports.sources"
check "deb822: same URI" grep -qx 'URIs: http://127.0.0.1:3142/debian' "$root/sources.list.d/nembrel-backports.sources"
check "deb822: same keyring" grep -qx 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' "$root/sources.list.d/nembrel-backports.sources"
check "deb822: backports suite, main only" bash -c '[ "$(grep -E "^(Suites|Components):" "$0")" = "$(printf "Suites: bookworm-backports\nComponents: main")" ]' "$root/sources.list.d/nembrel-backports.sources"
before=$(snapshot)
run
check "deb822: a second run changes nothing" test "$(snapshot)" = "$before"

# One-line format with options and a mirror on the local file system.
new_root oneline
cat >"$root/sources.list" <<'SRC'
# deb cdrom:[Debian GNU/Linux 12]/ bookworm main
deb [ arch=amd64 signed-by=/etc/apt/keyrings/lab.gpg ] file:/srv/mirror/debian bookworm main non-free-firmware # lab mirror
deb-src file:/srv/mirror/debian bookworm main
SRC
run
check "one-line: same URI" grep -qx 'URIs: file:/srv/mirror/debian' "$root/sources.list.d/nembrel-backports.sources"
check "one-line: same keyring" grep -qx 'Signed-By: /etc/apt/keyrings/lab.gpg' "$root/sources.list.d/nembrel-backports.sources"

# An inline key is carried over line for line.
new_root inline
cat >"$root/sources.list.d/lab.sources" <<'SRC'
Types: deb
URIs: http://[::1]:3142/debian
Suites: bookworm
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mDMEZfake
 -----END PGP PUBLIC KEY BLOCK-----
SRC
run
check "inline key: kept verbatim" bash -c 'diff <(sed -n "/^Signed-By:/,\$p" "$0") <(sed -n "/^Signed-By:/,\$p" "$1")' \
  "$root/sources.list.d/lab.sources" "$root/sources.list.d/nembrel-backports.sources"

# Backports already configured (here in one-line form): nothing is written.
new_root present
printf 'deb file:/srv/mirror/debian bookworm main\ndeb file:/srv/mirror/debian bookworm-backports main\n' >"$root/sources.list"
run
check "present: nothing written" test ! -e "$root/sources.list.d/nembrel-backports.sources"

# Sources that cannot be parsed, or that hold no Debian archive for bookworm: exit 1, the file
# named in the message, and the folder byte for byte as it was.
bad_cases=(
  "broken.sources|Types: deb\nURIs file:/srv/mirror/debian\nSuites: bookworm\n|broken.sources:2"
  "nouri.sources|Types: deb\nSuites: bookworm\nComponents: main\n|nouri.sources:1"
  "garbage.list|deb file:/srv/mirror/debian bookworm main\nhttp://127.0.0.1/debian bookworm\n|garbage.list:2"
  "unclosed.list|deb [signed-by=/k.gpg file:/srv/mirror/debian bookworm main\n|unclosed.list:1"
  "other.list|deb file:/srv/mirror/ubuntu jammy main\n|other.list"
)
for case in "${bad_cases[@]}"; do
  IFS='|' read -r name body expect <<<"$case"
  new_root "bad-$name"
  printf 'Types: deb\nURIs: file:/srv/mirror/debian\nSuites: bookworm\nComponents: main\n' >"$root/sources.list.d/good.sources"
  if [ "$name" = other.list ]; then rm "$root/sources.list.d/good.sources"; fi
  printf "$body" >"$root/sources.list.d/$name"
  before=$(snapshot)
  status=0
  run || status=$?
  check "bad $name: exit 1" test "$status" -eq 1
  check "bad $name: message names the file" grep -q "$expect" "$root.err"
  check "bad $name: nothing changed" test "$(snapshot)" = "$before"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "apt-backports: all checks passed"
