#!/usr/bin/env bash
# Checks the Windows zip of orvel: orvel.exe, the README, the licence and the manual
# page as text (orvel.txt) in one
# folder, no development program; the unpacked orvel.exe prints its version under Wine.
#
#   zip_test.sh PACKAGE.zip   (WINEPREFIX and WINEDEBUG as scripts/test sets them)
set -uo pipefail
zip=$(realpath "$1")
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$scratch" && unzip -q "$zip") || { fail "unzip $zip"; exit 1; }
top=$(basename "$zip" .zip)
listing=$(cd "$scratch" && find . -type f | sort)
echo "$listing"
for want in orvel.exe README.md LICENSE orvel.txt; do
  [ -f "$scratch/$top/$want" ] && pass "carries $top/$want" || fail "does not carry $top/$want"
done
# The manual page as text, with Windows line ends.
if grep -q $'^EXIT STATUS\r$' "$scratch/$top/orvel.txt" 2>/dev/null &&
   grep -q $'orvel vault remove orvel_credential' "$scratch/$top/orvel.txt"; then
  pass "orvel.txt is the manual page"
else
  fail "orvel.txt is not the manual page"
fi
if grep -Eiq '(sqlsim|hcldump|_tests?)(\.exe)?$' <<<"$listing"; then fail "carries a development program"; else pass "no development program"; fi
if [ "$(wc -l <<<"$listing")" -ne 4 ]; then fail "expected exactly four files"; fi

wine=${ORVEL_WINE:-/usr/lib/wine/wine64}
out=$(cd "$scratch/$top" && "$wine" ./orvel.exe version 2>/dev/null | tr -d '\r')
status=$?
version=$(sed -n 's/^orvel-\([0-9.]*\)-windows-x64$/\1/p' <<<"$top")
if [ $status -eq 0 ] && [ -n "$version" ] && grep -q "Version: $version;" <<<"$out"; then
  pass "orvel.exe version: $out"
else
  fail "orvel.exe version (status $status) printed '$out'"
fi

echo "zip package: $failures failed"
[ $failures -eq 0 ]
