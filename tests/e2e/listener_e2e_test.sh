#!/usr/bin/env bash
# The built orvel beside a live `sqlsim serve` (private Kerberos realm, FreeTDS set up):
# `info` over a configuration whose target is that listener summarises the files and
# never contacts the server.
#
#   listener_e2e_test.sh ORVEL_BINARY SQLSIM_BINARY
set -euo pipefail

orvel=$(realpath "$1")
export SQLSIM_BIN=$(realpath "$2")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/orvel-listener-e2e.XXXXXX")
trap 'rm -rf "$work"' EXIT

cat >"$work/state.json" <<'JSON'
{"instances": [
  {"host": "localhost", "instance": "PROD", "machine_name": "SQL01", "domain": "TEST",
   "login": "TEST\\user"}
]}
JSON

cat >"$work/inside.sh" <<'INSIDE'
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
cd "$WORK"
"$ORVEL" init >/dev/null
# The listener is the one target; a resource file for it beside the starter files.
printf 'target "127.0.0.1:%s" {}\n' "$SQLSIM_PORT" >config/targets.hcl
printf 'resource "login" "TEST\\alice" {\n  ensure = "present"\n}\n' >config/nodes/sql01.hcl
out=$("$ORVEL" info 2>&1) || fail "info exited $?: $out"
echo "$out" | grep -Eq '^\| *TOTAL *\| *1 *\|$' || fail "info tables: $out"
INSIDE

export WORK=$work ORVEL=$orvel
"$here/../../sqlsim/serve/krb_harness.sh" --serve "$work/state.json" \
  --counters "$work/counters.json" -- bash "$work/inside.sh"

# The counters are written when the harness stops the server.
grep -q '"logins": 0' "$work/counters.json" || {
  echo "FAIL: info contacted the server: $(cat "$work/counters.json")" >&2
  exit 1
}
echo ok
