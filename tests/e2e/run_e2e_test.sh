#!/usr/bin/env bash
# The built orvel's test and apply against three live `sqlsim serve` instances in a
# private Kerberos realm, reached through unixODBC and FreeTDS. SQL02 refuses every
# login; the others must finish regardless. Console lines are compared whole.
#
#   run_e2e_test.sh ORVEL_BINARY SQLSIM_BINARY
set -euo pipefail

orvel=$(realpath "$1")
export SQLSIM_BIN=$(realpath "$2")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/orvel-run-e2e.XXXXXX")
trap 'rm -rf "$work"' EXIT

cat >"$work/state.json" <<'JSON'
{"instances": [
  {"host": "sql01", "machine_name": "SQL01", "domain": "TEST", "login": "TEST\\user"},
  {"host": "sql02", "machine_name": "SQL02", "domain": "TEST", "login": "TEST\\user",
   "faults": {"refuse_login": true}},
  {"host": "sql03", "instance": "PROD", "machine_name": "SQL03", "domain": "TEST",
   "login": "TEST\\user"}
]}
JSON

cat >"$work/inside.sh" <<'INSIDE'
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
cd "$WORK"
# The other two instances, each on a port of its own.
"$SQLSIM_BIN" serve --state state.json --instance sql02 --port "$SQLSIM_PORT2" \
  --keytab "$SQLSIM_KEYTAB" --browser-port 0 --journal journal2.json >serve2.out 2>&1 &
p2=$!
"$SQLSIM_BIN" serve --state state.json --instance 'sql03\PROD' --port "$SQLSIM_PORT3" \
  --keytab "$SQLSIM_KEYTAB" --browser-port 0 --journal journal3.json >serve3.out 2>&1 &
p3=$!
trap 'kill $p2 $p3 2>/dev/null || true' EXIT
for f in serve2.out serve3.out; do
  for _ in $(seq 1000); do grep -q '^listening on ' "$f" 2>/dev/null && break; sleep 0.005; done
  grep -q '^listening on ' "$f" || fail "$f: $(cat "$f")"
done

mkdir -p config/roles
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
: >config/roles/web.hcl
: >config/roles/batch.hcl
printf 'resource "agent_job" "nightly" {\n  job_name = "nightly"\n}\n' >config/defaults.hcl

run() { env -u USERDOMAIN "$ORVEL" "$@" </dev/null | tr -d '\r'; }
expect() {  # expect NAME WANT GOT
  [ "$2" = "$3" ] || fail "$1: want
$2
got
$3"
}

# One target at the verbose level: every line, in order.
got=$(run test -v --target SQL01)
expect "one target" "Target Filter: SQL01
Processing 1 target from 'targets.hcl'
XXX [SQL01] File: defaults.hcl; invalid resource type: agent_job
ERROR [sql01] [sql01] File: defaults.hcl; invalid resource type: agent_job
Tested: Targets: 1  Total Rules: 1
Done." "$got"

# Three targets on three workers: per target, and the summary after the pool.
got=$(run test --threads 3)
echo "$got" | grep -qx "XXX \[SQL01\] File: defaults.hcl; invalid resource type: agent_job" ||
  fail "SQL01 line: $got"
echo "$got" | grep -qx "XXX \[SQL03\\\\PROD\] File: defaults.hcl; invalid resource type: agent_job" ||
  fail "SQL03 line: $got"
echo "$got" | grep -Eqx "ERROR \[sql02\] error getting config files for sql02: vod.newserver: .*Login failed for user 'TEST\\\\user'\..*" ||
  fail "refused login: $got"
tail=$(echo "$got" | sed -n '/^ERROR \[sql01\]/,$p')
expect "after the pool" "ERROR [sql01] [sql01] File: defaults.hcl; invalid resource type: agent_job
$(echo "$got" | grep '^ERROR \[sql02\]')
ERROR [sql03] [sql03] File: defaults.hcl; invalid resource type: agent_job
Tested: Targets: 3  Total Rules: 2
Done." "$tail"

# Selection by role and by domain (its own targets file), the worker count at debug level.
got=$(run test --role WEB --threads 2 --debug)
echo "$got" | grep -qx "Processing 2 targets from 'targets.hcl'" || fail "role: $got"
echo "$got" | grep -qx "threads: 2" || fail "threads: $got"
got=$(run test --domain TEST)
echo "$got" | grep -qx "Processing 1 target from 'TEST.targets.hcl'" || fail "domain: $got"
echo "$got" | grep -qx "ERROR \[only03\] \[only03\] File: defaults.hcl; invalid resource type: agent_job" ||
  fail "domain target: $got"
got=$(run test --target nowhere)
expect "target filter" "Target Filter: nowhere
ERROR target filter didn't match: nowhere" "$got"

# apply: nothing differs, so no prompt and nothing runs; the confirmation word on
# standard input stays unread.
got=$(echo confirm | env -u USERDOMAIN "$ORVEL" apply --target sql03 | tr -d '\r')
expect "apply, nothing dirty" "Target Filter: sql03
Processing 1 target from 'targets.hcl'
XXX [SQL03\\PROD] File: defaults.hcl; invalid resource type: agent_job
ERROR [sql03] [sql03] File: defaults.hcl; invalid resource type: agent_job
Tested: Targets: 1  Total Rules: 1
Done. No changes needed" "$got"
got=$(run apply --confirm --target sql01)
expect "apply --confirm" "Target Filter: sql01
Apply: true
Processing 1 target from 'targets.hcl'
XXX [SQL01] File: defaults.hcl; invalid resource type: agent_job
ERROR [sql01] [sql01] File: defaults.hcl; invalid resource type: agent_job
Done." "$got"

# The month's audit file of this user exists; no statement ran, so it is empty.
log="logs/$(date +%Y)/orvel_$(date +%Y_%m)_$(id -un).log"
[ -f "$log" ] || fail "no audit file $log: $(ls -R logs)"
[ ! -s "$log" ] || fail "audit records without a change: $(cat "$log")"
[ "$(stat -c %a "logs/$(date +%Y)")" = "$(printf '%o' $((0770 & ~0$(umask))))" ] || fail "logs dir mode"

kill -TERM $p2 $p3
wait $p2 $p3 || true
trap - EXIT
# Only catalog reads reached the servers during these passes, all in master; the
# server that refused every login saw nothing at all.
[ "$(tr -d ' \n' <journal2.json)" = "[]" ] || fail "journal2.json: $(cat journal2.json)"
grep -q '"statement": "SELECT @@SERVERNAME' journal3.json || fail "journal3.json: $(cat journal3.json)"
if grep '"statement":' journal3.json | grep -qv '"statement": "SELECT '; then
  fail "journal3.json: a statement ran: $(cat journal3.json)"
fi
if grep '"database":' journal3.json | grep -qv '"database": "master"'; then
  fail "journal3.json: outside master: $(cat journal3.json)"
fi
INSIDE

export WORK=$work ORVEL=$orvel
"$here/../../sqlsim/serve/krb_harness.sh" --serve "$work/state.json" --instance sql01 \
  --counters "$work/counters1.json" --journal "$work/journal1.json" -- bash "$work/inside.sh"

# Each pass over sql01 logs in twice: once to pick its files, once for its resources.
grep -q '"logins": 8,' "$work/counters1.json" || {
  echo "FAIL: logins on sql01: $(cat "$work/counters1.json")" >&2
  exit 1
}
if grep '"statement":' "$work/journal1.json" | grep -qv '"statement": "SELECT '; then
  echo "FAIL: a statement ran on sql01: $(cat "$work/journal1.json")" >&2
  exit 1
fi
echo ok
