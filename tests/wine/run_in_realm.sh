#!/usr/bin/env bash
# Runs the Windows ODBC test executable under Wine inside a private Kerberos realm with
# `sqlsim serve` listening on loopback:
#
#   run_in_realm.sh SQLSIM_BINARY TEST_EXE
#
# Twice: once with the realm's ticket (everything must work), once with an empty
# credential cache (the login must be refused); then the driver choice over two driver
# lists of its own (the preferred order, and the legacy driver's warning). Exit 77 (skipped) when the Linux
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
# The driver choice over driver lists of its own: the drivers need not exist, choosing
# reads only the list.
for list in older legacy; do
  mkdir -p "$SQLSIM_DIR/drivers-$list"
  {
    printf '[FreeTDS]\nDriver = %s\n' "$SQLSIM_TDSODBC"
    printf '[SQL Server]\nDriver = /nonexistent/SQLSRV32.dll\n'
    if [ "$list" = older ]; then
      printf '[SQL Server Native Client 11.0]\nDriver = /nonexistent/sqlncli11.dll\n'
      printf '[ODBC Driver 13 for SQL Server]\nDriver = /nonexistent/msodbcsql13.dll\n'
    fi
  } >"$SQLSIM_DIR/drivers-$list/odbcinst.ini"
  ODBCSYSINI=$SQLSIM_DIR/drivers-$list ORVEL_TEST_DRIVER_LIST=$list \
    "$WINE" "$EXE" --gtest_color=no --gtest_filter='WineOdbcDriverList.*' || status=1
done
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
