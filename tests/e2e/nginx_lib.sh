# shellcheck shell=bash
# nginx on a free loopback port for the end-to-end tests, with its own configuration, logs and
# temporary paths under a folder of the test's. Source it.
#
#   nginx_start DIR SERVERS PROBE_PATH CA
#       Writes DIR/nginx.conf around the server blocks that the function SERVERS prints (it
#       reads the chosen port from $nginx_port), starts nginx and waits until
#       https://127.0.0.1:PORT/PROBE_PATH answers with a certificate from CA (a PEM file).
#       A port taken meanwhile makes nginx exit at once: then another port is tried. Sets
#       nginx_port and nginx_pid; returns 1, its configuration and logs shown, when nginx
#       does not start.
#   nginx_stop  stops the nginx that nginx_start started (call it from an EXIT trap).
#
# NGINX names another nginx binary than /usr/sbin/nginx.
nginx_binary="${NGINX:-/usr/sbin/nginx}"
nginx_pid=""
nginx_port=""

nginx_stop() {
  [ -n "$nginx_pid" ] || return 0
  kill -TERM "$nginx_pid" 2>/dev/null
  for _ in $(seq 50); do kill -0 "$nginx_pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$nginx_pid" 2>/dev/null
  wait "$nginx_pid" 2>/dev/null
  nginx_pid=""
}

nginx_try_port() {  # nginx_try_port DIR SERVERS PROBE_PATH CA
  # Names of their own: SERVERS sees the test's variables (bash scopes them dynamically).
  local nginx_dir="$1" nginx_servers="$2" nginx_probe="$3" nginx_ca="$4" user_line=""
  [ "$(id -u)" = 0 ] && user_line="user root root;"  # the workers must read the private tree
  {
    cat <<CONF
$user_line
daemon off;
master_process on;
worker_processes 1;
pid $nginx_dir/nginx.pid;
error_log $nginx_dir/error.log info;
events { worker_connections 64; }
http {
  access_log $nginx_dir/access.log;
  client_body_temp_path $nginx_dir/body;
  proxy_temp_path $nginx_dir/proxy;
  fastcgi_temp_path $nginx_dir/fastcgi;
  uwsgi_temp_path $nginx_dir/uwsgi;
  scgi_temp_path $nginx_dir/scgi;
  default_type application/octet-stream;
CONF
    "$nginx_servers"
    echo "}"
  } >"$nginx_dir/nginx.conf"
  "$nginx_binary" -p "$nginx_dir/" -e "$nginx_dir/error.log" -c "$nginx_dir/nginx.conf" >>"$nginx_dir/stdout.log" 2>&1 &
  nginx_pid=$!
  for _ in $(seq 100); do
    curl -s --cacert "$nginx_ca" -o /dev/null "https://127.0.0.1:$nginx_port/$nginx_probe" && return 0
    kill -0 "$nginx_pid" 2>/dev/null || break
    sleep 0.1
  done
  nginx_stop
  return 1
}

nginx_start() {  # nginx_start DIR SERVERS PROBE_PATH CA
  mkdir -p "$1"
  for _ in $(seq 10); do
    nginx_port=$((20000 + RANDOM % 40000))
    nginx_try_port "$@" && return 0
    grep -q "Address already in use" "$1/error.log" "$1/stdout.log" 2>/dev/null || break
  done
  echo "FAIL: nginx did not start"
  cat "$1/nginx.conf" "$1/error.log" "$1/stdout.log" 2>/dev/null
  return 1
}
