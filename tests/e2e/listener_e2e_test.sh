#!/usr/bin/env bash
# The built orvel beside a live `sqlsim serve` (private Kerberos realm, FreeTDS set up):
# `info` over a configuration whose target is that listener summarises the files and
# never contacts the server.
#
#   listener_e2e_test.sh ORVEL_BINARY SQLSIM_BINARY
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_begin listener-e2e "$1" "$2"

cat >"$WORK/state.json" <<'JSON'
{"instances": [
  {"host": "localhost", "instance": "PROD", "machine_name": "SQL01", "domain": "TEST",
   "login": "TEST\\user"}
]}
JSON

cat >"$WORK/inside.sh" <<'INSIDE'
. "$E2E_LIB"
cd "$WORK"
"$ORVEL" init >/dev/null
# The listener is the one target; a resource file for it beside the starter files.
printf 'target "127.0.0.1:%s" {}\n' "$SQLSIM_PORT" >config/targets.hcl
printf 'resource "login" "TEST\\alice" {\n  ensure = "present"\n}\n' >config/nodes/sql01.hcl
out=$("$ORVEL" info 2>&1) || fail "info exited $?: $out"
grep -Eq '^\| *TOTAL *\| *1 *\|$' <<<"$out" || fail "info tables: $out"
INSIDE

in_realm --serve "$WORK/state.json" \
  --counters "$WORK/counters.json" -- bash "$WORK/inside.sh"

# The counters are written when the harness stops the server.
grep -q '"logins": 0' "$WORK/counters.json" ||
  fail "info contacted the server: $(cat "$WORK/counters.json")"
echo ok
