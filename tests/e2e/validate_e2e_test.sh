#!/usr/bin/env bash
# The built orvel's validate: one line per problem and exit status 1, a clean folder
# and exit status 0, the --report document against its schema, and the usage errors.
# No server is needed.
#
#   validate_e2e_test.sh ORVEL_BINARY SCHEMA
set -uo pipefail
orvel=$(realpath "$1")
schema=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# run WANT_STATUS ARGS...: runs orvel, checks the status; the console in $got (no CR).
run() {
  local want=$1 status=0
  shift
  got=$("$orvel" "$@" </dev/null 2>&1) || status=$?
  got=${got//$'\r'/}
  [ "$status" = "$want" ] || fail "orvel $*: exit status $status, want $want: $got"
}

mkdir -p config/roles
printf 'target "sql01" {\n  roles = ["web"]\n}\n' >config/targets.hcl
printf 'resource "login" "app" {\n  disabeld = true\n}\n' >config/defaults.hcl
run 1 validate --report r1.json
want="defaults.hcl:2:3: login::app: unknown attribute 'disabeld' for login; did you mean 'disabled'?
targets.hcl:1:1: target 'sql01' names role 'web', but roles/web.hcl does not exist; add the role file, or remove the role
Validated: Files: 2  Targets: 1  Resources: 1  Problems: 2"
[ "$got" = "$want" ] || fail "problems: $(diff <(echo "$want") <(echo "$got"))"

printf 'resource "login" "app" {\n  disabled = true\n}\n' >config/defaults.hcl
: >config/roles/web.hcl
run 0 validate --report r2.json
[ "$got" = "Validated: Files: 3  Targets: 1  Resources: 1  Problems: 0" ] || fail "clean: $got"
mv config elsewhere
run 0 validate --path elsewhere
run 1 validate
case $got in "./: "* | ".: "*) ;; *) fail "no folder: $got" ;; esac

run 1 validate --report missing/r.json --path elsewhere
[ "$got" = "ERROR report missing/r.json: stat missing: No such file or directory" ] || fail "report folder: $got"
run 1 validate elsewhere
case $got in "Error: unexpected argument 'elsewhere'; to choose the configuration folder use --path"*) ;;
  *) fail "positional: $got" ;;
esac

python3 - "$schema" r1.json r2.json <<'PY' || fail "schema"
import json, sys, jsonschema
schema = json.load(open(sys.argv[1]))
jsonschema.Draft202012Validator.check_schema(schema)
docs = [json.load(open(p)) for p in sys.argv[2:]]
for d in docs:
    jsonschema.Draft202012Validator(schema).validate(d)
assert [p["line"] for p in docs[0]["problems"]] == [2, 1], docs[0]
assert docs[0]["problems"][0]["hint"] == "did you mean 'disabled'?", docs[0]
assert docs[1]["problems"] == [], docs[1]
PY

if [ "$failures" -eq 0 ]; then echo "validate end to end: 0 failed"; else echo "validate end to end: $failures failed"; exit 1; fi
