#!/usr/bin/env bash
# The built orvel's connections against live `sqlsim serve` instances in a private
# Kerberos realm, reached through unixODBC and FreeTDS, seen from the servers' side: the
# logins each target costs (the servers' --counters), a server that stops answering
# after the login (its target ends after query_timeout, the other finishes), a
# statement's own connection bounded by connect_timeout, and the audit holding every
# statement the server's journal shows.
#
#   connection_e2e_test.sh ORVEL_BINARY SQLSIM_BINARY
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_begin connection-e2e "$1" "$2"

# sql01 drifted as the run tests' estate; sql02 answers its identity read and then
# nothing more; sql03 (served with --hold-logins-after 1) answers its first login only.
estate_state "$WORK/state.json" \
  '{"host": "sql02", "machine_name": "SQL02", "domain": "TEST", "login": "TEST\\user",
   "faults": {"stall_after_round_trips": 1}}' \
  '{"host": "sql03", "machine_name": "SQL03", "domain": "TEST", "login": "TEST\\user",
   "logins": [{"name": "sa"}]}'
mkdir -p "$WORK/config" "$WORK/config3"
estate_defaults "$WORK/config/defaults.hcl" '' ''
cp "$WORK/config/defaults.hcl" "$WORK/config3/"

cat >"$WORK/inside.sh" <<'INSIDE'
. "$E2E_LIB"
cd "$WORK"
p1="" p2="" p3=""
trap 'kill $p1 $p2 $p3 2>/dev/null || true' EXIT
tls=(--tls-cert "$SQLSIM_TLS_CERT" --tls-key "$SQLSIM_TLS_KEY")
serve_more serve1 "$SQLSIM_PORT" --state state.json --instance sql01 --journal journal1.json \
  --counters counters1.json "${tls[@]}"
p1=$served_pid
serve_more serve2 "$SQLSIM_PORT2" --state state.json --instance sql02 "${tls[@]}"
p2=$served_pid
serve_more serve3 "$SQLSIM_PORT3" --state state.json --instance sql03 --journal journal3.json \
  --counters counters3.json --hold-logins-after 1 "${tls[@]}"
p3=$served_pid

cat >config/targets.hcl <<HCL
target_defaults {
  connect_timeout = 2
}
target "sql01" {
  fqdn = "127.0.0.1:$SQLSIM_PORT"
}
target "sql02" {
  fqdn          = "127.0.0.1:$SQLSIM_PORT2"
  query_timeout = 2
}
HCL
cat >config3/targets.hcl <<HCL
target "sql03" {
  fqdn            = "127.0.0.1:$SQLSIM_PORT3"
  connect_timeout = 2
}
HCL

# logins PID FILE: the logins the server has counted so far (SIGUSR1 writes FILE).
logins() {
  rm -f "$2"
  kill -USR1 "$1"
  for _ in $(seq 500); do [ -s "$2" ] && break; sleep 0.01; done
  jq '.instance.logins' "$2"
}
# run ARGS...: orvel's console (both streams, without carriage returns) in $got.
run() {
  got=$(env -u USERDOMAIN "$ORVEL" "$@" </dev/null 2>&1) || true
  got=$(tr -d '\r' <<<"$got")
}

# The test pass with two workers: sql01 logs in once, whatever its resources read;
# sql02 stops answering after its identity read, so its first catalog read ends that
# target after 2 s, and sql01 finishes.
run test --threads 2 --report r1.json
stalled="ERROR [sql02] [sql02] getlogin: db.get: no answer within the query_timeout of 2 s to the query \"SELECT sp.principal_id, sp.[name], sp.[type], sp.is_disabled...\""
grep -qxF "$stalled" <<<"$got" || fail "the stalled server: $got"
grep -qx 'Tested: Targets: 2  Total Rules: 6' <<<"$got" || fail "totals: $got"
[ "$(grep -c '^ERROR ' <<<"$got")" = 1 ] || fail "errors: $got"
[ "$(jq -c '[.targets[] | [.name, .rules, (.error != null)]]' r1.json)" = \
  '[["sql01",5,false],["sql02",1,true]]' ] || fail "r1.json: $(cat r1.json)"
[ "$(logins "$p1" counters1.json)" = 1 ] || fail "sql01 logins: $(cat counters1.json)"

# apply --confirm on sql03: its target connection is answered, the login of the first
# statement's own connection is not, and that connection gives up after the target's
# connect_timeout of 2 s (30 s when none is declared). Nothing ran, nothing is audited.
t0=$(date +%s.%N)
run apply --confirm --path config3
t1=$(date +%s.%N)
echo "sql03: the held login of a statement's connection gave up after $(python3 -c "print(f'{$t1 - $t0:.1f}')") s"
expect "held login" "Apply: true
Processing 1 target from 'targets.hcl'
[SQL03] Login: 'sa' disabled is FALSE; should be TRUE
ERROR [sql03] [sql03] execute-disable: cx.exec: Timeout expired (SQLSTATE HYT00, native 0); Unable to connect to data source (SQLSTATE 08001, native 0)
Done." "$(grep -v '^\[SQL03\] SQL: ' <<<"$got")"
[ "$(logins "$p3" counters3.json)" = 1 ] || fail "sql03 logins: $(cat counters3.json)"
[ "$(jq '.listener.held_logins' counters3.json)" = 1 ] || fail "sql03: $(cat counters3.json)"
if grep -qs 'SQL03' logs/*/*.log; then fail "audit: $(cat logs/*/*.log)"; fi
[ "$(jq -c '[.[] | select(.statement | startswith("SELECT ") | not)]' journal3.json)" = '[]' ] ||
  fail "sql03 ran: $(cat journal3.json)"

# apply --confirm on sql01: one login for the target, one per statement; the audit holds
# every statement the server's journal shows, in its order.
run apply --confirm --target sql01
kill -TERM "$p1"
wait "$p1" || true
p1=""
# The journal keeps each statement of a batch apart: a batch is what one round trip
# carried, and each audit record holds its statements in order.
python3 - journal1.json logs/*/*.log counters1.json <<'PY' || fail "audit and journal"
import json, re, sys
journal = json.load(open(sys.argv[1]))
records = [re.sub(r"^\S+ \S+ SQL01 :: TEST\\user :: \{(.*)\}$", r"\1", l)
           for l in open(sys.argv[2], newline="").read().split("\r\n") if l]
batches = {}
for e in journal:
    s = e["statement"]
    if s.startswith(("SELECT ", "USE [", "SET NOCOUNT ON")) and (e["session"], e["round_trip"]) not in batches:
        continue
    batches.setdefault((e["session"], e["round_trip"]), []).append(s)
ran = [b for _, b in sorted(batches.items(), key=lambda kv: kv[0][1])]
if not ran or len(ran) != len(records):
    sys.exit(f"{len(ran)} batches ran, {len(records)} audit records:\n{ran}\n{records}")
for batch, record in zip(ran, records):
    at = 0
    for s in batch:
        at = record.find(s, at)
        if at < 0:
            sys.exit(f"{s!r} is not in the audit record {record!r}")
        at += len(s)
logins = json.load(open(sys.argv[3]))["instance"]["logins"]
# the test pass's one, the apply pass's target connection, one per statement
if logins != 2 + len(ran):
    sys.exit(f"sql01: {logins} logins for {len(ran)} statements")
print(f"sql01: {len(ran)} statements ran, each audited; {logins} logins")
PY
INSIDE

in_realm -- bash "$WORK/inside.sh"
echo ok
