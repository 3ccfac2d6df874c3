#!/usr/bin/env bash
# The Windows orvel.exe, under Wine, tests and applies a configuration against
# `sqlsim serve` in a private Kerberos realm: Wine's odbc32 hands the ODBC calls to the
# host's unixODBC and FreeTDS, which log in with the realm's ticket. Console lines are
# compared whole; the audit file, the server's journal and end state, and the names the
# program gave in its logins are checked afterwards.
#
#   run_e2e_wine.sh SQLSIM_BINARY ORVEL_EXE
#
# Exit 77 (skipped) when Wine is missing or the Linux simulator binary has not been built.
. "$(dirname "${BASH_SOURCE[0]}")/../e2e/lib.sh"
wine_begin wine-run "$1" "$2"
skip_unless_executable "$WINE" "Wine ($WINE) is not installed (scripts/install-deps installs it)"

# sql01 of the run test's estate; on top of the shared configuration, a Windows login
# and its user in Sales.
estate_state "$WORK/state.json"
mkdir -p "$WORK/config"
estate_defaults "$WORK/config/defaults.hcl" "" 'resource "login" "TEST\\svc_web" {}

resource "database_user" "sales-web" {
  database = "Sales"
  user     = "TEST\\svc_web"
}'

cat >"$WORK/inside.sh" <<'INSIDE'
. "$E2E_LIB"
cd "$WORK"
printf 'target "sql01" {\n  fqdn = "127.0.0.1:%s"\n}\n' "$SQLSIM_PORT" >config/targets.hcl
# The domain is given: Wine sets USERDOMAIN to a name of its own.
orvel() { "$WINE" "$EXE" "$@" --domain TEST | tr -d '\r'; }

diffs="[SQL01] Login: 'sa' disabled is FALSE; should be TRUE
[SQL01] SQL: ALTER LOGIN [sa] DISABLE;
[SQL01] Login: 'TEST\\old_admin' is present; should be ABSENT
[SQL01] SQL: DROP LOGIN [TEST\\old_admin];
[SQL01] Database 'Sales': recovery model is 'FULL'; should be 'SIMPLE'
[SQL01] SQL: ALTER DATABASE [Sales] SET RECOVERY SIMPLE;
[SQL01] Login: 'TEST\\svc_web' is absent; should be PRESENT
[SQL01] SQL: CREATE LOGIN [TEST\\svc_web] FROM WINDOWS;
[SQL01] Database 'Sales': User 'TEST\\svc_web' is absent; should be PRESENT
[SQL01] SQL: USE [Sales]; CREATE USER [TEST\\svc_web];
[SQL01] sp_configure: 'cost threshold for parallelism' is 5; should be 50
[SQL01] SQL: SET XACT_ABORT ON; EXEC sp_configure 'show advanced option', '1'; RECONFIGURE; EXEC sp_configure 'cost threshold for parallelism', '50'; RECONFIGURE; EXEC sp_configure 'show advanced option', '0'; RECONFIGURE; 
[SQL01] Agent Operator: 'DBA team' is absent; should be PRESENT
[SQL01] SQL: EXEC msdb.dbo.sp_add_operator @name = 'DBA team', @email_address = 'dba@example.com';"

# FreeTDS under Wine never reads the freetds.conf through which the program has it check
# a certificate, so with the trust setting at its default the program refuses the
# connection, with the reason and the ways out, rather than encrypt unchecked.
got=$(ORVEL_TRUST_SERVER_CERTIFICATE= orvel test </dev/null)
expect "certificate check that FreeTDS cannot make" "Domain Filter: TEST
Processing 1 target from 'targets.hcl'
ERROR [sql01] error getting config files for sql01: vod.newserver: openmssql: open: odbc: driver \"FreeTDS\" cannot honour ORVEL_TRUST_SERVER_CERTIFICATE=no: FreeTDS checks a certificate only against a CA file named in a freetds.conf section, and in this Windows build (under Wine too) FreeTDS does not read the freetds.conf orvel writes for it, so it would encrypt without checking the server; name \"ODBC Driver 18 for SQL Server\" or \"ODBC Driver 17 for SQL Server\" in ORVEL_ODBC_DRIVER, or set ORVEL_TRUST_SERVER_CERTIFICATE=yes to accept any certificate
Tested: Targets: 1  Total Rules: 0
Done." "$got"

got=$(orvel test -v </dev/null)
expect "test -v" "Domain Filter: TEST
Processing 1 target from 'targets.hcl'
$diffs
Tested: Targets: 1  Total Rules: 7
Done." "$got"

got=$(echo confirm | orvel apply)
expect "apply" "Domain Filter: TEST
Processing 1 target from 'targets.hcl'
$(grep -v '\] SQL: ' <<<"$diffs")
Tested: Targets: 1  Total Rules: 7
Apply changes: 1 server
Type 'confirm' to continue and apply changes: 
Apply: true
WARN  targets filtered for tested changes: before: 1; after: 1
Processing 1 target from 'targets.hcl' (filtered for tested changes)
$(grep -v '\] SQL: ' <<<"$diffs")
Done." "$got"

got=$(orvel test -v </dev/null)
expect "test after apply" "Domain Filter: TEST
Processing 1 target from 'targets.hcl'
Tested: Targets: 1  Total Rules: 7
Done." "$got"

# One audit record per statement, in the order they ran.
logs=(logs/*/orvel_*.log)
[ -f "${logs[0]}" ] || fail "no audit file: $(ls -R logs 2>&1)"
got=$(tr -d '\r' <"${logs[0]}" | sed -E "s/$audit_stamp//")
expect "audit file ${logs[0]}" "SQL01 :: TEST\\user :: {ALTER LOGIN [sa] DISABLE;}
SQL01 :: TEST\\user :: {DROP LOGIN [TEST\\old_admin];}
SQL01 :: TEST\\user :: {ALTER DATABASE [Sales] SET RECOVERY SIMPLE;}
SQL01 :: TEST\\user :: {CREATE LOGIN [TEST\\svc_web] FROM WINDOWS;}
SQL01 :: TEST\\user :: {USE [Sales]; CREATE USER [TEST\\svc_web];}
SQL01 :: TEST\\user :: {SET XACT_ABORT ON; EXEC sp_configure 'show advanced option', '1'; RECONFIGURE; EXEC sp_configure 'cost threshold for parallelism', '50'; RECONFIGURE; EXEC sp_configure 'show advanced option', '0'; RECONFIGURE; }
SQL01 :: TEST\\user :: {EXEC msdb.dbo.sp_add_operator @name = 'DBA team', @email_address = 'dba@example.com';}" "$got"
INSIDE

# The harness serves with TLS. The private freetds.conf section through which the program
# has the host's FreeTDS verify a certificate cannot reach that FreeTDS from Wine, so the
# Windows build refuses FreeTDS with the trust setting "no" (the first case below); the
# other runs trust the certificate.
export ORVEL_TRUST_SERVER_CERTIFICATE=yes
# scripts/test stops this prefix's wineserver once every Windows test has run.
in_realm --serve "$WORK/state.json" --journal "$WORK/journal.json" \
  --counters "$WORK/counters.json" --dump "$WORK/dump.json" -- bash "$WORK/inside.sh"

# What the server carried out, where, and its end state.
expect "journal" "master | ALTER LOGIN [sa] DISABLE | 0
master | DROP LOGIN [TEST\\old_admin] | 0
master | ALTER DATABASE [Sales] SET RECOVERY SIMPLE | 0
master | CREATE LOGIN [TEST\\svc_web] FROM WINDOWS | 0
Sales | CREATE USER [TEST\\svc_web] | 0
master | SET XACT_ABORT ON | 0
master | EXEC sp_configure 'show advanced option', '1' | 0
master | RECONFIGURE | 0
master | EXEC sp_configure 'cost threshold for parallelism', '50' | 0
master | RECONFIGURE | 0
master | EXEC sp_configure 'show advanced option', '0' | 0
master | RECONFIGURE | 0
msdb | EXEC msdb.dbo.sp_add_operator @name = 'DBA team', @email_address = 'dba@example.com' | 0" \
  "$(journal_changes "$WORK/journal.json")"
python3 - "$WORK/dump.json" <<'PY' || fail "end state"
import json, sys
i = json.load(open(sys.argv[1]))["instances"][0]
logins = {l["name"]: l for l in i["logins"]}
sales = next(d for d in i["databases"] if d["name"] == "Sales")
if (not logins["sa"].get("disabled") or "TEST\\old_admin" in logins or
        sales["recovery_model"] != "SIMPLE" or
        [o["email_address"] for o in i["operators"]] != ["dba@example.com"]):
    print("end state:", json.dumps(i)[:2000], file=sys.stderr)
    sys.exit(1)
PY
# The Windows build names itself "orvel" too; FreeTDS, on the host, gives the host's name.
check_client_names "$WORK/counters.json"
echo ok
