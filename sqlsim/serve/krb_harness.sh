#!/usr/bin/env bash
# Runs a command inside a private Kerberos realm and ODBC set-up, then tears it all down.
#
#   krb_harness.sh [--serve STATE_FILE [--instance KEY] [--dump FILE] [--counters FILE]
#                  [--journal FILE] [--no-tls]] [--more-ports N] [--] COMMAND [ARGS...]
#
# In a fresh temporary directory it starts an MIT KDC on a loopback port (realm
# TEST.LOCAL, DNS look-ups off), gives the user principal "user" a ticket in a private
# credential cache, puts MSSQLSvc/localhost:PORT and MSSQLSvc/127.0.0.1:PORT in a
# keytab for the simulator, and registers FreeTDS in an ODBCSYSINI of its own (DSN
# "sqlsim" points at the simulator's port). It also makes a private CA and a server
# certificate for localhost and 127.0.0.1 signed by it (openssl), and trusts that CA
# through ORVEL_CA_FILE, as production would trust its own CA. Nothing outside the
# directory changes.
# With --serve it also starts `sqlsim serve` on that state file (the binary in
# $SQLSIM_BIN, by default build/dev's) and waits until it listens; it is stopped with
# SIGTERM afterwards, so it writes its --dump and --counters files. It serves with TLS
# (that certificate) unless --no-tls is given: only a test that must show the clear
# text serves without it, and sets ORVEL_ENCRYPT=optional. COMMAND runs with these
# variables set:
#
#   KRB5_CONFIG KRB5_KDC_PROFILE KRB5CCNAME KRB5RCACHEDIR  the private realm
#   ODBCSYSINI ODBCINI FREETDSCONF                          the private ODBC set-up
#   SQLSIM_PORT SQLSIM_KEYTAB SQLSIM_DIR SQLSIM_DSN          for the simulator and tests
#   SQLSIM_PORT2 SQLSIM_PORT3                               more ports whose SPNs are in
#                                                           the keytab too
#   SQLSIM_TDSODBC                                          the FreeTDS ODBC driver
#   SQLSIM_SERVE_PID                                        with --serve: the server
#   SQLSIM_MORE_PORTS                                       with --more-ports N: N more
#                                                           free ports (blank-separated),
#                                                           their SPNs in the keytab too
#   SQLSIM_TLS_CERT SQLSIM_TLS_KEY                          the server's certificate
#                                                           and key (for sqlsim serve
#                                                           --tls-cert/--tls-key)
#   SQLSIM_CA_KEY                                           the CA's key, to sign more
#   ORVEL_CA_FILE                                           the private CA (PEM)
#
# The exit status is the command's. On any exit (including a signal) the KDC and the
# simulator are stopped and the directory is removed; a watchdog stops them too if
# this script itself is killed.
set -euo pipefail

serve_state=""
serve_dump=""
serve_instance=""
serve_counters=""
serve_journal=""
more_ports=0
serve_tls=yes
while [ $# -gt 0 ]; do
  case "$1" in
    --serve) serve_state=$2; shift 2 ;;
    --dump) serve_dump=$2; shift 2 ;;
    --instance) serve_instance=$2; shift 2 ;;
    --counters) serve_counters=$2; shift 2 ;;
    --journal) serve_journal=$2; shift 2 ;;
    --more-ports) more_ports=$2; shift 2 ;;
    --no-tls) serve_tls=no; shift ;;
    --) shift; break ;;
    -*) echo "krb_harness: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
if [ $# -eq 0 ]; then
  echo "usage: krb_harness.sh [--serve STATE_FILE [--instance KEY] [--dump FILE] [--counters FILE] [--journal FILE] [--no-tls]] [--] COMMAND [ARGS...]" >&2
  exit 2
fi

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
sbin=/usr/sbin
dir=$(mktemp -d "${TMPDIR:-/tmp}/sqlsim-krb.XXXXXX")
pids=()
watchdog=""

cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  if [ -n "$watchdog" ]; then kill "$watchdog" 2>/dev/null || true; wait "$watchdog" 2>/dev/null || true; fi
  rm -rf "$dir"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# A port nobody listens on (a loopback probe; the binder fails loudly on a race). It is
# taken below the kernel's ephemeral range, where the source ports of outgoing
# connections come from: a test that opens thousands of connections would otherwise
# sooner or later hold the very port the simulator is about to bind.
ephemeral_low=32768
read -r ephemeral_low _ </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || true
if [ "$ephemeral_low" -le 12000 ]; then ephemeral_low=32768; fi
free_port() {
  local p
  for _ in $(seq 50); do
    p=$((10000 + RANDOM % (ephemeral_low - 10000)))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then echo "$p"; return 0; fi
  done
  echo "krb_harness: no free port found" >&2
  return 1
}

sqlsim_port=${SQLSIM_PORT:-$(free_port)}
sqlsim_port2=${SQLSIM_PORT2:-$(free_port)}
while [ "$sqlsim_port2" = "$sqlsim_port" ]; do sqlsim_port2=$(free_port); done
sqlsim_port3=${SQLSIM_PORT3:-$(free_port)}
while [ "$sqlsim_port3" = "$sqlsim_port" ] || [ "$sqlsim_port3" = "$sqlsim_port2" ]; do
  sqlsim_port3=$(free_port)
done
realm=TEST.LOCAL
export KRB5_CONFIG=$dir/krb5.conf KRB5_KDC_PROFILE=$dir/kdc.conf
export KRB5CCNAME=FILE:$dir/ccache KRB5RCACHEDIR=$dir/rcache
mkdir -p "$dir/rcache"

write_krb_conf() {
  cat >"$dir/krb5.conf" <<CONF
[libdefaults]
    default_realm = $realm
    dns_lookup_kdc = false
    dns_lookup_realm = false
    dns_canonicalize_hostname = false
    rdns = false
    udp_preference_limit = 1
    default_ccache_name = FILE:$dir/ccache
[realms]
    $realm = {
        kdc = 127.0.0.1:$1
    }
[domain_realm]
    localhost = $realm
    127.0.0.1 = $realm
CONF
  cat >"$dir/kdc.conf" <<CONF
[kdcdefaults]
    kdc_listen = 127.0.0.1:$1
    kdc_tcp_listen = 127.0.0.1:$1
[realms]
    $realm = {
        database_name = $dir/principal
        key_stash_file = $dir/stash
        acl_file = $dir/kadm5.acl
        kdc_listen = 127.0.0.1:$1
        kdc_tcp_listen = 127.0.0.1:$1
        max_life = 1h
        supported_enctypes = aes256-cts:normal aes128-cts:normal
    }
[logging]
    kdc = FILE:$dir/kdc.log
CONF
}

write_krb_conf 0
: >"$dir/kadm5.acl"
"$sbin/kdb5_util" -r "$realm" create -s -P "$(head -c 18 /dev/urandom | base64)" >/dev/null
"$sbin/kadmin.local" -r "$realm" >/dev/null 2>"$dir/kadmin.err" <<CMDS || { cat "$dir/kadmin.err" >&2; exit 1; }
addprinc -randkey user@$realm
addprinc -randkey MSSQLSvc/localhost:$sqlsim_port@$realm
addprinc -randkey MSSQLSvc/127.0.0.1:$sqlsim_port@$realm
addprinc -randkey MSSQLSvc/localhost:$sqlsim_port2@$realm
addprinc -randkey MSSQLSvc/127.0.0.1:$sqlsim_port2@$realm
addprinc -randkey MSSQLSvc/localhost:$sqlsim_port3@$realm
addprinc -randkey MSSQLSvc/127.0.0.1:$sqlsim_port3@$realm
ktadd -k $dir/user.keytab -norandkey user@$realm
ktadd -k $dir/sqlsim.keytab -norandkey MSSQLSvc/localhost:$sqlsim_port@$realm
ktadd -k $dir/sqlsim.keytab -norandkey MSSQLSvc/127.0.0.1:$sqlsim_port@$realm
ktadd -k $dir/sqlsim.keytab -norandkey MSSQLSvc/localhost:$sqlsim_port2@$realm
ktadd -k $dir/sqlsim.keytab -norandkey MSSQLSvc/127.0.0.1:$sqlsim_port2@$realm
ktadd -k $dir/sqlsim.keytab -norandkey MSSQLSvc/localhost:$sqlsim_port3@$realm
ktadd -k $dir/sqlsim.keytab -norandkey MSSQLSvc/127.0.0.1:$sqlsim_port3@$realm
CMDS

# --more-ports: more listeners' ports, each with its two SPNs in the simulator's keytab.
extra_ports=()
if [ "$more_ports" -gt 0 ]; then
  taken=" $sqlsim_port $sqlsim_port2 $sqlsim_port3 "
  while [ "${#extra_ports[@]}" -lt "$more_ports" ]; do
    p=$(free_port)
    case "$taken" in *" $p "*) continue ;; esac
    taken+="$p "
    extra_ports+=("$p")
  done
  for p in "${extra_ports[@]}"; do
    for h in localhost 127.0.0.1; do
      echo "addprinc -randkey MSSQLSvc/$h:$p@$realm"
      echo "ktadd -k $dir/sqlsim.keytab -norandkey MSSQLSvc/$h:$p@$realm"
    done
  done | "$sbin/kadmin.local" -r "$realm" >/dev/null 2>"$dir/kadmin.err" ||
    { cat "$dir/kadmin.err" >&2; exit 1; }
fi
export SQLSIM_MORE_PORTS="${extra_ports[*]}"

# Starts the KDC on a free port; retried when another process took the port first.
kdc_pid=""
for attempt in 1 2 3 4 5; do
  kdc_port=$(free_port)
  # Not one of the ports kept for the simulator (nobody listens on those yet).
  while [ "$kdc_port" = "$sqlsim_port" ] || [ "$kdc_port" = "$sqlsim_port2" ] ||
        [ "$kdc_port" = "$sqlsim_port3" ] || [[ " ${extra_ports[*]} " == *" $kdc_port "* ]]; do
    kdc_port=$(free_port)
  done
  write_krb_conf "$kdc_port"
  "$sbin/krb5kdc" -n -r "$realm" -P "$dir/kdc.pid" >"$dir/kdc.out" 2>&1 &
  kdc_pid=$!
  pids+=("$kdc_pid")
  for _ in $(seq 200); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$kdc_port") 2>/dev/null; then break 2; fi
    kill -0 "$kdc_pid" 2>/dev/null || break
    sleep 0.005
  done
  kill "$kdc_pid" 2>/dev/null || true
  wait "$kdc_pid" 2>/dev/null || true
  pids=()
  kdc_pid=""
done
if [ -z "$kdc_pid" ]; then
  echo "krb_harness: the KDC did not start" >&2
  cat "$dir/kdc.out" "$dir/kdc.log" >&2 2>/dev/null || true
  exit 1
fi

# Stops the KDC and the simulator even when this script is killed outright.
( while kill -0 $$ 2>/dev/null; do sleep 0.5; done
  kill "$kdc_pid" 2>/dev/null; [ -f "$dir/serve.pid" ] && kill "$(cat "$dir/serve.pid")" 2>/dev/null
  rm -rf "$dir" ) >/dev/null 2>&1 </dev/null &
watchdog=$!

kinit -k -t "$dir/user.keytab" "user@$realm"

# ODBC: FreeTDS registered in a private odbcinst.ini, DSN "sqlsim" on the simulator.
tdsodbc=""
for f in /usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so /usr/lib/*/odbc/libtdsodbc.so \
         /usr/lib/odbc/libtdsodbc.so /usr/lib64/libtdsodbc.so; do
  if [ -f "$f" ]; then tdsodbc=$f; break; fi
done
if [ -z "$tdsodbc" ]; then echo "krb_harness: libtdsodbc.so (tdsodbc) not found" >&2; exit 1; fi
cat >"$dir/odbcinst.ini" <<CONF
[FreeTDS]
Description = FreeTDS
Driver = $tdsodbc
CONF
cat >"$dir/odbc.ini" <<CONF
[sqlsim]
Driver = FreeTDS
Server = localhost
Port = $sqlsim_port
TDS_Version = 7.4
Trusted_Connection = Yes
CONF
cat >"$dir/freetds.conf" <<CONF
[global]
    tds version = 7.4
    client charset = UTF-8
[sqlsim]
    host = localhost
    port = $sqlsim_port
    tds version = 7.4
CONF
# TLS: a private CA and a certificate for localhost that it signed (EC keys: quick to make).
tls_key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
tls_key "$dir/ca.key"
openssl req -x509 -new -key "$dir/ca.key" -subj "/CN=sqlsim test CA" -days 2 \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -out "$dir/ca.pem" 2>/dev/null
tls_key "$dir/server.key"
openssl req -new -key "$dir/server.key" -subj "/CN=localhost" -out "$dir/server.csr" 2>/dev/null
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
  >"$dir/server.ext"
openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" \
  -CAcreateserial -days 2 -extfile "$dir/server.ext" -out "$dir/server.pem" 2>/dev/null
export SQLSIM_TLS_CERT=$dir/server.pem SQLSIM_TLS_KEY=$dir/server.key SQLSIM_CA_KEY=$dir/ca.key
export ORVEL_CA_FILE=$dir/ca.pem

export ODBCSYSINI=$dir ODBCINI=$dir/odbc.ini FREETDSCONF=$dir/freetds.conf
export SQLSIM_PORT=$sqlsim_port SQLSIM_PORT2=$sqlsim_port2 SQLSIM_PORT3=$sqlsim_port3 SQLSIM_KEYTAB=$dir/sqlsim.keytab SQLSIM_DIR=$dir
export SQLSIM_DSN=sqlsim SQLSIM_TDSODBC=$tdsodbc

if [ -n "$serve_state" ]; then
  sqlsim=${SQLSIM_BIN:-$here/../../build/dev/sqlsim/serve/sqlsim}
  args=(serve --state "$serve_state" --port "$sqlsim_port" --keytab "$dir/sqlsim.keytab")
  if [ -n "$serve_dump" ]; then args+=(--dump "$serve_dump"); fi
  if [ -n "$serve_instance" ]; then args+=(--instance "$serve_instance"); fi
  if [ -n "$serve_counters" ]; then args+=(--counters "$serve_counters"); fi
  if [ -n "$serve_journal" ]; then args+=(--journal "$serve_journal"); fi
  if [ "$serve_tls" = yes ]; then
    args+=(--tls-cert "$SQLSIM_TLS_CERT" --tls-key "$SQLSIM_TLS_KEY")
  fi
  "$sqlsim" "${args[@]}" >"$dir/serve.out" 2>"$dir/serve.err" &
  serve_pid=$!
  pids+=("$serve_pid")
  echo "$serve_pid" >"$dir/serve.pid"
  for _ in $(seq 1000); do
    if grep -q '^listening on ' "$dir/serve.out" 2>/dev/null; then break; fi
    if ! kill -0 "$serve_pid" 2>/dev/null; then
      echo "krb_harness: sqlsim serve ended before listening" >&2
      cat "$dir/serve.err" >&2
      exit 1
    fi
    sleep 0.005
  done
  # The dump is written on SIGTERM; wait for it before the command's result is final.
  export SQLSIM_SERVE_PID=$serve_pid
fi

set +e
"$@"
status=$?
set -e
exit "$status"
