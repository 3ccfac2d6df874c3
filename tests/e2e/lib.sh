# The pieces every end-to-end shell test shares. Sourced by the test scripts and, by the
# absolute path in $E2E_LIB, by the inside.sh each of them runs in the private realm:
#
#   . "$E2E_LIB"
#
# It turns on `set -euo pipefail` for the script that sources it.
set -euo pipefail

E2E_LIB=$(realpath "${BASH_SOURCE[0]}")
E2E_ROOT=$(realpath "$(dirname "$E2E_LIB")/../..")
export E2E_LIB E2E_ROOT

fail() { echo "FAIL: $*" >&2; exit 1; }

# expect NAME WANT GOT: the whole texts must be equal; otherwise both and their difference.
expect() {
  [ "$2" = "$3" ] || fail "$1: want
$2
got
$3
difference:
$(diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") || true)"
}

# skip_unless_executable PATH REASON: ends the test as skipped (status 77) when PATH is
# not an executable file.
skip_unless_executable() {
  if [ ! -x "$1" ]; then
    echo "skipped: $2"
    exit 77
  fi
}

# work_dir NAME: a fresh directory in $WORK (exported for the realm), removed on exit.
work_dir() {
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/orvel-$1.XXXXXX")
  export WORK
  trap 'rm -rf "$WORK"' EXIT
}

# e2e_begin NAME ORVEL_BINARY SQLSIM_BINARY: the binaries under test in $ORVEL and
# $SQLSIM_BIN (exported for the realm), and the work directory of work_dir NAME.
e2e_begin() {
  ORVEL=$(realpath "$2")
  SQLSIM_BIN=$(realpath "$3")
  export ORVEL SQLSIM_BIN
  work_dir "$1"
}

# wine_begin NAME SQLSIM_BINARY EXE: a test of the Windows build EXE under Wine ($WINE,
# by default Wine's 64-bit loader) against the Linux simulator: $WINE, $SQLSIM_BIN and
# $EXE exported, the work directory of work_dir NAME. Skipped (77) when the simulator
# has not been built.
wine_begin() {
  WINE=${WINE:-/usr/lib/wine/wine64}
  SQLSIM_BIN=$(realpath -m "$2")
  EXE=$(realpath -m "$3")
  export WINE SQLSIM_BIN EXE
  skip_unless_executable "$SQLSIM_BIN" \
    "the Linux simulator $SQLSIM_BIN is not built (build the dev preset first)"
  work_dir "$1"
}

# in_realm HARNESS_ARGS... [--] COMMAND...: sqlsim/serve/krb_harness.sh.
in_realm() { bash "$E2E_ROOT/sqlsim/serve/krb_harness.sh" "$@"; }

# serve_more NAME PORT ARGS...: inside the realm, one more `sqlsim serve ARGS` beside the
# harness's, on PORT with the realm's keytab and no SQL Browser unless ARGS name one
# (the last --browser-port counts). Its output goes to NAME.out and NAME.err. Returns
# once it listens, its process id in $served_pid; fails with its output (the process
# stopped) when it does not listen.
serve_more() {
  local name=$1 port=$2
  shift 2
  "$SQLSIM_BIN" serve --port "$port" --keytab "$SQLSIM_KEYTAB" --browser-port 0 "$@" \
    >"$name.out" 2>"$name.err" &
  served_pid=$!
  for _ in $(seq 1000); do
    grep -q '^listening on ' "$name.out" 2>/dev/null && return 0
    kill -0 "$served_pid" 2>/dev/null || break
    sleep 0.005
  done
  kill "$served_pid" 2>/dev/null || true
  fail "sqlsim serve $name did not start: $(cat "$name.out" "$name.err")"
}

# The time that starts every audit record, as an extended regular expression.
audit_stamp='^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2} '

# journal_changes JOURNAL: what a server carried out ("DATABASE | STATEMENT | ERROR"),
# catalog reads (DBCC TRACESTATUS among them) and the changes of connection aside.
journal_changes() {
  python3 -c '
import json, sys
for e in json.load(open(sys.argv[1])):
    s = e["statement"]
    if s.startswith(("SELECT ", "USE [", "SET NOCOUNT ON", "DBCC TRACESTATUS(")):
        continue
    print(e["database"], "|", s, "|", e["error"])' "$1"
}

# check_client_names COUNTERS: orvel named itself as its connection URL says (application
# "orvel", from this host) in every login the server counted, and there was one at least.
check_client_names() {
  python3 - "$1" "$(uname -n)" <<'PY' || fail "client names: $(cat "$1")"
import json, sys
c = json.load(open(sys.argv[1]))["instance"]
want = [{"app_name": "orvel", "host_name": sys.argv[2], "logins": c["logins"]}]
if c["logins"] == 0 or c["clients"] != want:
    sys.exit(1)
PY
}

# The estate of the run tests (run_e2e_test.sh, and tests/wine/run_e2e_wine.sh for the
# Windows build): instance sql01 with a drifted login, database and setting.
#
# estate_state FILE [INSTANCE_JSON...]: a state file of sql01 and the instances given.
estate_state() {
  local file=$1 sql01 instance
  shift
  sql01=$(cat <<'JSON'
{"host": "sql01", "machine_name": "SQL01", "domain": "TEST", "login": "TEST\\user",
   "logins": [{"name": "sa"}, {"name": "TEST\\old_admin"}],
   "databases": [{"name": "Sales", "owner": "sa", "recovery_model": "FULL"}],
   "configurations": [{"name": "cost threshold for parallelism", "value": 5}]}
JSON
)
  {
    printf '{"instances": [\n  %s' "$sql01"
    for instance in "$@"; do printf ',\n  %s' "$instance"; done
    printf '\n]}\n'
  } >"$file"
}

# estate_defaults FILE LOGINS DATABASE_RESOURCES: the configuration sql01 drifted from:
# sa disabled, the old admin gone, Sales in simple recovery, the cost threshold and the
# DBA team's operator. LOGINS (HCL blocks) go after the shared logins, DATABASE_RESOURCES
# after the database; either may be empty. orvel reports the differences in file order.
estate_defaults() {
  {
    cat <<'HCL'
resource "login" "sa" {
  disabled = true
  ensure   = "alter"
}

resource "login" "TEST\\old_admin" {
  ensure = "absent"
}

HCL
    [ -z "$2" ] || printf '%s\n\n' "$2"
    cat <<'HCL'
resource "database" "Sales" {
  owner          = "sa"
  recovery_model = "simple"
}

HCL
    [ -z "$3" ] || printf '%s\n\n' "$3"
    cat <<'HCL'
resource "configuration" "cost-threshold" {
  name  = "cost threshold for parallelism"
  value = 50
}

resource "agent_operator" "DBA team" {
  email = "dba@example.com"
}
HCL
  } >"$1"
}
