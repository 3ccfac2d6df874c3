#!/usr/bin/env bash
# Runs the Windows ODBC test executable under Wine inside a private Kerberos realm with
# `sqlsim serve` listening on loopback:
#
#   run_in_realm.sh SQLSIM_BINARY TEST_EXE
#
# Twice: once with the realm's ticket (everything must work), once with an empty
# credential cache (the login must be refused). Exit 77 (skipped) when the Linux
# simulator binary has not been built.
set -euo pipefail

sqlsim=$1
exe=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
harness=$here/../../sqlsim/serve/krb_harness.sh
wine=${WINE:-/usr/lib/wine/wine64}

if [ ! -x "$sqlsim" ]; then
  echo "skipped: the Linux simulator $sqlsim is not built (build the dev preset first)"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/orvel-wine-odbc.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Non-ASCII names prove the UTF-16 path through Wine, unixODBC and FreeTDS.
cat >"$work/state.json" <<'JSON'
{"instances": [
  {"host": "localhost", "instance": "PROD", "machine_name": "SQLÖ1", "domain": "TEST",
   "login": "TEST\\user",
   "databases": [{"name": "Sales"}]}
]}
JSON

cat >"$work/inside.sh" <<'INSIDE'
set -uo pipefail
status=0
"$WINE" "$EXE" --gtest_color=no --gtest_filter='WineOdbc.*' || status=1
# The same executable with no ticket in its credential cache.
KRB5CCNAME=FILE:$SQLSIM_DIR/no-ticket ORVEL_TEST_NO_TICKET=1 \
  "$WINE" "$EXE" --gtest_color=no --gtest_filter='WineOdbcNoTicket.*' || status=1
exit $status
INSIDE

# The harness serves with TLS. Under Wine the program's freetds.conf section (how FreeTDS
# is given a CA file) cannot reach the host's FreeTDS, so the Windows build refuses
# FreeTDS unless the certificate is trusted (run_e2e_wine.sh shows the refusal): it is
# trusted here, and the listener's counters show that the sessions were encrypted.
export WINE=$wine EXE=$exe SQLSIM_BIN=$sqlsim ORVEL_TRUST_SERVER_CERTIFICATE=yes
# scripts/test stops this prefix's wineserver once every Windows test has run.
"$harness" --serve "$work/state.json" --counters "$work/counters.json" -- bash "$work/inside.sh"
if ! grep -q '"tls_sessions": [1-9]' "$work/counters.json"; then
  echo "FAIL: no encrypted session under Wine: $(cat "$work/counters.json")" >&2
  exit 1
fi
