#!/usr/bin/env bash
# The built orvel's sql_script resource against a live `sqlsim serve` in a private
# Kerberos realm, reached through unixODBC and FreeTDS. The configuration directory
# is given with --path and is not `config` under the working directory: the script
# must come from its scripts folder all the same. A stand-in sqlcmd first on the
# search path records its arguments, prints a line to each stream and runs the
# script through unixODBC's isql on the harness's DSN, so the script really changes
# the server. Checked: the whole console of a test (the command line logged, nothing
# run), of an apply (the tool's output between orvel's lines), a clean test after it,
# --push forcing the script again, the audit records and the server's end state.
#
#   script_e2e_test.sh ORVEL_BINARY SQLSIM_BINARY
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_begin script-e2e "$1" "$2"

cat >"$WORK/state.json" <<'JSON'
{"instances": [
  {"host": "sql01", "machine_name": "SQL01", "domain": "TEST", "login": "TEST\\user"}
]}
JSON

mkdir -p "$WORK/estate/scripts" "$WORK/bin" "$WORK/run"
cat >"$WORK/estate/defaults.hcl" <<'HCL'
resource "sql_script" "report-login" {
  test_query  = "SELECT 1 FROM sys.server_principals WHERE name = 'TEST\\svc_report'"
  script_file = "add_report_login.sql"
  environment = "prod"
}
HCL
printf 'CREATE LOGIN [TEST\\svc_report] FROM WINDOWS;\n' >"$WORK/estate/scripts/add_report_login.sql"

# The stand-in tool: "-i FILE" is its third and fourth argument.
cat >"$WORK/bin/sqlcmd" <<'TOOL'
#!/bin/sh
{ printf '%s\n' "$@"; echo '--'; } >>"$WORK/sqlcmd_args.txt"
echo "stand-in sqlcmd: running $(basename "$4")"
echo "stand-in sqlcmd: a warning" >&2
isql -b "$SQLSIM_DSN" <"$4" >"$WORK/isql.out" 2>&1
TOOL
chmod 755 "$WORK/bin/sqlcmd"

cat >"$WORK/inside.sh" <<'INSIDE'
. "$E2E_LIB"
cd "$WORK/run"
printf 'target "sql01" {\n  fqdn = "127.0.0.1:%s"\n}\n' "$SQLSIM_PORT" >"$WORK/estate/targets.hcl"
export PATH="$WORK/bin:$PATH"
run() { env -u USERDOMAIN "$ORVEL" --path "$WORK/estate" "$@" </dev/null 2>&1 | tr -d '\r'; }
script=$WORK/estate/scripts/add_report_login.sql
line="sqlcmd.exe -S \"127.0.0.1,$SQLSIM_PORT\" -i \"$script\" -E -b -X1 -v environment=\"prod\""
due="[SQL01] SQL Script: 'add_report_login.sql' hasn't run; SHOULD RUN
[SQL01] SQL: $line"

expect "test" "Processing 1 target from 'targets.hcl'
$due
Tested: Targets: 1  Total Rules: 1
Done." "$(run test -v)"
[ ! -e "$WORK/sqlcmd_args.txt" ] || fail "test ran the tool: $(cat "$WORK/sqlcmd_args.txt")"

# The tool's standard output comes between orvel's lines, its standard error on orvel's.
got=$(env -u USERDOMAIN "$ORVEL" --path "$WORK/estate" apply --confirm -v </dev/null \
  2>"$WORK/apply.err" | tr -d '\r')
expect "apply" "Apply: true
Processing 1 target from 'targets.hcl'
[SQL01] SQL Script: 'add_report_login.sql' hasn't run; SHOULD RUN
[SQL01] SQL: $line
stand-in sqlcmd: running add_report_login.sql
Done." "$got"
expect "apply, standard error" "stand-in sqlcmd: a warning" "$(cat "$WORK/apply.err")"
expect "the tool's arguments" "-S
127.0.0.1,$SQLSIM_PORT
-i
$script
-E
-b
-X1
-v
environment=prod
--" "$(cat "$WORK/sqlcmd_args.txt")"

# The script made the test query find its row.
expect "test after apply" "Processing 1 target from 'targets.hcl'
Tested: Targets: 1  Total Rules: 1
Done." "$(run test -v)"
# --push names the script (in other case): due again, and run again.
expect "push" "$due" "$(run test -v --push ADD_REPORT_LOGIN.SQL | grep '^\[SQL01\]')"

log="logs/$(date +%Y)/orvel_$(date +%Y_%m)_$(id -un).log"
[ -f "$log" ] || fail "no audit file $log"
expect "audit" "{$line}" "$(tr -d '\r' <"$log" | sed 's/^.* :: TEST\\user :: //')"
INSIDE

in_realm --serve "$WORK/state.json" --instance sql01 \
  --dump "$WORK/dump.json" -- bash "$WORK/inside.sh"

python3 - "$WORK/dump.json" <<'PY' || fail "end state: $(cat "$WORK/isql.out" 2>/dev/null)"
import json, sys
i = json.load(open(sys.argv[1]))["instances"][0]
sys.exit(0 if any(l["name"] == "TEST\\svc_report" for l in i["logins"]) else 1)
PY
echo ok
