#!/usr/bin/env bash
# The pipeline flags of the built orvel against live `sqlsim serve` instances in a
# private Kerberos realm, over unixODBC and FreeTDS: --detailed-exitcode (every
# status), --report (whole reports compared with the times masked, every report
# validated against docs/report.schema.json, a path that cannot be written) and
# --check-passwords (a drifted password found and set back, a caller who may not
# read the hash warned). A canary password shows in no console line or file.
#
#   pipeline_e2e_test.sh ORVEL_BINARY SQLSIM_BINARY
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_begin pipeline-e2e "$1" "$2"
export SCHEMA=$E2E_ROOT/docs/report.schema.json

python3 -c 'import jsonschema' 2>/dev/null ||
  fail "python3 has no jsonschema module (scripts/install-deps installs python3-jsonschema)"

export CANARY="Canary'Pw-e2e-Qz7Kx"
# SQL Server's stored form of a password: 0x0200, a 4-byte salt, then SHA-512 of
# the UTF-16LE password followed by the salt.
hash_of() {
  python3 -c 'import hashlib, sys
salt = bytes.fromhex("1a2b3c4d")
d = hashlib.sha512(sys.argv[1].encode("utf-16-le") + salt).digest()
print("0x0200" + salt.hex().upper() + d.hex().upper())' "$1"
}
drifted=$(hash_of "Drifted-Pw-1")
same=$(hash_of "$CANARY")

# sql01: the connecting login is a sysadmin; app's password drifted, svc's did not.
# sql03: the connecting login may alter logins but has no CONTROL SERVER.
cat >"$WORK/state.json" <<JSON
{"instances": [
  {"host": "sql01", "machine_name": "SQL01", "domain": "TEST", "login": "TEST\\\\user",
   "logins": [{"name": "app", "password_hash": "$drifted"},
              {"name": "svc", "password_hash": "$same"}]},
  {"host": "sql03", "instance": "PROD", "machine_name": "SQL03", "domain": "TEST",
   "login": "TEST\\\\user",
   "logins": [{"name": "TEST\\\\user"}, {"name": "app", "password_hash": "$drifted"},
              {"name": "svc", "password_hash": "$same"}],
   "server_permissions": [{"grantee": "TEST\\\\user", "permission": "ALTER ANY LOGIN",
                           "state": "G"}]}
]}
JSON
# sql04 goes away: it drops the connection that carries its second batch.
cat >"$WORK/state4.json" <<'JSON'
{"instances": [
  {"host": "sql04", "machine_name": "SQL04", "domain": "TEST", "login": "TEST\\user",
   "faults": {"drop_after_round_trips": 1}}
]}
JSON

cat >"$WORK/inside.sh" <<'INSIDE'
. "$E2E_LIB"
cd "$WORK"
p3="" p4=""
trap 'kill $p3 $p4 2>/dev/null || true' EXIT
serve_more serve3 "$SQLSIM_PORT3" --state state.json --instance 'sql03\PROD' --journal journal3.json \
  --tls-cert "$SQLSIM_TLS_CERT" --tls-key "$SQLSIM_TLS_KEY"
p3=$served_pid

export LOCALAPPDATA=$WORK/local XDG_CONFIG_HOME=$WORK/xdg
mkdir -p config "$LOCALAPPDATA" "$XDG_CONFIG_HOME"
# The vault takes a password from a terminal only.
printf '%s\n' "$CANARY" | script -qec "env -u USERDOMAIN '$ORVEL' vault save AppCred app" \
  /dev/null >vault.out 2>&1 || fail "vault save: $(cat vault.out)"
# The terminal may echo what was typed before the prompt turned echo off.
rm vault.out
cat >config/targets.hcl <<HCL
target "sql01" {
  fqdn = "127.0.0.1:$SQLSIM_PORT"
}
target "sql03" {
  fqdn = "127.0.0.1:$SQLSIM_PORT3"
}
HCL
cat >config/defaults.hcl <<'HCL'
resource "login" "app" {
  orvel_credential = "AppCred"
}

resource "login" "svc" {
  orvel_credential = "AppCred"
}
HCL

console=""
# run WANT_STATUS ARGS...: runs orvel, checks its exit status and leaves its
# console (both streams) in $got.
run() {
  local want=$1 status=0
  shift
  got=$(env -u USERDOMAIN "$ORVEL" "$@" </dev/null 2>&1) || status=$?
  got=$(printf '%s' "$got" | tr -d '\r')
  console+="$got"$'\n'
  [ "$status" = "$want" ] || fail "orvel $*: exit status $status, want $want; console:
$got"
}
# A report with its times and version masked, for whole comparison.
masked() {
  sed -E -e 's/"(started|finished)": "[^"]*"/"\1": "TIME"/' \
    -e 's/"orvel_version": "[^"]*"/"orvel_version": "VERSION"/' "$1"
}
# The warning of a login whose hash sql03 does not show, without its prefix.
unreadable() {
  echo "Login: '$1' password not checked: password_hash of sys.sql_logins reads NULL without CONTROL SERVER (VIEW ANY CRYPTOGRAPHICALLY SECURED DEFINITION from SQL Server 2022)"
}
# One resource of the fixture in a report: login ID at LINE, dirty or not, with
# its messages and statements (JSON arrays, indented as the report indents them).
resource() {
  cat <<JSON
        {
          "urn": "/login/$1",
          "type": "login",
          "id": "$1",
          "file": "defaults.hcl",
          "line": $2,
          "dirty": $3,
          "messages": $4,
          "statements": $5,
          "error": null
        }
JSON
}
message() {  # message LEVEL TEXT
  cat <<JSON
[
            {
              "level": "$1",
              "text": "$2"
            }
          ]
JSON
}
statement() {  # statement RAN
  cat <<JSON
[
            {
              "database": "master",
              "text": "ALTER LOGIN [app] WITH PASSWORD=N'_masked_' ;",
              "ran": $1
            }
          ]
JSON
}
# report COMMAND FLAGS(JSON lines) SQL01_RESOURCES SQL03_RESOURCES SQL01_DIRTY TOTALS
report() {
  cat <<JSON
{
  "format_version": 1,
  "command": "$1",
  "flags": {
$2
  },
  "config_path": "config",
  "orvel_version": "VERSION",
  "started": "TIME",
  "finished": "TIME",
  "error": null,
  "targets": [
    {
      "name": "sql01",
      "display_name": "sql01 => SQL01",
      "address": "127.0.0.1:$SQLSIM_PORT",
      "instance": "SQL01",
      "login": "TEST\\\\user",
      "dirty": $5,
      "rules": 2,
      "error": null,
      "resources": [
$3
      ],
      "undeclared": null
    },
    {
      "name": "sql03",
      "display_name": "sql03 => SQL03\\\\PROD",
      "address": "127.0.0.1:$SQLSIM_PORT3",
      "instance": "SQL03\\\\PROD",
      "login": "TEST\\\\user",
      "dirty": false,
      "rules": 2,
      "error": null,
      "resources": [
$4
      ],
      "undeclared": null
    }
  ],
  "totals": {
$6,
    "undeclared": 0
  }
}
JSON
}
flags() {  # flags DETAILED CHECK CONFIRM
  cat <<JSON
    "target": null,
    "role": null,
    "domain": null,
    "push": null,
    "threads": 1,
    "dots": false,
    "confirm": $3,
    "applyall": false,
    "detailed_exitcode": $1,
    "check_passwords": $2,
    "undeclared": false,
    "types": null
JSON
}
sql03_warned="$(resource app 1 false "$(message warn "$(unreadable app)")" '[]'),
$(resource svc 5 false "$(message warn "$(unreadable svc)")" '[]')"

# Without the new flags a clean run says what it always said and exits 0; with
# the exit-code flag alone it is still 0.
run 0 test
expect "plain test" "Processing 2 targets from 'targets.hcl'
Tested: Targets: 2  Total Rules: 4
Done." "$got"
run 0 test --detailed-exitcode
run 0 test --report r0.json
expect "report r0.json" "$(report test "$(flags false false false)" \
  "$(resource app 1 false '[]' '[]'),
$(resource svc 5 false '[]' '[]')" \
  "$(resource app 1 false '[]' '[]'),
$(resource svc 5 false '[]' '[]')" false \
  '    "targets": 2,
    "dirty_targets": 0,
    "rules": 4,
    "differences": 0,
    "statements_ran": 0,
    "errors": 0')" "$(masked r0.json)"

# The password check: sql01's app drifted (exit 2); sql03 cannot read hashes and
# warns instead of reporting a difference.
run 2 test -v --check-passwords --detailed-exitcode --report r1.json
expect "test --check-passwords" "Processing 2 targets from 'targets.hcl'
[SQL01] Login: 'app' password differs from vault credential 'AppCred'
[SQL01] SQL: ALTER LOGIN [app] WITH PASSWORD=N'_masked_' ;
WARN  [SQL03\\PROD] $(unreadable app)
WARN  [SQL03\\PROD] $(unreadable svc)
Tested: Targets: 2  Total Rules: 4
Done." "$got"
expect "report r1.json" "$(report test "$(flags true true false)" \
  "$(resource app 1 true "$(message info "Login: 'app' password differs from vault credential 'AppCred'")" "$(statement false)"),
$(resource svc 5 false '[]' '[]')" "$sql03_warned" true \
  '    "targets": 2,
    "dirty_targets": 1,
    "rules": 4,
    "differences": 1,
    "statements_ran": 0,
    "errors": 0')" "$(masked r1.json)"

# apply sets the vault's password back; the next check is clean.
run 0 apply --confirm --check-passwords --detailed-exitcode --report r2.json
expect "apply --check-passwords" "Apply: true
Processing 2 targets from 'targets.hcl'
[SQL01] Login: 'app' password differs from vault credential 'AppCred'
WARN  [SQL03\\PROD] $(unreadable app)
WARN  [SQL03\\PROD] $(unreadable svc)
Done." "$got"
expect "report r2.json" "$(report apply "$(flags true true true)" \
  "$(resource app 1 true "$(message info "Login: 'app' password differs from vault credential 'AppCred'")" "$(statement true)"),
$(resource svc 5 false '[]' '[]')" "$sql03_warned" true \
  '    "targets": 2,
    "dirty_targets": 1,
    "rules": 4,
    "differences": 1,
    "statements_ran": 1,
    "errors": 0')" "$(masked r2.json)"
run 0 test --check-passwords --detailed-exitcode --target sql01
expect "clean after apply" "Target Filter: sql01
Processing 1 target from 'targets.hcl'
Tested: Targets: 1  Total Rules: 2
Done." "$got"

# A report path that cannot be written stops the run before anything else (no
# server is contacted): one ERROR line naming the path, no "Done.", status 1 (0
# without --detailed-exitcode, as any other run error).
: >plainfile
run 1 test --detailed-exitcode --report missing/r.json
expect "missing folder" "ERROR report missing/r.json: stat missing: No such file or directory" "$got"
run 0 test --report plainfile/r.json
expect "through a file" "ERROR report plainfile/r.json: plainfile is not a folder" "$got"
# A run that stops with an error still writes its report, with the error.
run 1 test --detailed-exitcode --target nowhere --report r3.json
expect "stopped run" "Target Filter: nowhere
ERROR target filter didn't match: nowhere" "$got"
[ "$(jq -r .error r3.json)" = "target filter didn't match: nowhere" ] || fail "r3.json: $(cat r3.json)"
[ "$(jq -c .targets r3.json)" = "[]" ] || fail "r3.json targets: $(cat r3.json)"

# A run that ends the program (FATAL, exit status 1 whatever the flags) writes its
# report all the same, with what was done and the error. First: apply with standard
# input closed at the prompt.
mkdir -p config/nodes
printf 'resource "login" "TEST\\\\drift" {}\n' >config/nodes/SQL01.hcl
run 1 apply --detailed-exitcode --report r4.json
expect "end of input at the prompt" "Processing 2 targets from 'targets.hcl'
[SQL01] Login: 'TEST\\drift' is absent; should be PRESENT
Tested: Targets: 2  Total Rules: 5
Apply changes: 1 server
Type 'confirm' to continue and apply changes: FATAL EOF" "$got"
[ "$(jq -c '[.error, .command, [.targets[] | [.name, .dirty, .error]], .totals.errors]' r4.json)" = \
  '["EOF","apply",[["sql01",true,null],["sql03",false,null]],1]' ] || fail "r4.json: $(cat r4.json)"
rm config/nodes/SQL01.hcl

# Then a server that drops the target's connection after its identity read: the file
# choice and the resources share that one connection, so the first catalog read meets
# the dropped connection and ends this target with its error (the run itself goes on).
serve_more serve4 "$SQLSIM_PORT2" --state state4.json \
  --tls-cert "$SQLSIM_TLS_CERT" --tls-key "$SQLSIM_TLS_KEY"
p4=$served_pid
mkdir -p config4
printf 'target "sql04" {\n  fqdn = "127.0.0.1:%s"\n}\n' "$SQLSIM_PORT2" >config4/targets.hcl
printf 'resource "login" "CORP\\\\gone" {}\n' >config4/defaults.hcl
run 0 test --path config4 --report r5.json
lost=$(jq -r '.targets[0].error' r5.json)
expect "a server lost" "Processing 1 target from 'targets.hcl'
ERROR [sql04] $lost
Tested: Targets: 1  Total Rules: 1
Done." "$got"
case $lost in
  "[sql04] getlogin: "*"Unexpected EOF from the server "*) ;;
  *) fail "r5.json error: $lost" ;;
esac
[ "$(jq -c '[[.targets[] | [.name, .instance]], .error, .totals]' r5.json)" = \
  '[[["sql04","SQL04"]],null,{"targets":1,"dirty_targets":0,"rules":1,"differences":0,"statements_ran":0,"errors":1,"undeclared":0}]' ] ||
  fail "r5.json: $(cat r5.json)"
kill -TERM $p4
wait $p4 || true

# Every report written matches the documented schema.
validate() {
  python3 - "$SCHEMA" "$@" <<'PY'
import json, sys, jsonschema
schema = json.load(open(sys.argv[1]))
jsonschema.Draft202012Validator.check_schema(schema)
for path in sys.argv[2:]:
    try:
        jsonschema.Draft202012Validator(schema).validate(json.load(open(path)))
    except jsonschema.ValidationError as e:
        sys.exit(f"{path}: {e.message} at {list(e.absolute_path)}")
PY
}
validate r0.json r1.json r2.json r3.json r4.json r5.json || fail "schema"
# No temporary file of a report is left behind.
[ -z "$(ls -A | grep '^\.orvel-report-' || true)" ] || fail "temporary files: $(ls -A)"

kill -TERM $p3
wait $p3 || true
trap - EXIT

# The canary is in no console line and no file but the encrypted vault.
tail=${CANARY##*-}
if grep -qF -e "$CANARY" -e "$tail" <<<"$console"; then
  fail "canary on the console"
fi
if grep -rlF -e "$CANARY" -e "$tail" . | grep -v '^\./local/'; then
  fail "canary in a file"
fi
INSIDE

in_realm --serve "$WORK/state.json" --instance sql01 \
  --journal "$WORK/journal1.json" -- bash "$WORK/inside.sh"

# The changed password reached sql01 masked, once; sql03 only answered reads.
[ "$(grep -c "ALTER LOGIN \[app\] WITH PASSWORD=N'_masked_'" "$WORK/journal1.json")" = 1 ] ||
  fail "journal1.json: $(cat "$WORK/journal1.json")"
if grep -rlF -e "$CANARY" -e "${CANARY##*-}" "$WORK" | grep -v "^$WORK/local/"; then
  fail "canary in a file"
fi
echo ok
