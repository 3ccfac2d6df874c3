#!/usr/bin/env bash
# The built orvel's --undeclared against a live `sqlsim serve` instance in a private
# Kerberos realm, over unixODBC and FreeTDS: undeclared logins, a sysadmin member, a
# grant and a database user reported (console lines compared whole), the report
# validated against docs/report.schema.json, exit status 2 with --detailed-exitcode
# (0 without --undeclared), --types for "who else is sysadmin?", and apply running
# nothing for what it reports.
#
#   undeclared_e2e_test.sh ORVEL_BINARY SQLSIM_BINARY
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_begin undeclared-e2e "$1" "$2"
export SCHEMA=$E2E_ROOT/docs/report.schema.json
python3 -c 'import jsonschema' 2>/dev/null ||
  fail "python3 has no jsonschema module (scripts/install-deps installs python3-jsonschema)"

# The connecting login (TEST\user) is added to sysadmin by the simulator.
cat >"$WORK/state.json" <<'JSON'
{"instances": [
  {"host": "sql01", "machine_name": "SQL01", "domain": "TEST", "login": "TEST\\user",
   "logins": [{"name": "sa"}, {"name": "TEST\\user"}, {"name": "app"},
              {"name": "TEST\\old_admin"}, {"name": "TEST\\jdoe"},
              {"name": "NT SERVICE\\SQLSERVERAGENT"}, {"name": "O'Neil]x"}],
   "server_roles": [{"name": "sysadmin", "members": ["sa", "TEST\\user", "TEST\\jdoe"]}],
   "server_permissions": [{"grantee": "app", "permission": "VIEW SERVER STATE", "state": "G"}],
   "databases": [{"name": "Sales", "users": [{"name": "app", "login": "app"},
                                              {"name": "Zoë"}]}]}
]}
JSON

cat >"$WORK/inside.sh" <<'INSIDE'
. "$E2E_LIB"
cd "$WORK"
mkdir -p config/nodes
printf 'target "sql01" {\n  fqdn = "127.0.0.1:%s"\n}\n' "$SQLSIM_PORT" >config/targets.hcl
cat >config/defaults.hcl <<'HCL'
undeclared_ignore = ["/configuration/agent xps"]
resource "login" "TEST\user" {}
resource "server_role_member" "me" {
  role  = "sysadmin"
  login = "TEST\user"
}
HCL
cat >config/nodes/SQL01.hcl <<'HCL'
resource "login" "app" {}
resource "database" "Sales" {}
resource "database_user" "app" {
  database = "Sales"
  user     = "app"
}
resource "login" "o'neil]X" {
  ensure = "absent"
}
HCL
status=0
run() { status=0; got=$(env -u USERDOMAIN "$ORVEL" "$@" </dev/null | tr -d '\r') || status=$?; }

undeclared="WARN  [SQL01] Undeclared login: 'TEST\\jdoe'
WARN  [SQL01] Undeclared login: 'TEST\\old_admin'
WARN  [SQL01] Undeclared server role member: 'TEST\\jdoe' in 'sysadmin'
WARN  [SQL01] Undeclared server permission: 'VIEW SERVER STATE' for 'app'
WARN  [SQL01] Undeclared database user: 'Zoë' in database 'Sales'"

# Declared absent, O'Neil]x is a difference, not an undeclared object.
run test --undeclared --detailed-exitcode --report r1.json
expect "test --undeclared" "Processing 1 target from 'targets.hcl'
[SQL01] Login: 'o'neil]X' is present; should be ABSENT
$undeclared
Tested: Targets: 1  Total Rules: 6
Done." "$got"
[ "$status" = 2 ] || fail "test --undeclared exited $status"
[ "$(jq -c '[.flags.undeclared, .totals.undeclared, [.targets[0].undeclared[] | .urn]]' r1.json)" = \
  '[true,5,["/login/test\\jdoe","/login/test\\old_admin","/server_role/sysadmin/member/test\\jdoe","/server_permission/view server state/grantee/app","/database/sales/user/zoë"]]' ] ||
  fail "r1.json: $(cat r1.json)"
[ "$(jq -c '.targets[0].undeclared[2] | [.type, .names, .text]' r1.json)" = \
  '["server_role_member",{"role":"sysadmin","login":"TEST\\jdoe"},"Undeclared server role member: '"'"'TEST\\jdoe'"'"' in '"'"'sysadmin'"'"'"]' ] ||
  fail "r1.json member: $(jq -c '.targets[0].undeclared[2]' r1.json)"

# The declared difference gone, --undeclared alone sets the exit status.
sed -i '/o.neil/,/^}/d' config/nodes/SQL01.hcl
run test --detailed-exitcode --report r2.json
expect "test" "Processing 1 target from 'targets.hcl'
Tested: Targets: 1  Total Rules: 5
Done." "$got"
[ "$status" = 0 ] || fail "test exited $status"
[ "$(jq -c '[.targets[0].undeclared, .totals.undeclared]' r2.json)" = '[null,0]' ] ||
  fail "r2.json: $(cat r2.json)"
run test --undeclared --detailed-exitcode
[ "$status" = 2 ] || fail "a clean test --undeclared exited $status"

# Who else is sysadmin?
run test --undeclared --types server_role_member
expect "--types" "Processing 1 target from 'targets.hcl'
WARN  [SQL01] Undeclared server role member: 'TEST\\jdoe' in 'sysadmin'
Tested: Targets: 1  Total Rules: 5
Done." "$got"

# apply reports after its pass and runs nothing for the undeclared objects; with its
# block gone, O'Neil]x is one of them.
run apply --confirm --undeclared --detailed-exitcode --report r3.json
expect "apply --undeclared" "Apply: true
Processing 1 target from 'targets.hcl'
WARN  [SQL01] Undeclared login: 'O'Neil]x'
$undeclared
Done." "$got"
[ "$status" = 2 ] || fail "apply --undeclared exited $status"

run test --types login
expect "--types alone" "ERROR --types limits --undeclared, which was not given" "$got"

python3 - "$SCHEMA" r1.json r2.json r3.json <<'PY' || fail "schema"
import json, sys, jsonschema
schema = json.load(open(sys.argv[1]))
jsonschema.Draft202012Validator.check_schema(schema)
for path in sys.argv[2:]:
    try:
        jsonschema.Draft202012Validator(schema).validate(json.load(open(path)))
    except jsonschema.ValidationError as e:
        sys.exit(f"{path}: {e.message} at {list(e.absolute_path)}")
PY
INSIDE

in_realm --serve "$WORK/state.json" --instance sql01 \
  --journal "$WORK/journal.json" -- bash "$WORK/inside.sh"

# Only catalog reads reached the server: test changes nothing, and apply had nothing
# to do but report.
changes=$(journal_changes "$WORK/journal.json")
[ -z "$changes" ] || fail "a statement that is no catalog read reached the server: $changes"
echo ok
