#!/usr/bin/env bash
# Runs nginx in the foreground as the balancer of a test, on loopback only:
#   deploy/nginx/start-test-balancer.sh DIR PORT SERVER [SERVER...]
# DIR is an empty folder for its configuration, logs and temporary files; PORT
# the loopback port it listens on; each SERVER is HOST:PORT of a qvr-appserver.
# The proxy settings are the deployment's own (qvr-proxy.conf). Stop it with
# SIGTERM (fast) or SIGQUIT (graceful). With QVR_BALANCER_TLS=DIR (a folder made
# by scripts/dev-ca) it is the deployment's TLS on both hops: HTTPS to the
# clients with DIR/server.pem, and HTTPS to the servers, their certificates
# verified against DIR/ca.pem under the name "localhost".
set -euo pipefail
[ $# -ge 3 ] || { echo "uso: $0 PASTA PORTA SERVIDOR [SERVIDOR...]" >&2; exit 2; }
DIR=$(cd "$1" && pwd)
PORT=$2
shift 2
HERE=$(cd "$(dirname "$0")" && pwd)
NGINX=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$NGINX" ] || { echo "nginx não instalado (scripts/install-deps.sh)" >&2; exit 1; }

UPSTREAMS=""
for s in "$@"; do
  case "$s" in
    127.*|localhost:*|\[::1\]:*) UPSTREAMS+="        server $s max_fails=3 fail_timeout=10s;"$'\n' ;;
    *) echo "servidor fora da máquina local recusado: $s" >&2; exit 2 ;;
  esac
done

LISTEN_TLS=""
PROXY_PASS="proxy_pass http://qvr_appserver;"
if [ -n "${QVR_BALANCER_TLS:-}" ]; then
  CA=$(cd "$QVR_BALANCER_TLS" && pwd)
  LISTEN_TLS=" ssl;
        ssl_certificate $CA/server.pem;
        ssl_certificate_key $CA/server.key;
        ssl_protocols TLSv1.2 TLSv1.3"
  # The deployment's upstream TLS, its CA and name pointed at the test's.
  sed -e "s|^proxy_ssl_trusted_certificate .*|proxy_ssl_trusted_certificate $CA/ca.pem;|" \
    -e "s|^proxy_ssl_name .*|proxy_ssl_name localhost;|" "$HERE/qvr-upstream-tls.conf" >"$DIR/upstream-tls.conf"
  PROXY_PASS="proxy_pass https://qvr_appserver;
            include $DIR/upstream-tls.conf;"
fi

mkdir -p "$DIR/logs" "$DIR/tmp"
cat >"$DIR/nginx.conf" <<CONF
worker_processes auto;
pid $DIR/nginx.pid;
error_log $DIR/logs/error.log warn;
events { worker_connections 1024; }
http {
    access_log $DIR/logs/access.log;
    client_body_temp_path $DIR/tmp/body;
    proxy_temp_path $DIR/tmp/proxy;
    fastcgi_temp_path $DIR/tmp/fastcgi;
    uwsgi_temp_path $DIR/tmp/uwsgi;
    scgi_temp_path $DIR/tmp/scgi;
    upstream qvr_appserver {
$UPSTREAMS        keepalive 256;
        keepalive_timeout 4s;
    }
    server {
        listen 127.0.0.1:$PORT$LISTEN_TLS;
        location / {
            $PROXY_PASS
            include $HERE/qvr-proxy.conf;
        }
    }
}
CONF
exec "$NGINX" -p "$DIR" -c "$DIR/nginx.conf" -g 'daemon off;'
