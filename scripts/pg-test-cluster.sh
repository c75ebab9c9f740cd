#!/usr/bin/env bash
# A throw-away PostgreSQL cluster for the tests, listening on 127.0.0.1 only.
#   scripts/pg-test-cluster.sh start DIR   creates the cluster in DIR, starts it on a
#                                          free port and prints its URL
#   scripts/pg-test-cluster.sh stop DIR    stops it and removes DIR
#   scripts/pg-test-cluster.sh halt DIR    stops its server and keeps DIR (a database gone away)
#   scripts/pg-test-cluster.sh resume DIR  starts it again on the same port
#   scripts/pg-test-cluster.sh start DIR --tls
#                                          the same, taking TCP connections over TLS only
#                                          (a certificate from scripts/dev-ca); the URL
#                                          then carries sslmode=verify-full and its CA
# QVR_PG_DURABLE=1 keeps PostgreSQL's durable commits (the benchmarks compare
# durable saves); otherwise the cluster trades them for speed.
# PostgreSQL will not run as root: under root the cluster belongs to the "postgres"
# system user (created by the Debian package), or to "qvrtest", created when needed.
# Trust authentication is enough for a cluster that only loopback reaches and that
# lives as long as one test run; never use it for real data.
set -euo pipefail

usage() { echo "uso: $0 start|stop|halt|resume DIR [--tls]" >&2; exit 2; }
[ $# -eq 2 ] || { [ $# -eq 3 ] && [ "$1" = start ] && [ "$3" = --tls ]; } || usage
ACTION=$1
DIR=$2
TLS=${3:-}

BIN=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n1 || true)
[ -n "$BIN" ] && [ -x "$BIN/initdb" ] || { echo "PostgreSQL não instalado (scripts/install-deps.sh)" >&2; exit 1; }

RUN=()
if [ "$(id -u)" -eq 0 ]; then
  OWNER=postgres
  if ! id -u "$OWNER" >/dev/null 2>&1; then
    OWNER=qvrtest
    id -u "$OWNER" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$OWNER"
  fi
  RUN=(runuser -u "$OWNER" --)
fi

case "$ACTION" in
start)
  mkdir -p "$DIR"
  DIR=$(cd "$DIR" && pwd)
  [ ${#RUN[@]} -eq 0 ] || chown "$OWNER" "$DIR"
  "${RUN[@]}" test -w "$DIR" ||
    { echo "$DIR não é acessível para o dono do cluster: use uma pasta de mktemp -d" >&2; exit 1; }
  "${RUN[@]}" "$BIN/initdb" -D "$DIR/data" -U qvr --auth=trust --no-locale -E UTF8 >"$DIR/initdb.log" 2>&1 ||
    { cat "$DIR/initdb.log" >&2; exit 1; }
  # Durability is of no use to a throw-away cluster of the tests; speed is.
  FAST="-c fsync=off -c synchronous_commit=off -c full_page_writes=off"
  [ "${QVR_PG_DURABLE:-}" = 1 ] && FAST=""
  QUERY=""
  if [ "$TLS" = --tls ]; then
    # TLS or nothing over TCP: hostssl lines only (the Unix socket stays for pg_ctl).
    "$(dirname "$0")/dev-ca" "$DIR/tls" >/dev/null
    [ ${#RUN[@]} -eq 0 ] || chown -R "$OWNER" "$DIR/tls"
    FAST="$FAST -c ssl=on -c ssl_cert_file=$DIR/tls/server.pem -c ssl_key_file=$DIR/tls/server.key"
    printf 'local all all trust\nhostssl all all 127.0.0.1/32 trust\n' >"$DIR/data/pg_hba.conf"
    QUERY="?sslmode=verify-full&sslrootcert=$DIR/tls/ca.pem"
  fi
  echo "$FAST" >"$DIR/options"
  for _ in 1 2 3 4 5; do
    PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    if "${RUN[@]}" "$BIN/pg_ctl" -D "$DIR/data" -l "$DIR/server.log" -w -t 60 start \
        -o "-c listen_addresses=127.0.0.1 -p $PORT -k $DIR -c max_connections=300 $FAST" >/dev/null; then
      "${RUN[@]}" "$BIN/createdb" -h 127.0.0.1 -p "$PORT" -U qvr qvr
      echo "$PORT" >"$DIR/port"
      echo "postgresql://qvr@127.0.0.1:$PORT/qvr$QUERY"
      exit 0
    fi
  done
  cat "$DIR/server.log" >&2
  exit 1
  ;;
halt)
  "${RUN[@]}" "$BIN/pg_ctl" -D "$DIR/data" -m fast -w stop >/dev/null
  ;;
resume)
  FAST=$(cat "$DIR/options")
  "${RUN[@]}" "$BIN/pg_ctl" -D "$DIR/data" -l "$DIR/server.log" -w -t 60 start \
    -o "-c listen_addresses=127.0.0.1 -p $(cat "$DIR/port") -k $DIR -c max_connections=300 $FAST" >/dev/null
  ;;
stop)
  [ -d "$DIR/data" ] || exit 0
  "${RUN[@]}" "$BIN/pg_ctl" -D "$DIR/data" -m fast -w stop >/dev/null 2>&1 || true
  rm -rf "$DIR"
  ;;
*) usage ;;
esac
