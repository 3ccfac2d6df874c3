#!/usr/bin/env bash
# `sqlsim serve` end to end: a state file served on loopback, reached by isql (unixODBC
# + FreeTDS) and tsql with Kerberos logins from the private realm of krb_harness.sh;
# a change made over the wire shows in the dump written on SIGTERM.
#
#   serve_e2e_test.sh SQLSIM_BINARY
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export SQLSIM_BIN=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/sqlsim-e2e.XXXXXX")
trap 'rm -rf "$work"' EXIT

cat >"$work/state.json" <<'JSON'
{"instances": [
  {"host": "other", "machine_name": "OTHER", "domain": "TEST", "login": "TEST\\user"},
  {"host": "localhost", "machine_name": "SQL01", "instance": "PROD", "domain": "TEST",
   "login": "TEST\\user"}
]}
JSON

fail() { echo "FAIL: $*" >&2; exit 1; }

# A latency that is no number of milliseconds is refused before anything is served.
for bad in -1 5ms 60001 ''; do
  status=0
  out=$("$SQLSIM_BIN" serve --state "$work/state.json" --port 0 --keytab /nonexistent \
    --latency-ms "$bad" 2>&1) || status=$?
  [ "$status" = 2 ] && grep -qF -- "--latency-ms: not a number of milliseconds (0 to 60000): '$bad'" <<<"$out" ||
    fail "--latency-ms $bad: status $status: $out"
done

# Runs inside the realm, with the server listening on $SQLSIM_PORT.
cat >"$work/inside.sh" <<'INSIDE'
set -uo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
identity="SELECT @@SERVERNAME AS [InstanceName], CAST(SERVERPROPERTY('MachineName') AS NVARCHAR(128)) AS [ComputerName], CAST(COALESCE(SERVERPROPERTY('InstanceName'), '') AS NVARCHAR(128)) AS [InstanceOnly], ORIGINAL_LOGIN() AS OriginalLogin, DEFAULT_DOMAIN() AS DefaultDomain"

out=$(printf '%s\n' "$identity" | isql -b -d'|' sqlsim 2>&1) || fail "isql identity: $out"
grep -qx 'SQL01\\PROD|SQL01|PROD|TEST\\user|TEST' <<<"$out" || fail "identity row: $out"

# A change over the wire, then read back through tsql on a new connection.
out=$(printf 'CREATE LOGIN [TEST\\alice] FROM WINDOWS\n' | isql -b sqlsim 2>&1) || fail "create login: $out"
out=$(printf "SELECT name FROM sys.server_principals WHERE name = N'TEST\\\\alice'\ngo\nexit\n" | tsql -S sqlsim 2>&1) || fail "tsql: $out"
grep -q 'TEST\\alice' <<<"$out" || fail "tsql did not see the new login: $out"

# A SQL Server error comes back with its text (isql shows no number; its status stays 0).
out=$(printf 'CREATE LOGIN [TEST\\alice] FROM WINDOWS\n' | isql -v -b sqlsim 2>&1)
grep -qF "The server principal 'TEST\alice' already exists." <<<"$out" ||
  fail "duplicate login error: $out"

# Garbage on a connection closes that connection only.
exec 3<>"/dev/tcp/127.0.0.1/$SQLSIM_PORT"
printf '\x01\x01\x00\x04\x00\x00\x01\x00' >&3
exec 3>&-
# Without a ticket there is no login.
out=$(KRB5CCNAME=FILE:$SQLSIM_DIR/empty-ccache isql -b sqlsim </dev/null 2>&1) && fail "login without a ticket: $out"
printf 'SELECT 1\n' | isql -b sqlsim >/dev/null 2>&1 || fail "server stopped serving after a bad client"
# The SQL Browser's answer for the named instance (when UDP 1434 could be bound).
if grep -q '^browser on 127.0.0.1:1434$' "$SQLSIM_DIR/serve.out"; then
  exec 4<>/dev/udp/127.0.0.1/1434
  printf '\x04PROD\x00' >&4
  out=$(timeout 5 dd bs=4096 count=1 <&4 2>/dev/null | tail -c +4)
  exec 4>&-
  [ "$out" = "ServerName;SQL01;InstanceName;PROD;IsClustered;No;Version;15.0.2000.5;tcp;$SQLSIM_PORT;;" ] ||
    fail "browser answer: $out"
else
  echo "browser answer not checked: $(cat "$SQLSIM_DIR/serve.err")"
fi
kill -USR1 "$SQLSIM_SERVE_PID"
for _ in $(seq 200); do [ -s "$SQLSIM_COUNTERS" ] && break; sleep 0.01; done
grep -q '"protocol_errors": 1' "$SQLSIM_COUNTERS" || fail "counters: $(cat "$SQLSIM_COUNTERS")"
exit 0
INSIDE

export SQLSIM_COUNTERS=$work/counters.json
"$here/krb_harness.sh" --serve "$work/state.json" --instance 'localhost\PROD' \
  --dump "$work/dump.json" --counters "$SQLSIM_COUNTERS" -- bash "$work/inside.sh"

[ -s "$work/dump.json" ] || fail "no dump written on SIGTERM"
grep -q 'TEST\\\\alice' "$work/dump.json" || fail "the dump lacks the login made over the wire"
grep -q '"logins": 5' "$work/counters.json" || fail "final counters: $(cat "$work/counters.json")"
echo "ok"
