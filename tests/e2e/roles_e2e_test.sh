#!/usr/bin/env bash
# The built orvel's server_role, database_role, schema, schema_permission and the new
# database settings against a live `sqlsim serve` in a private Kerberos realm, over
# unixODBC and FreeTDS. Checked: exact sysadmin membership with an undeclared member
# removed (the connected login and sa kept), a user-defined server role created with an
# owner and members, a database role and a schema created and the role given a schema
# permission, two database settings changed; the whole console of `test -v`, `apply
# --confirm -v` and a clean `test` after it; the report against its schema; the audit
# records; declarations refused before anything is sent (a member block beside an exact
# list, an owner on a fixed role, a list that would take out the connected login); and
# the server's end state, read back from its dump. Names hold `]`, `'`,
# blanks and a letter outside ASCII.
#
#   roles_e2e_test.sh ORVEL_BINARY SQLSIM_BINARY
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_begin roles-e2e "$1" "$2"

cat >"$WORK/state.json" <<'JSON'
{"instances": [
  {"host": "sql01", "machine_name": "SQL01", "domain": "TEST", "login": "TEST\\user",
   "logins": [{"name": "sa"}, {"name": "TEST\\user"}, {"name": "app"}, {"name": "old_dba"},
              {"name": "O'Brien"}],
   "server_roles": [{"name": "sysadmin", "members": ["sa", "TEST\\user", "old_dba"]}],
   "databases": [{"name": "Sa]les", "compatibility_level": 140,
                  "users": [{"name": "app", "login": "app"},
                            {"name": "rep'orting", "login": "O'Brien"}]}]}
]}
JSON

mkdir -p "$WORK/estate" "$WORK/run"
cat >"$WORK/estate/defaults.hcl" <<'HCL'
resource "server_role" "sysadmin" {
  members = ["TEST\user"]
}
resource "server_role" "monitor" {
  name    = "mon]itor's"
  owner   = "sa"
  members = ["app", "O'Brien"]
}
resource "database_role" "readers" {
  database = "Sa]les"
  name     = "rea]ders ü"
  owner    = "dbo"
  members  = ["app"]
}
resource "schema" "reports" {
  database = "Sa]les"
  name     = "rep'orts"
  owner    = "rep'orting"
}
resource "schema_permission" "reports-select" {
  database   = "Sa]les"
  schema     = "rep'orts"
  user       = "rea]ders ü"
  permission = "select"
}
resource "database" "Sa]les" {
  compatibility_level      = 150
  allow_snapshot_isolation = true
}
HCL

cat >"$WORK/inside.sh" <<'INSIDE'
. "$E2E_LIB"
cd "$WORK/run"
printf 'target "sql01" {\n  fqdn = "127.0.0.1:%s"\n}\n' "$SQLSIM_PORT" >"$WORK/estate/targets.hcl"
export LOCALAPPDATA=$WORK/local XDG_DATA_HOME=$WORK/local XDG_CONFIG_HOME=$WORK/xdg
mkdir -p "$LOCALAPPDATA" "$XDG_CONFIG_HOME"
run() { env -u USERDOMAIN "$ORVEL" --path "$WORK/estate" "$@" </dev/null 2>&1 | tr -d '\r'; }

statements=(
  "ALTER SERVER ROLE [sysadmin] DROP MEMBER [old_dba];"
  "CREATE SERVER ROLE [mon]]itor's] AUTHORIZATION [sa];"
  "ALTER SERVER ROLE [mon]]itor's] ADD MEMBER [app];"
  "ALTER SERVER ROLE [mon]]itor's] ADD MEMBER [O'Brien];"
  "CREATE ROLE [rea]]ders ü] AUTHORIZATION [dbo];"
  "ALTER ROLE [rea]]ders ü] ADD MEMBER [app];"
  "CREATE SCHEMA [rep'orts] AUTHORIZATION [rep'orting];"
  "GRANT SELECT ON SCHEMA::[rep'orts] TO [rea]]ders ü];"
  "ALTER DATABASE [Sa]]les] SET COMPATIBILITY_LEVEL = 150;"
  "ALTER DATABASE [Sa]]les] SET ALLOW_SNAPSHOT_ISOLATION ON;"
)
messages=(
  "Server Role: 'sysadmin' member 'old_dba' is present; should be ABSENT"
  "Server Role: 'mon]itor's' is absent; should be PRESENT"
  "Server Role: 'mon]itor's' member 'app' is absent; should be PRESENT"
  "Server Role: 'mon]itor's' member 'O'Brien' is absent; should be PRESENT"
  "Database: 'Sa]les' Role: 'rea]ders ü' is absent; should be PRESENT"
  "Database: 'Sa]les' Role: 'rea]ders ü' Member 'app' is absent; should be PRESENT"
  "Database 'Sa]les': Schema 'rep'orts' is absent; should be PRESENT"
  "Database: 'Sa]les', Schema: 'rep'orts', User: 'rea]ders ü', Permission: 'SELECT' is absent; should be PRESENT"
  "Database 'Sa]les': compatibility level is 140; should be 150"
  "Database 'Sa]les': allow snapshot isolation is 'false'; should be 'TRUE'"
)
differences=""
for i in "${!statements[@]}"; do
  differences+="[SQL01] ${messages[$i]}
[SQL01] SQL: ${statements[$i]}
"
done
differences=${differences%
}

console=$(run test -v --report test.json)
expect "test -v" "Processing 1 target from 'targets.hcl'
$differences
Tested: Targets: 1  Total Rules: 6
Done." "$console"
python3 - "$E2E_ROOT/docs/report.schema.json" test.json <<'PY' || fail "report: $(cat test.json)"
import json, sys, jsonschema
report = json.load(open(sys.argv[2]))
jsonschema.validate(report, json.load(open(sys.argv[1])))
types = sorted({r["type"] for t in report["targets"] for r in t["resources"] if r["dirty"]})
assert types == ["database", "database_role", "schema", "schema_permission", "server_role"], types
PY

got=$(run apply --confirm -v)
expect "apply" "Apply: true
Processing 1 target from 'targets.hcl'
$differences
Done." "$got"

got=$(run test --detailed-exitcode; echo "status $?")
expect "test after apply" "Processing 1 target from 'targets.hcl'
Tested: Targets: 1  Total Rules: 6
Done.
status 0" "$got"

# Refused before anything is sent: a member block for the role whose members are exact,
# and a list that would take out the login orvel is connected as.
cp "$WORK/estate/defaults.hcl" defaults.keep
cat >>"$WORK/estate/defaults.hcl" <<'HCL'
resource "server_role_member" "extra" {
  role  = "SYSADMIN"
  login = "app"
}
resource "database_role" "lockout" {
  database = "Sa]les"
  name     = "db_owner"
  owner    = "app"
}
HCL
got=$(run apply --confirm --detailed-exitcode; echo "status $?")
expect "refused apply" "Apply: true
Processing 1 target from 'targets.hcl'
ERROR [sql01] database_role 'db_owner' is a fixed database role: only its members can be declared (no owner, no ensure absent) in file 'defaults.hcl' for database_role::lockout
ERROR [sql01] server_role::sysadmin (file 'defaults.hcl') declares the exact members of server role 'SYSADMIN' and server_role_member::extra (file 'defaults.hcl') declares a member of it: declare the membership in one of them
ERROR [sql01] errors in resource declarations
Done.
status 1" "$got"
cp defaults.keep "$WORK/estate/defaults.hcl"
sed -i 's/members = \["TEST\\user"\]/members = ["app"]/' "$WORK/estate/defaults.hcl"
got=$(run test --detailed-exitcode; echo "status $?")
expect "connected login kept" "Processing 1 target from 'targets.hcl'
ERROR [sql01] server_role 'sysadmin' would remove 'TEST\\user' from the role: it is the login orvel is connected as, which is never removed (declare it among the members) in file 'defaults.hcl' for server_role::sysadmin
ERROR [sql01] errors in resource declarations
Tested: Targets: 1  Total Rules: 0
Done.
status 1" "$got"
cp defaults.keep "$WORK/estate/defaults.hcl"

# One record per statement that ran, in order (none from the refused runs).
log="logs/$(date +%Y)/orvel_$(date +%Y_%m)_$(id -un).log"
[ -f "$log" ] || fail "no audit file $log"
want=""
for s in "${statements[@]}"; do want+="{$s}
"; done
expect "audit" "${want%
}" "$(tr -d '\r' <"$log" | sed 's/^.* :: TEST\\user :: //')"
INSIDE

in_realm --serve "$WORK/state.json" --instance sql01 --journal "$WORK/journal.json" \
  --dump "$WORK/dump.json" -- bash "$WORK/inside.sh"

python3 - "$WORK/dump.json" <<'PY' || fail "end state: $(cat "$WORK/dump.json")"
import json, sys
i = json.load(open(sys.argv[1]))["instances"][0]
roles = {r["name"]: r for r in i["server_roles"]}
assert sorted(roles["sysadmin"]["members"]) == ["TEST\\user", "sa"], roles["sysadmin"]
mon = roles["mon]itor's"]
assert mon["owner"] == "sa" and sorted(mon["members"]) == ["O'Brien", "app"], mon
(db,) = [d for d in i["databases"] if d["name"] == "Sa]les"]
assert db["compatibility_level"] == 150 and db["allow_snapshot_isolation"] is True, db
(role,) = [r for r in db["roles"] if r["name"] == "rea]ders ü"]
assert role["owner"] == "dbo" and role["members"] == ["app"], role
(schema,) = [s for s in db["schemas"] if s["name"] == "rep'orts"]
assert schema["owner"] == "rep'orting", schema
assert {"grantee": "rea]ders ü", "permission": "SELECT", "schema": "rep'orts", "state": "G"} in db["permissions"], db["permissions"]
PY
echo ok
