#!/usr/bin/env bash
# The built orvel's export against a live `sqlsim serve` instance with a generated
# rich catalog, in a private Kerberos realm, reached through unixODBC and FreeTDS:
# the exported node file tests clean, a second export gives the same bytes, an
# existing file is never overwritten, and only catalog reads reach the server.
#
#   export_e2e_test.sh ORVEL_BINARY SQLSIM_BINARY EXPORT_BENCH_BINARY
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_begin export-e2e "$1" "$2"
bench=$(realpath "$3")

# The generated instance, reached as the harness's Kerberos user.
"$bench" state 7 | sed 's/"login":"CORP\\\\orvel"/"login":"TEST\\\\user"/' >"$WORK/state.json"
grep -q '"login":"TEST\\\\user"' "$WORK/state.json"

cat >"$WORK/inside.sh" <<'INSIDE'
. "$E2E_LIB"
cd "$WORK"
mkdir -p config
printf 'target "sql01" {\n  fqdn = "127.0.0.1:%s"\n}\n' "$SQLSIM_PORT" >config/targets.hcl
run() { env -u USERDOMAIN "$ORVEL" "$@" </dev/null | tr -d '\r'; }

# The names the syntax cannot hold: two logins (and their CONNECT SQL) and a database.
warns="WARN  [SQL01\\PROD] login 'say \"hi\"' skipped: 'say \"hi\"' holds a double quote
WARN  [SQL01\\PROD] login 'two\\nlines' skipped: 'two\\nlines' holds a line break
WARN  [SQL01\\PROD] server_permission 'CONNECT SQL' 'say \"hi\"' skipped: 'say \"hi\"' holds a double quote
WARN  [SQL01\\PROD] server_permission 'CONNECT SQL' 'two\\nlines' skipped: 'two\\nlines' holds a line break
WARN  [SQL01\\PROD] database 'quote\"db' skipped: 'quote\"db' holds a double quote"
got=$(run export --target sql01)
blocks=$(echo "$got" | sed -n 's|^\[SQL01\\PROD\] Exported \([0-9]*\) resources to config/nodes/SQL01__PROD.hcl$|\1|p')
[ -n "$blocks" ] && [ "$blocks" -gt 300 ] || fail "export: $got"
expect "export" "Making config/nodes...
$warns
[SQL01\\PROD] Exported $blocks resources to config/nodes/SQL01__PROD.hcl" "$got"
# The role types carry the memberships: no *_role_member block is written beside them.
for type in configuration login server_role server_permission database database_user \
  database_role schema schema_permission database_permission object_permission agent_operator \
  credential linked_server linked_server_login trace_flag agent_schedule agent_job \
  agent_job_step agent_alert; do
  grep -q "^resource \"$type\" " config/nodes/SQL01__PROD.hcl || fail "no $type block"
done

# The exported file declares exactly the instance: nothing differs, nothing to run (the
# trace flags show their state at the verbose level).
got=$(run test -v)
expect "test" "Processing 1 target from 'targets.hcl'
[SQL01\\PROD] Trace Flag: 1222 is ON at run time; startup parameters do not hold -T1222
[SQL01\\PROD] Trace Flag: 3226 is ON at run time; startup parameters do not hold -T3226
Tested: Targets: 1  Total Rules: $blocks
Done." "$got"

# Again, to a file named from the working directory: the same bytes.
got=$(run export --target SQL01 --out again.hcl)
expect "again" "$warns
[SQL01\\PROD] Exported $blocks resources to again.hcl" "$got"
cmp again.hcl config/nodes/SQL01__PROD.hcl || fail "a second export differs"

# A failed export ends with its ERROR line and exit status 1.
status=0
got=$(run export --target sql01) || status=$?
expect "no overwrite" "ERROR file 'config/nodes/SQL01__PROD.hcl' exists: export never overwrites a file" "$got"
[ "$status" = 1 ] || fail "a refused export exited $status"
cmp again.hcl config/nodes/SQL01__PROD.hcl || fail "the node file changed"
status=0
env -u USERDOMAIN "$ORVEL" export --target nosuch --out none.hcl </dev/null >/dev/null || status=$?
[ "$status" = 1 ] || fail "an export of an unknown target exited $status"

got=$(run export --target sql01 --types login --out logins.hcl)
[ "$(grep -c '^resource ' logins.hcl)" = "$(grep -c '^resource "login" ' again.hcl)" ] ||
  fail "--types login: $(grep '^resource ' logins.hcl | cut -d' ' -f2 | sort | uniq -c)"
INSIDE

in_realm --serve "$WORK/state.json" --instance 'sql01\PROD' \
  --counters "$WORK/counters.json" --journal "$WORK/journal.json" -- bash "$WORK/inside.sh"

# Catalog reads only: SELECTs, and the USE and SET around the per-database ones.
changes=$(journal_changes "$WORK/journal.json")
[ -z "$changes" ] || fail "a statement that is no catalog read reached the server: $changes"
echo ok
