#!/usr/bin/env bash
# The built orvel's test and apply against three live `sqlsim serve` instances in a
# private Kerberos realm, reached through unixODBC and FreeTDS, with a configuration of
# several resource types (a SQL login whose password comes from the vault among them).
# SQL02 refuses every login; the others must finish regardless. Console lines are
# compared whole; afterwards the audit file, the servers' journals, their end states and
# the names orvel gave in its logins are checked.
#
#   run_e2e_test.sh ORVEL_BINARY SQLSIM_BINARY
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_begin run-e2e "$1" "$2"

estate_state "$WORK/state.json" \
  '{"host": "sql02", "machine_name": "SQL02", "domain": "TEST", "login": "TEST\\user",
   "faults": {"refuse_login": true}}' \
  '{"host": "sql03", "instance": "PROD", "machine_name": "SQL03", "domain": "TEST",
   "login": "TEST\\user",
   "logins": [{"name": "sa", "disabled": true}, {"name": "app", "check_policy": false}],
   "databases": [{"name": "Sales", "owner": "sa", "recovery_model": "SIMPLE",
                  "users": [{"name": "app", "login": "app", "default_schema": "dbo"}]}],
   "configurations": [{"name": "cost threshold for parallelism", "value": 50}],
   "operators": [{"name": "DBA team", "email_address": "old-dba@example.com"}]}'

mkdir -p "$WORK/config/roles"
# On top of the shared estate: a SQL login whose password comes from the vault, and its
# user, role memberships and permission.
estate_defaults "$WORK/config/defaults.hcl" 'resource "login" "app" {
  orvel_credential = "app_pw"
  check_policy     = false
}' 'resource "database_user" "sales-app" {
  database       = "Sales"
  user           = "app"
  default_schema = "dbo"
}

resource "database_role_member" "app-reader" {
  database = "Sales"
  user     = "app"
  role     = "db_datareader"
}

resource "server_role_member" "app-dbcreator" {
  login = "app"
  role  = "dbcreator"
}

resource "database_permission" "app-create-table" {
  database   = "Sales"
  user       = "app"
  permission = "CREATE TABLE"
}'
cat >"$WORK/config/roles/web.hcl" <<'HCL'
resource "login" "TEST\\svc_web" {}

resource "server_permission" "svc-web-state" {
  login      = "TEST\\svc_web"
  permission = "VIEW SERVER STATE"
}
HCL
cat >"$WORK/config/roles/batch.hcl" <<'HCL'
resource "configuration" "backup-compression" {
  name  = "backup compression default"
  value = 1
}
HCL

cat >"$WORK/inside.sh" <<'INSIDE'
. "$E2E_LIB"
cd "$WORK"
# The other two instances, each on a port of its own.
p2="" p3=""
trap 'kill $p2 $p3 2>/dev/null || true' EXIT
serve_more serve2 "$SQLSIM_PORT2" --state state.json --instance sql02 \
  --tls-cert "$SQLSIM_TLS_CERT" --tls-key "$SQLSIM_TLS_KEY" --journal journal2.json
p2=$served_pid
serve_more serve3 "$SQLSIM_PORT3" --state state.json --instance 'sql03\PROD' \
  --journal journal3.json --dump dump3.json --tls-cert "$SQLSIM_TLS_CERT" --tls-key "$SQLSIM_TLS_KEY"
p3=$served_pid

cat >config/targets.hcl <<HCL
target "sql01" {
  fqdn  = "127.0.0.1:$SQLSIM_PORT"
  roles = ["web"]
}
target "sql02" {
  fqdn  = "127.0.0.1:$SQLSIM_PORT2"
  roles = ["web"]
}
target "sql03" {
  fqdn  = "127.0.0.1:$SQLSIM_PORT3"
  roles = ["batch"]
}
HCL
printf 'target "only03" {\n  fqdn = "127.0.0.1:%s"\n}\n' "$SQLSIM_PORT3" >config/TEST.targets.hcl

# The vault of this test alone; the SQL login's password is typed on a terminal.
export LOCALAPPDATA=$WORK/local XDG_DATA_HOME=$WORK/local XDG_CONFIG_HOME=$WORK/xdg
printf '%s\n' "$APP_PASSWORD" | TERM=dumb script -qec "'$ORVEL' vault save app_pw" /dev/null >/dev/null
"$ORVEL" vault list | grep -q '| app_pw |' || fail "vault: $("$ORVEL" vault list)"

# Every console line is kept in console.txt too (the password must not show there).
run() { env -u USERDOMAIN "$ORVEL" "$@" </dev/null | tr -d '\r' | tee -a console.txt; }
# The lines of one target ([NAME] ...), in order.
of() { grep -F "[$1] " <<<"$2" || true; }

sql01_diffs='[SQL01] Login: '\''sa'\'' disabled is FALSE; should be TRUE
[SQL01] SQL: ALTER LOGIN [sa] DISABLE;
[SQL01] Login: '\''TEST\old_admin'\'' is present; should be ABSENT
[SQL01] SQL: DROP LOGIN [TEST\old_admin];
[SQL01] Login: '\''app'\'' is absent; should be PRESENT
[SQL01] SQL: CREATE LOGIN [app] WITH PASSWORD=N'\''_masked_'\'' ;
[SQL01] Database '\''Sales'\'': recovery model is '\''FULL'\''; should be '\''SIMPLE'\''
[SQL01] SQL: ALTER DATABASE [Sales] SET RECOVERY SIMPLE;
[SQL01] Database '\''Sales'\'': User '\''app'\'' is absent; should be PRESENT
[SQL01] SQL: USE [Sales]; CREATE USER [app] WITH DEFAULT_SCHEMA = [dbo];
[SQL01] Database: '\''Sales'\'' Role: '\''db_datareader'\'' Member '\''app'\'' is absent; should be PRESENT
[SQL01] SQL: EXEC sp_addrolemember @rolename='\''db_datareader'\'', @membername='\''app'\'';
[SQL01] Server Role: '\''dbcreator'\'' member '\''app'\'' is absent; should be PRESENT
[SQL01] SQL: EXEC sp_addsrvrolemember @loginame='\''app'\'', @rolename='\''dbcreator'\'';
[SQL01] Database: '\''Sales'\'', User: '\''app'\'', Permission: '\''CREATE TABLE'\'' is absent; should be PRESENT
[SQL01] SQL: GRANT CREATE TABLE TO [app];
[SQL01] sp_configure: '\''cost threshold for parallelism'\'' is 5; should be 50
[SQL01] SQL: SET XACT_ABORT ON; EXEC sp_configure '\''show advanced option'\'', '\''1'\''; RECONFIGURE; EXEC sp_configure '\''cost threshold for parallelism'\'', '\''50'\''; RECONFIGURE; EXEC sp_configure '\''show advanced option'\'', '\''0'\''; RECONFIGURE; 
[SQL01] Agent Operator: '\''DBA team'\'' is absent; should be PRESENT
[SQL01] SQL: EXEC msdb.dbo.sp_add_operator @name = '\''DBA team'\'', @email_address = '\''dba@example.com'\'';
[SQL01] Login: '\''TEST\svc_web'\'' is absent; should be PRESENT
[SQL01] SQL: CREATE LOGIN [TEST\svc_web] FROM WINDOWS;
[SQL01] Server Permission: '\''VIEW SERVER STATE'\'' for '\''TEST\svc_web'\'' is absent; should be PRESENT
[SQL01] SQL: GRANT VIEW SERVER STATE TO [TEST\svc_web];'
sql03_diffs='[SQL03\PROD] Database: '\''Sales'\'' Role: '\''db_datareader'\'' Member '\''app'\'' is absent; should be PRESENT
[SQL03\PROD] SQL: EXEC sp_addrolemember @rolename='\''db_datareader'\'', @membername='\''app'\'';
[SQL03\PROD] Server Role: '\''dbcreator'\'' member '\''app'\'' is absent; should be PRESENT
[SQL03\PROD] SQL: EXEC sp_addsrvrolemember @loginame='\''app'\'', @rolename='\''dbcreator'\'';
[SQL03\PROD] Database: '\''Sales'\'', User: '\''app'\'', Permission: '\''CREATE TABLE'\'' is absent; should be PRESENT
[SQL03\PROD] SQL: GRANT CREATE TABLE TO [app];
[SQL03\PROD] Agent Operator email is '\''old-dba@example.com'\''; should be '\''dba@example.com'\''
[SQL03\PROD] SQL: EXEC msdb.dbo.sp_update_operator @name = '\''DBA team'\'', @email_address = '\''dba@example.com'\'';
[SQL03\PROD] sp_configure: '\''backup compression default'\'' is 0; should be 1
[SQL03\PROD] SQL: SET XACT_ABORT ON; EXEC sp_configure '\''backup compression default'\'', '\''1'\''; RECONFIGURE; '
refused="ERROR [sql02] error getting config files for sql02: vod.newserver: identity: Login failed for user 'TEST\\user'. (SQLSTATE 42000, native 18456); Unable to connect to data source (SQLSTATE 08001, native 0)"
no_sql() { grep -v '\] SQL: ' <<<"$1"; }

# One target at the verbose level: every line, in order.
got=$(run test -v --target SQL01)
expect "one target" "Target Filter: SQL01
Processing 1 target from 'targets.hcl'
$sql01_diffs
Tested: Targets: 1  Total Rules: 12
Done." "$got"

# Three targets on three workers: per target, and the summary after the pool.
got=$(run test -v --threads 3)
expect "test, SQL01" "$sql01_diffs" "$(of SQL01 "$got")"
expect "test, SQL03" "$sql03_diffs" "$(of 'SQL03\PROD' "$got")"
expect "test, first and last lines" "Processing 3 targets from 'targets.hcl'
$refused
Tested: Targets: 3  Total Rules: 23
Done." "$(grep -v '^\[SQL0[13]' <<<"$got")"
expect "test, the refused login after the pool" "$refused" "$(tail -n 3 <<<"$got" | head -n 1)"

# Selection by role and by domain (its own targets file), the worker count at debug level.
got=$(run test --role WEB --threads 2 --debug)
grep -qx "Processing 2 targets from 'targets.hcl'" <<<"$got" || fail "role: $got"
grep -qx "threads: 2" <<<"$got" || fail "threads: $got"
[ -z "$(of 'SQL03\PROD' "$got")" ] || fail "role: SQL03 processed: $got"
got=$(run test --domain TEST)
expect "domain" "Domain Filter: TEST
Processing 1 target from 'TEST.targets.hcl'
$(no_sql "$sql03_diffs" | grep -v 'backup compression')
Tested: Targets: 1  Total Rules: 10
Done." "$got"
got=$(run test --target nowhere)
expect "target filter" "Target Filter: nowhere
ERROR target filter didn't match: nowhere" "$got"
# The test passes wrote no record, so they made no audit folder or file.
[ ! -e logs ] || fail "test made an audit file: $(ls -R logs)"

# apply: the test pass, the question answered with the confirmation word on standard
# input, then the two servers that differ, one after the other.
got=$(echo confirm | env -u USERDOMAIN "$ORVEL" apply --threads 3 | tr -d '\r' | tee -a console.txt)
before=$(sed -n '1,/^Type /p' <<<"$got")
after=$(sed -n '/^Type /,$p' <<<"$got" | tail -n +2)
expect "apply, test pass SQL01" "$(no_sql "$sql01_diffs")" "$(of SQL01 "$before")"
expect "apply, test pass SQL03" "$(no_sql "$sql03_diffs")" "$(of 'SQL03\PROD' "$before")"
expect "apply, question" "Processing 3 targets from 'targets.hcl'
$refused
Tested: Targets: 3  Total Rules: 23
Apply changes: 2 servers
Type 'confirm' to continue and apply changes: " "$(grep -v '^\[SQL0[13]' <<<"$before")"
# The new login's own settings are checked (and set) right after it is created.
expect "apply, apply pass" "Apply: true
WARN  targets filtered for tested changes: before: 3; after: 2
Processing 2 targets from 'targets.hcl' (filtered for tested changes)
$(no_sql "$sql01_diffs" | sed "/Login: 'app' is absent/a [SQL01] Login: 'app' policy checked is ON; should be OFF")
$(no_sql "$sql03_diffs")
Done." "$after"

# Nothing differs any more; the server that refused logins is still reported.
got=$(run test -v)
expect "test after apply" "Processing 3 targets from 'targets.hcl'
$refused
Tested: Targets: 3  Total Rules: 23
Done." "$got"
# apply with nothing to change: no question, the confirmation word on standard input
# stays unread.
got=$(echo confirm | env -u USERDOMAIN "$ORVEL" apply --target sql03 | tr -d '\r' | tee -a console.txt)
expect "apply, nothing dirty" "Target Filter: sql03
Processing 1 target from 'targets.hcl'
Tested: Targets: 1  Total Rules: 11
Done. No changes needed" "$got"
got=$(run apply --confirm --target sql01)
expect "apply --confirm, nothing dirty" "Target Filter: sql01
Apply: true
Processing 1 target from 'targets.hcl'
Done." "$got"

# The month's audit file of this user: one record per statement, in the order they ran.
log="logs/$(date +%Y)/orvel_$(date +%Y_%m)_$(id -un).log"
[ -f "$log" ] || fail "no audit file $log: $(ls -R logs)"
[ "$(grep -Evc "$audit_stamp" "$log")" = 0 ] || fail "audit record without its time: $(cat "$log")"
records() {  # the records of one instance, without their time and line ends (CR LF)
  tr -d '\r' <"$log" | sed -E "s/$audit_stamp//" | grep -F "$1 :: TEST\\user :: " | sed "s/^.* :: TEST\\\\user :: //"
}
expect "audit, SQL01" "{ALTER LOGIN [sa] DISABLE;}
{DROP LOGIN [TEST\\old_admin];}
{CREATE LOGIN [app] WITH PASSWORD=N'_masked_' ;}
{ALTER LOGIN [app] WITH CHECK_POLICY = OFF;}
{ALTER DATABASE [Sales] SET RECOVERY SIMPLE;}
{USE [Sales]; CREATE USER [app] WITH DEFAULT_SCHEMA = [dbo];}
{EXEC sp_addrolemember @rolename='db_datareader', @membername='app';}
{EXEC sp_addsrvrolemember @loginame='app', @rolename='dbcreator';}
{GRANT CREATE TABLE TO [app];}
{SET XACT_ABORT ON; EXEC sp_configure 'show advanced option', '1'; RECONFIGURE; EXEC sp_configure 'cost threshold for parallelism', '50'; RECONFIGURE; EXEC sp_configure 'show advanced option', '0'; RECONFIGURE; }
{EXEC msdb.dbo.sp_add_operator @name = 'DBA team', @email_address = 'dba@example.com';}
{CREATE LOGIN [TEST\\svc_web] FROM WINDOWS;}
{GRANT VIEW SERVER STATE TO [TEST\\svc_web];}" "$(records 'SQL01')"
expect "audit, SQL03" "{EXEC sp_addrolemember @rolename='db_datareader', @membername='app';}
{EXEC sp_addsrvrolemember @loginame='app', @rolename='dbcreator';}
{GRANT CREATE TABLE TO [app];}
{EXEC msdb.dbo.sp_update_operator @name = 'DBA team', @email_address = 'dba@example.com';}
{SET XACT_ABORT ON; EXEC sp_configure 'backup compression default', '1'; RECONFIGURE; }" \
  "$(records 'SQL03\PROD')"
[ "$(wc -l <"$log")" = 18 ] || fail "audit file: $(cat "$log")"
# SQL01's records all come before SQL03's: the apply pass takes one server at a time.
[ "$(sed -E "s/$audit_stamp//" "$log" | cut -d' ' -f1 | uniq | tr '\n' ' ')" = "SQL01 SQL03\\PROD " ] ||
  fail "audit order: $(cat "$log")"
umask_of() { printf '%o' $(($1 & ~0$(umask))); }
[ "$(stat -c %a "logs/$(date +%Y)")" = "$(umask_of 0770)" ] || fail "logs dir mode"
[ "$(stat -c %a "$log")" = "$(umask_of 0660)" ] || fail "audit file mode"

kill -TERM $p2 $p3
wait $p2 $p3 || true
trap - EXIT
# The server that refused every login saw nothing at all.
[ "$(tr -d ' \n' <journal2.json)" = "[]" ] || fail "journal2.json: $(cat journal2.json)"
INSIDE

export APP_PASSWORD='S3cret!pw'
in_realm --serve "$WORK/state.json" --instance sql01 \
  --counters "$WORK/counters1.json" --journal "$WORK/journal1.json" --dump "$WORK/dump1.json" \
  -- bash "$WORK/inside.sh"

cd "$WORK"
# What each server carried out, where.
expect "journal3" "Sales | EXEC sp_addrolemember @rolename='db_datareader', @membername='app' | 0
master | EXEC sp_addsrvrolemember @loginame='app', @rolename='dbcreator' | 0
Sales | GRANT CREATE TABLE TO [app] | 0
msdb | EXEC msdb.dbo.sp_update_operator @name = 'DBA team', @email_address = 'dba@example.com' | 0
master | SET XACT_ABORT ON | 0
master | EXEC sp_configure 'backup compression default', '1' | 0
master | RECONFIGURE | 0" "$(journal_changes journal3.json)" || exit 1
expect "journal1" "master | ALTER LOGIN [sa] DISABLE | 0
master | DROP LOGIN [TEST\\old_admin] | 0
master | CREATE LOGIN [app] WITH PASSWORD=N'_masked_' | 0
master | ALTER LOGIN [app] WITH CHECK_POLICY = OFF | 0
master | ALTER DATABASE [Sales] SET RECOVERY SIMPLE | 0
Sales | CREATE USER [app] WITH DEFAULT_SCHEMA = [dbo] | 0
Sales | EXEC sp_addrolemember @rolename='db_datareader', @membername='app' | 0
master | EXEC sp_addsrvrolemember @loginame='app', @rolename='dbcreator' | 0
Sales | GRANT CREATE TABLE TO [app] | 0
master | SET XACT_ABORT ON | 0
master | EXEC sp_configure 'show advanced option', '1' | 0
master | RECONFIGURE | 0
master | EXEC sp_configure 'cost threshold for parallelism', '50' | 0
master | RECONFIGURE | 0
master | EXEC sp_configure 'show advanced option', '0' | 0
master | RECONFIGURE | 0
msdb | EXEC msdb.dbo.sp_add_operator @name = 'DBA team', @email_address = 'dba@example.com' | 0
master | CREATE LOGIN [TEST\\svc_web] FROM WINDOWS | 0
master | GRANT VIEW SERVER STATE TO [TEST\\svc_web] | 0" "$(journal_changes journal1.json)"
# The password reached the server only: nothing written (console, audit file, journals,
# end states) shows it.
[ -s console.txt ] || fail "no console output kept"
if grep -rlF "$APP_PASSWORD" . >/dev/null; then fail "the password is written in $(grep -rlF "$APP_PASSWORD" .)"; fi
# SQL01's end state is the configuration's.
python3 - dump1.json dump3.json <<'PY' || fail "end state"
import json, sys
def inst(path, host):
    return next(i for i in json.load(open(path))["instances"] if i["host"] == host)
def check(what, ok):
    if not ok:
        print(f"FAIL: end state: {what}", file=sys.stderr)
        sys.exit(1)
for path, host in ((sys.argv[1], "sql01"), (sys.argv[2], "sql03")):
    i = inst(path, host)
    logins = {l["name"]: l for l in i["logins"]}
    check(f"{host}: sa disabled", logins["sa"].get("disabled") is True)
    check(f"{host}: old admin dropped", "TEST\\old_admin" not in logins)
    app = logins.get("app", {})
    check(f"{host}: app a SQL login without policy", app.get("type") == "S" and
          app.get("check_policy") is False)
    sales = next(d for d in i["databases"] if d["name"] == "Sales")
    check(f"{host}: Sales simple", sales["recovery_model"] == "SIMPLE")
    check(f"{host}: user app", any(u["name"] == "app" and u.get("default_schema") == "dbo"
                                    for u in sales["users"]))
    check(f"{host}: app reads", any(r["name"] == "db_datareader" and "app" in r["members"]
                                    for r in sales["roles"]))
    check(f"{host}: app creates tables", any(p["grantee"] == "app" and p["permission"] == "CREATE TABLE"
                                             for p in sales["permissions"]))
    check(f"{host}: app in dbcreator", any(r["name"] == "dbcreator" and "app" in r["members"]
                                           for r in i["server_roles"]))
    conf = {c["name"]: c["value"] for c in i["configurations"]}
    check(f"{host}: cost threshold", conf["cost threshold for parallelism"] == 50)
    check(f"{host}: operator", [(o["name"], o["email_address"]) for o in i["operators"]] ==
          [("DBA team", "dba@example.com")])
i = inst(sys.argv[1], "sql01")
check("sql01: svc_web state", any(p["grantee"] == "TEST\\svc_web" and p["permission"] ==
                                  "VIEW SERVER STATE" for p in i["server_permissions"]))
check("sql01: the new SQL login's password is stored hashed",
      any(l["name"] == "app" and l.get("password_hash", "").startswith("0x0200") for l in i["logins"]))
i = inst(sys.argv[2], "sql03")
check("sql03: backup compression", {c["name"]: c["value"] for c in i["configurations"]}
      ["backup compression default"] == 1)
PY
check_client_names counters1.json
echo ok
