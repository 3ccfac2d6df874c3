#!/usr/bin/env bash
# Checks the Debian package of orvel: its control fields against what the program
# links, its contents, lintian, and the installed program run from a scratch root
# (dpkg -x, nothing registered with dpkg): version, init, info and the bash completion.
#
#   deb_test.sh PACKAGE.deb
set -uo pipefail
deb=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root

field() { dpkg-deb -f "$deb" "$1"; }

# Contents: the program, its completion, its manual page, its Debian documentation; nothing under
# /etc and no development program.
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for want in ./usr/bin/orvel ./usr/share/bash-completion/completions/orvel ./usr/share/man/man1/orvel.1.gz \
            ./usr/share/doc/orvel/copyright ./usr/share/doc/orvel/changelog.gz; do
  grep -qxF "$want" <<<"$contents" && pass "carries $want" || fail "does not carry $want"
done
if grep -q '^\./etc/' <<<"$contents"; then fail "installs under /etc: $(grep '^\./etc/' <<<"$contents" | tr '\n' ' ')"; else pass "nothing under /etc"; fi
if grep -Eq '/(sqlsim|hcldump|gen_completion)$' <<<"$contents"; then fail "carries a development program"; else pass "no development program"; fi
if dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -Eq '(conffiles|postinst|preinst|postrm|prerm)$'; then
  fail "has maintainer scripts or conffiles"
else
  pass "no maintainer scripts, no conffiles"
fi

dpkg-deb -x "$deb" "$root" || { fail "dpkg-deb -x"; exit 1; }
bin=$root/usr/bin/orvel

# Depends names the package of every shared library the program links.
depends=$(field Depends)
echo "Depends: $depends"
needed=$(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || fail "readelf found no NEEDED entry"
for lib in $needed; do
  path=$(ldconfig -p | awk -v l="$lib" '$1 == l && /x86-64/ {print $NF; exit}')
  pkg=$(dpkg -S "$(realpath "${path:-/nonexistent}")" 2>/dev/null | head -1 | cut -d: -f1)
  [ -n "$pkg" ] || pkg=$(dpkg -S "$path" 2>/dev/null | head -1 | cut -d: -f1)
  if [ -z "$pkg" ]; then fail "no Debian package owns $lib"; continue; fi
  if sed 's/ *([^)]*)//g; s/, */\n/g; s/ *|.*//' <<<"$depends" | grep -qxF "$pkg"; then pass "Depends on $pkg ($lib)"; else fail "Depends lacks $pkg ($lib)"; fi
done
[ "$(field Recommends)" = "tdsodbc, krb5-user, bash-completion" ] && pass "Recommends tdsodbc, krb5-user, bash-completion" || fail "Recommends is '$(field Recommends)'"
if readelf -d "$bin" | grep -Eq '\((RPATH|RUNPATH)\)'; then fail "the program carries a RUNPATH"; else pass "no RUNPATH"; fi

# lintian: no error.
if command -v lintian >/dev/null; then
  lintian_out=$(lintian --fail-on error "$deb" 2>&1)
  status=$?
  [ -n "$lintian_out" ] && echo "$lintian_out"
  if grep -q 'no-manual-page' <<<"$lintian_out"; then fail "lintian: no-manual-page"; else pass "lintian finds the manual page"; fi
  [ $status -eq 0 ] && pass "lintian reports no error" || fail "lintian reports errors"
else
  fail "lintian is not installed"
fi

# The installed program, from its installed path.
version=$(field Version)
out=$("$bin" version 2>&1) && grep -q "Version: $version;" <<<"$out" && pass "version: $out" || fail "version printed '$out'"
work=$scratch/work
mkdir -p "$work"
(cd "$work" && "$bin" init >"$scratch/init.out" 2>&1) && grep -q "Making config/targets.hcl" "$scratch/init.out" \
  && [ -f "$work/config/defaults.hcl" ] && pass "init made config/" || { cat "$scratch/init.out"; fail "init"; }
(cd "$work" && "$bin" info >"$scratch/info.out" 2>&1) && [ -s "$scratch/info.out" ] \
  && pass "info on the new config" || { cat "$scratch/info.out"; fail "info"; }

bash "$here/completion_test.sh" "$bin" "$root/usr/share/bash-completion/completions/orvel" \
  && pass "installed completion" || fail "installed completion"

echo "deb package: $failures failed"
[ $failures -eq 0 ]
