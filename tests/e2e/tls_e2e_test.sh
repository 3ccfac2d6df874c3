#!/usr/bin/env bash
# Encrypted connections, proven on the wire: the built orvel against `sqlsim serve`
# with TLS in a private Kerberos realm, through unixODBC and FreeTDS.
#
#   tls_e2e_test.sh ORVEL_BINARY SQLSIM_BINARY
#
# A relay between orvel and the simulator keeps every byte that crosses the socket.
# An apply that creates a SQL login with a canary password leaves no trace of the
# canary in that capture when the connection is encrypted, and leaves it there when
# encryption is off (ORVEL_ENCRYPT=optional against a server without TLS), which
# shows that the check can fail. Then the trust cases, each compared whole: the CA
# trusted through ORVEL_CA_FILE, a self-signed certificate, the trust setting on, a
# certificate for another host name, a server without encryption, a server that
# requires encryption against a client that will not encrypt, a named instance found
# through the SQL Browser with a certificate that is not trusted, and one the Browser
# does not know.
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_begin tls-e2e "$1" "$2"

cat >"$WORK/state.json" <<'JSON'
{"instances": [
  {"host": "localhost", "machine_name": "SQL01", "domain": "TEST", "login": "TEST\\user"}
]}
JSON

# The relay: listens on one port, connects each client to another, and appends every
# byte in either direction to the capture file.
cat >"$WORK/relay.py" <<'PY'
import socket, sys, threading
listen_port, target_port, capture = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
lock = threading.Lock()
def pump(src, dst):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            with lock, open(capture, "ab") as f:
                f.write(data)
            dst.sendall(data)
    except OSError:
        pass
    finally:
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", listen_port))
srv.listen(16)
print("relaying", flush=True)
while True:
    client, _ = srv.accept()
    upstream = socket.create_connection(("127.0.0.1", target_port))
    for a, b in ((client, upstream), (upstream, client)):
        threading.Thread(target=pump, args=(a, b), daemon=True).start()
PY

# Counts the canary in a capture, as UTF-16LE (how TDS carries SQL text) and as UTF-8.
cat >"$WORK/count.py" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
canary = sys.argv[2]
print(data.count(canary.encode("utf-16-le")) + data.count(canary.encode()))
PY

cat >"$WORK/inside.sh" <<'INSIDE'
. "$E2E_LIB"
cd "$WORK"
export LOCALAPPDATA=$WORK/local
unset USERDOMAIN
canary="Canary-7f3a9c-Pw"
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT

# Certificates for the trust cases: a self-signed one for localhost, and one for
# another host name signed by the trusted CA.
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
key self.key
openssl req -x509 -new -key self.key -subj "/CN=localhost" -days 2 \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" -out self.pem 2>/dev/null
key other.key
openssl req -new -key other.key -subj "/CN=otherhost" -out other.csr 2>/dev/null
printf 'subjectAltName=DNS:otherhost\nextendedKeyUsage=serverAuth\n' >other.ext
openssl x509 -req -in other.csr -CA "$ORVEL_CA_FILE" -CAkey "$SQLSIM_CA_KEY" -CAcreateserial \
  -days 2 -extfile other.ext -out other.pem 2>/dev/null

# Serves the state on a port with extra options until the next call for that port.
declare -A served
serve() {
  local port=$1; shift
  if [ -n "${served[$port]:-}" ]; then kill "${served[$port]}"; wait "${served[$port]}" 2>/dev/null || true; fi
  serve_more "serve$port" "$port" --state state.json "$@"
  served[$port]=$served_pid
  pids+=("$served_pid")
}
relay() {
  if [ -n "${relay_pid:-}" ]; then kill "$relay_pid"; wait "$relay_pid" 2>/dev/null || true; fi
  : >"$2"
  python3 "$WORK/relay.py" "$SQLSIM_PORT2" "$1" "$2" >relay.out 2>&1 &
  relay_pid=$!
  pids+=($!)
  for _ in $(seq 1000); do grep -q relaying relay.out 2>/dev/null && return 0; sleep 0.005; done
  fail "relay did not start"
}
target() {
  mkdir -p config
  printf 'target "one" {\n  fqdn = "%s"\n}\n' "$1" >config/targets.hcl
}
# orvel's console lines, carriage returns dropped.
run() { "$ORVEL" "$@" </dev/null 2>&1 | tr -d '\r'; }

# The vault credential whose password the new login gets (typed on a terminal).
printf '%s\n' "$canary" | script -qec "$ORVEL vault save canary_cred" /dev/null >/dev/null
printf 'resource "login" "canary_login" {\n  orvel_credential = "canary_cred"\n}\n' >config.login
mkdir -p config
cp config.login config/defaults.hcl

# 1. Encrypted (the defaults, the CA trusted through ORVEL_CA_FILE): the canary never
#    crosses the wire in clear.
relay "$SQLSIM_PORT" encrypted.cap
target "localhost:$SQLSIM_PORT2"
# No answer at the prompt ends the program on a FATAL line: the private freetds.conf
# folder it made for the CA file is gone all the same.
mkdir -p "$WORK/tmp"
out=$(TMPDIR="$WORK/tmp" run apply) || true
grep -qF 'FATAL ' <<<"$out" || fail "no FATAL line: $out"
[ -z "$(ls -A "$WORK/tmp")" ] || fail "left behind after a FATAL line: $(ls -A "$WORK/tmp")"
out=$(run apply --confirm)
grep -qF "[SQL01] Login: 'canary_login' is absent; should be PRESENT" <<<"$out" || fail "encrypted apply: $out"
[ "$(python3 "$WORK/count.py" encrypted.cap "$canary")" = 0 ] ||
  fail "the canary crossed the wire in clear with encryption on"
[ -s encrypted.cap ] || fail "nothing was captured"
out=$(run test)
expect "encrypted apply converged" "Processing 1 target from 'targets.hcl'
Tested: Targets: 1  Total Rules: 1
Done." "$out"

# 2. Encryption off (ORVEL_ENCRYPT=optional, a server without TLS): the same apply
#    puts the canary on the wire.
serve "$SQLSIM_PORT3"
relay "$SQLSIM_PORT3" clear.cap
out=$(ORVEL_ENCRYPT=optional run apply --confirm)
grep -qF "[SQL01] Login: 'canary_login' is absent; should be PRESENT" <<<"$out" || fail "clear apply: $out"
[ "$(python3 "$WORK/count.py" clear.cap "$canary")" -ge 1 ] ||
  fail "the canary is not in the capture of the unencrypted apply: the check cannot fail"

# 3. The defaults against that server: no connection, and the reason.
rm -f config/defaults.hcl
out=$(run test)
expect "server without encryption" "ERROR [one] error getting config files for one: vod.newserver: identity: server localhost,$SQLSIM_PORT2 offers no encryption, and ORVEL_ENCRYPT=mandatory requires it: give the server a certificate, or set ORVEL_ENCRYPT=optional (then everything, a new login's password included, travels in clear)
Tested: Targets: 1  Total Rules: 0
Done." "$(echo "$out" | grep -v '^Processing')"

# 4. A self-signed certificate: not trusted, one clear error; trusted with the setting.
serve "$SQLSIM_PORT3" --tls-cert self.pem --tls-key self.key
target "localhost:$SQLSIM_PORT3"
out=$(run test)
expect "self-signed" "ERROR [one] error getting config files for one: vod.newserver: identity: the certificate of server localhost,$SQLSIM_PORT3 is not trusted (self-signed certificate; checked against ORVEL_CA_FILE=$ORVEL_CA_FILE, host name included; ORVEL_ENCRYPT=mandatory): name the CA that signed it in ORVEL_CA_FILE, or set ORVEL_TRUST_SERVER_CERTIFICATE=yes to accept any certificate
Tested: Targets: 1  Total Rules: 0
Done." "$(echo "$out" | grep -v '^Processing')"
out=$(ORVEL_TRUST_SERVER_CERTIFICATE=yes run test)
expect "self-signed, trusted by setting" "Processing 1 target from 'targets.hcl'
Tested: Targets: 1  Total Rules: 0
Done." "$out"

# 5. A certificate from the trusted CA for another host name.
serve "$SQLSIM_PORT3" --tls-cert other.pem --tls-key other.key
out=$(run test)
expect "wrong host name" "ERROR [one] error getting config files for one: vod.newserver: identity: the certificate of server localhost,$SQLSIM_PORT3 is not trusted (hostname mismatch; checked against ORVEL_CA_FILE=$ORVEL_CA_FILE, host name included; ORVEL_ENCRYPT=mandatory): name the CA that signed it in ORVEL_CA_FILE, or set ORVEL_TRUST_SERVER_CERTIFICATE=yes to accept any certificate
Tested: Targets: 1  Total Rules: 0
Done." "$(echo "$out" | grep -v '^Processing')"

# 6. A server that requires encryption: orvel encrypts even when optional; a client
#    set to no encryption (FreeTDS's encryption = off) is refused.
serve "$SQLSIM_PORT3" --tls-cert "$SQLSIM_TLS_CERT" --tls-key "$SQLSIM_TLS_KEY" --tls-require
out=$(ORVEL_ENCRYPT=optional run test)
expect "required, optional client" "Processing 1 target from 'targets.hcl'
Tested: Targets: 1  Total Rules: 0
Done." "$out"
cat >odbc.ini <<INI
[plain]
Driver = FreeTDS
Server = localhost
Port = $SQLSIM_PORT3
TDS_Version = 7.4
Trusted_Connection = Yes
Encryption = off
INI
if out=$(printf 'SELECT 1\n' | ODBCINI=$WORK/odbc.ini isql -b plain 2>&1); then
  fail "a client without encryption logged in to a server that requires it: $out"
fi
grep -q "login refused: the client will not encrypt and this server requires encryption" \
  "serve$SQLSIM_PORT3.err" || fail "server log: $(cat "serve$SQLSIM_PORT3.err")"

# 7. A named instance reached through the SQL Browser (UDP 1434), with a certificate that
#    is not trusted: FreeTDS finds the port and says only that the connection failed;
#    orvel asks the Browser too and names host\instance in the same clear error.
sed 's/"host": "localhost",/"host": "localhost", "instance": "PROD",/' state.json >named.json
# UDP 1434 is the machine's: another program's test may hold it for a while. The
# Browser's line (or its failure) follows the listening line.
browser() {
  for _ in $(seq 400); do
    grep -q '^browser on 127.0.0.1:1434$' "serve$SQLSIM_PORT3.out" && return 0
    grep -q 'no SQL Browser answers' "serve$SQLSIM_PORT3.err" && return 1
    sleep 0.005
  done
  return 1
}
for _ in $(seq 60); do
  serve "$SQLSIM_PORT3" --state named.json --browser-port 1434 --tls-cert self.pem --tls-key self.key
  browser && break
  sleep 1
done
grep -q '^browser on 127.0.0.1:1434$' "serve$SQLSIM_PORT3.out" ||
  fail "no SQL Browser on UDP 1434: $(cat "serve$SQLSIM_PORT3.err")"
printf 'target "one" {\n  fqdn = "localhost\\\\PROD"\n}\n' >config/targets.hcl
out=$(run test)
expect "named instance, self-signed" "ERROR [one] error getting config files for one: vod.newserver: identity: the certificate of server localhost\\PROD is not trusted (self-signed certificate; checked against ORVEL_CA_FILE=$ORVEL_CA_FILE, host name included; ORVEL_ENCRYPT=mandatory): name the CA that signed it in ORVEL_CA_FILE, or set ORVEL_TRUST_SERVER_CERTIFICATE=yes to accept any certificate
Tested: Targets: 1  Total Rules: 0
Done." "$(echo "$out" | grep -v '^Processing')"
out=$(ORVEL_TRUST_SERVER_CERTIFICATE=yes run test)
expect "named instance, trusted by setting" "Processing 1 target from 'targets.hcl'
Tested: Targets: 1  Total Rules: 0
Done." "$out"

# 8. An instance the Browser does not know: FreeTDS gets no port and says only that the
#    server is unavailable; orvel adds that the Browser named no port for it.
printf 'target "one" {\n  fqdn = "localhost\\\\NOPE"\n}\n' >config/targets.hcl
out=$(ORVEL_TRUST_SERVER_CERTIFICATE=yes run test)
expect "named instance the Browser does not know" "Processing 1 target from 'targets.hcl'
ERROR [one] error getting config files for one: vod.newserver: identity: Unable to connect: Adaptive Server is unavailable or does not exist (SQLSTATE 08S01, native 20009); Unable to connect to data source (SQLSTATE 08001, native 0); the SQL Browser on localhost (UDP 1434) named no TCP port for instance NOPE
Tested: Targets: 1  Total Rules: 0
Done." "$out"

# --debug names the mode in use.
target "localhost:$SQLSIM_PORT"
out=$(run test --debug)
grep -qxF "Connections: encryption mandatory, certificate verified against $ORVEL_CA_FILE; driver \"FreeTDS\": Encryption=require;" <<<"$out" ||
  fail "--debug: $out"
echo "ok"
INSIDE

in_realm --serve "$WORK/state.json" -- bash "$WORK/inside.sh"
