#!/usr/bin/env bash
# The built orvel's credential, linked_server, linked_server_login and trace_flag
# resources against a live `sqlsim serve` in a private Kerberos realm, over unixODBC
# and FreeTDS (encrypted, as by default). Two canary secrets saved in the vault: a
# credential's and a linked server login's remote password. Checked: the whole
# console of `test -v`, `apply --confirm` and a clean `test` after it; a linked server
# whose data source was changed on the server dropped and added back with its options;
# the audit records; the server's end state (the secrets verified against the hashes it
# keeps); and the canaries in no console line, report, journal, dump or file but the
# encrypted vault.
#
#   server_objects_e2e_test.sh ORVEL_BINARY SQLSIM_BINARY
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_begin server-objects-e2e "$1" "$2"

export CRED_CANARY="Cred'Canary-e2e-8Hq2" LINK_CANARY="Link'Canary-e2e-3Vw9"

# REPORTS points at rpt99 now (changed on the server); the estate says rpt01.
cat >"$WORK/state.json" <<'JSON'
{"instances": [
  {"host": "sql01", "machine_name": "SQL01", "domain": "TEST", "login": "TEST\\user",
   "logins": [{"name": "app"}],
   "linked_servers": [{"name": "REPORTS", "product": "", "provider": "MSOLEDBSQL",
                       "data_source": "rpt99"}],
   "trace_flags": [4199],
   "startup_parameters": ["-dC:\\data\\master.mdf", "-T1222"]}
]}
JSON

mkdir -p "$WORK/estate" "$WORK/run"
cat >"$WORK/estate/defaults.hcl" <<'HCL'
resource "credential" "AzureBackup" {
  identity         = "https://store.example/backups"
  orvel_credential = "azure_key"
}
resource "linked_server" "REPORTS" {
  provider      = "MSOLEDBSQL"
  data_source   = "rpt01"
  catalog       = "Reporting"
  rpc_out       = true
  query_timeout = 60
}
resource "linked_server_login" "reports-app" {
  linked_server    = "REPORTS"
  local_login      = "app"
  remote_user      = "report_reader"
  orvel_credential = "rpt_reader"
}
resource "trace_flag" "1222" {}
resource "trace_flag" "3226" {}
resource "trace_flag" "4199" {
  ensure = "absent"
}
HCL

cat >"$WORK/inside.sh" <<'INSIDE'
. "$E2E_LIB"
cd "$WORK/run"
printf 'target "sql01" {\n  fqdn = "127.0.0.1:%s"\n}\n' "$SQLSIM_PORT" >"$WORK/estate/targets.hcl"
export LOCALAPPDATA=$WORK/local XDG_DATA_HOME=$WORK/local XDG_CONFIG_HOME=$WORK/xdg
mkdir -p "$LOCALAPPDATA" "$XDG_CONFIG_HOME"
# The vault takes a password typed on a terminal.
save() {
  printf '%s\n' "$2" | TERM=dumb script -qec "'$ORVEL' vault save $1 $3" /dev/null >/dev/null
  "$ORVEL" vault list | grep -q "| $1 " || fail "vault save $1: $("$ORVEL" vault list)"
}
save azure_key "$CRED_CANARY" backup
save rpt_reader "$LINK_CANARY" report_reader
run() { env -u USERDOMAIN "$ORVEL" --path "$WORK/estate" "$@" </dev/null 2>&1 | tr -d '\r'; }

create_cred="CREATE CREDENTIAL [AzureBackup] WITH IDENTITY = N'https://store.example/backups', SECRET = N'_masked_';"
recreate="EXEC master.dbo.sp_dropserver @server = N'REPORTS', @droplogins = 'droplogins';
EXEC master.dbo.sp_addlinkedserver @server = N'REPORTS', @srvproduct = N'', @provider = N'MSOLEDBSQL', @datasrc = N'rpt01', @catalog = N'Reporting';"
rpc_out="EXEC master.dbo.sp_serveroption @server = N'REPORTS', @optname = 'rpc out', @optvalue = N'true';"
timeout="EXEC master.dbo.sp_serveroption @server = N'REPORTS', @optname = 'query timeout', @optvalue = N'60';"
mapping="EXEC master.dbo.sp_addlinkedsrvlogin @rmtsrvname = N'REPORTS', @useself = N'False', @locallogin = N'app', @rmtuser = N'report_reader', @rmtpassword = N'_masked_';"
differences="[SQL01] Credential: 'AzureBackup' is absent; should be PRESENT
[SQL01] SQL: $create_cred
[SQL01] Linked Server: 'REPORTS' data source is 'rpt99'; should be 'rpt01'; catalog is ''; should be 'Reporting' (dropped and added again)
[SQL01] SQL: $recreate
[SQL01] Linked Server: 'REPORTS' rpc out is FALSE; should be TRUE
[SQL01] SQL: $rpc_out
[SQL01] Linked Server: 'REPORTS' query timeout is 0; should be 60
[SQL01] SQL: $timeout
[SQL01] Linked Server Login: 'app' on 'REPORTS' is absent; should be PRESENT
[SQL01] SQL: $mapping
[SQL01] Trace Flag: 1222 is OFF at run time; startup parameters hold -T1222
[SQL01] Trace Flag: 1222 is OFF; should be ON
[SQL01] SQL: DBCC TRACEON (1222, -1);
[SQL01] Trace Flag: 3226 is OFF at run time; startup parameters do not hold -T3226
[SQL01] Trace Flag: 3226 is OFF; should be ON
[SQL01] SQL: DBCC TRACEON (3226, -1);
[SQL01] Trace Flag: 4199 is ON at run time; startup parameters do not hold -T4199
[SQL01] Trace Flag: 4199 is ON; should be OFF
[SQL01] SQL: DBCC TRACEOFF (4199, -1);"

console=$(run test -v --report test.json)
expect "test -v" "Processing 1 target from 'targets.hcl'
$differences
Tested: Targets: 1  Total Rules: 6
Done." "$console"
python3 - "$E2E_ROOT/docs/report.schema.json" test.json <<'PY' || fail "report: $(cat test.json)"
import json, sys, jsonschema
jsonschema.validate(json.load(open(sys.argv[2])), json.load(open(sys.argv[1])))
PY

got=$(run apply --confirm -v --report apply.json)
console+=$got
expect "apply" "Apply: true
Processing 1 target from 'targets.hcl'
$differences
Done." "$got"

got=$(run test)
console+=$got
expect "test after apply" "Processing 1 target from 'targets.hcl'
Tested: Targets: 1  Total Rules: 6
Done." "$got"

# One record per statement that ran, in order; the secrets masked.
log="logs/$(date +%Y)/orvel_$(date +%Y_%m)_$(id -un).log"
[ -f "$log" ] || fail "no audit file $log"
expect "audit" "{$create_cred}
{$recreate}
{$rpc_out}
{$timeout}
{$mapping}
{DBCC TRACEON (1222, -1);}
{DBCC TRACEON (3226, -1);}
{DBCC TRACEOFF (4199, -1);}" "$(tr -d '\r' <"$log" | sed 's/^.* :: TEST\\user :: //')"
printf '%s' "$console" >console.txt
INSIDE

in_realm --serve "$WORK/state.json" --instance sql01 --journal "$WORK/journal.json" \
  --dump "$WORK/dump.json" -- bash "$WORK/inside.sh"

# The end state, the secrets checked against the hashes the server keeps.
python3 - "$WORK/dump.json" <<'PY' || fail "end state: $(cat "$WORK/dump.json")"
import hashlib, json, os, sys
i = json.load(open(sys.argv[1]))["instances"][0]
def verifies(h, pw):
    raw = bytes.fromhex(h[2:])
    return raw[:2] == b"\x02\x00" and hashlib.sha512(pw.encode("utf-16-le") + raw[2:6]).digest() == raw[6:]
(cred,) = i["credentials"]
assert cred["name"] == "AzureBackup" and cred["identity"] == "https://store.example/backups", cred
assert verifies(cred["secret_hash"], os.environ["CRED_CANARY"]), cred
(ls,) = i["linked_servers"]
assert (ls["data_source"], ls["catalog"], ls["rpc_out"], ls["query_timeout"]) == ("rpt01", "Reporting", True, 60), ls
mapped = [l for l in ls["logins"] if l.get("local_login") == "app"]
assert len(mapped) == 1 and mapped[0]["remote_name"] == "report_reader", ls["logins"]
assert verifies(mapped[0]["password_hash"], os.environ["LINK_CANARY"]), mapped
assert sorted(i["trace_flags"]) == [1222, 3226], i["trace_flags"]
PY
# The server carried out each statement once, the secrets masked in its journal.
[ "$(grep -c "SECRET = N'_masked_'" "$WORK/journal.json")" = 1 ] || fail "journal: $(cat "$WORK/journal.json")"
[ "$(grep -c "@rmtpassword = N'_masked_'" "$WORK/journal.json")" = 1 ] || fail "journal: $(cat "$WORK/journal.json")"
for canary in "$CRED_CANARY" "$LINK_CANARY"; do
  tail=${canary##*-}
  if grep -rlF -e "$canary" -e "$tail" "$WORK" | grep -v "^$WORK/local/"; then
    fail "canary $tail in a file"
  fi
done
echo ok
