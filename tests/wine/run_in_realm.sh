#!/usr/bin/env bash
# Runs the Windows ODBC test executable under Wine inside a private Kerberos realm with
# `sqlsim serve` listening on loopback:
#
#   run_in_realm.sh SQLSIM_BINARY TEST_EXE
#
# Twice: once with the realm's ticket (everything must work), once with an empty
# credential cache (the login must be refused). Exit 77 (skipped) when the Linux
# simulator binary has not been built.
. "$(dirname "${BASH_SOURCE[0]}")/../e2e/lib.sh"
wine_begin wine-odbc "$1" "$2"

# Non-ASCII names prove the UTF-16 path through Wine, unixODBC and FreeTDS.
cat >"$WORK/state.json" <<'JSON'
{"instances": [
  {"host": "localhost", "instance": "PROD", "machine_name": "SQLÖ1", "domain": "TEST",
   "login": "TEST\\user",
   "databases": [{"name": "Sales"}]}
]}
JSON

cat >"$WORK/inside.sh" <<'INSIDE'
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
export ORVEL_TRUST_SERVER_CERTIFICATE=yes
# scripts/test stops this prefix's wineserver once every Windows test has run.
in_realm --serve "$WORK/state.json" --counters "$WORK/counters.json" -- bash "$WORK/inside.sh"
grep -q '"tls_sessions": [1-9]' "$WORK/counters.json" ||
  fail "no encrypted session under Wine: $(cat "$WORK/counters.json")"
