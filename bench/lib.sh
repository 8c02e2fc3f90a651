# Shared steps of the load and fault runs, sourced from the repository root (never run alone):
# the release build, the bench MariaDB with the generated catalogue (.local/bench-mariadb, kept
# between runs), the server's configuration, starting and stopping the server, and wrk's figures.
#
#   bench_build                       release build of build-release/server
#   bench_db_start PORT               start the bench MariaDB on 127.0.0.1:PORT; generate the catalogue once
#   bench_db_stop
#   bench_sql ARGS...                 the mariadb client as root on the bench MariaDB
#   bench_config FILE API FEED DB [section.key=value ...]
#                                     write a server configuration; extra keys go into their sections
#                                     (a section of its own when the base configuration has none)
#   bench_server_start CONFIG DIR     start the server (stdout and stderr in DIR), wait until it answers;
#                                     sets server_pid. SERVER=path runs that binary (an earlier build's)
#                                     instead of build-release/server
#   bench_server_stop                 SIGTERM and wait; sets server_status to the exit status
#   bench_login API ACCOUNT           an access token of a generated user ("bench-password")
#   bench_first_id URL                the "id" of the first element of a list
#   bench_wrk_figures FILE            "req/s p99-ms non-2xx socket-errors" of a wrk --latency report
#   figure TEXT                       one figure line
#   check TEXT CONDITION...           "ok"/"FAILED" line; CONDITION is a command; counts failures

bench_state=.local/bench
bench_db_dir=.local/bench-mariadb
server_pid=
failures=0

bench_build() {
  ./scripts/deps
  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build-release -j2 --target server
}

bench_db_start() {
  mkdir -p "$bench_state"
  [ -s "$bench_state/db-password" ] ||
    python3 -c 'import secrets; print(secrets.token_hex(16))' >"$bench_state/db-password"
  MARIADB_APP_PASSWORD=$(<"$bench_state/db-password")
  export MARIADB_APP_PASSWORD
  ./scripts/mariadb start "$bench_db_dir" "$1"
  if ! bench_sql -N -e "SHOW DATABASES LIKE 'bench'" | grep -q bench; then
    echo "generating the benchmark catalogue (a few minutes, once)" >&2
    bench_sql -e "CREATE DATABASE bench CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci"
    for f in db/schema.sql db/indexes.sql bench/catalogue.sql; do
      [ -f "$f" ] && bench_sql bench <"$f"
    done
  fi
}

bench_db_stop() { ./scripts/mariadb stop "$bench_db_dir"; }

bench_sql() { ./scripts/mariadb sql "$bench_db_dir" "$@"; }

bench_config() {
  local file=$1 api=$2 feed=$3 db=$4
  shift 4
  declare -A extra=([server]="" [database]="" [jwt]="" [upload]="")
  local kv section others=""
  for kv in "$@"; do
    section=${kv%%.*}
    kv=${kv#*.}
    extra[$section]+="  ${kv%%=*}: ${kv#*=}"$'\n'
  done
  # Sections the base configuration does not have follow it.
  for section in "${!extra[@]}"; do
    case $section in server | database | jwt | upload) ;; *) others+="$section:"$'\n'"${extra[$section]}" ;; esac
  done
  # The metrics listener is off unless asked for (server.metrics_port=PORT).
  [[ ${extra[server]} == *"metrics_port:"* ]] || extra[server]+="  metrics_port: \"0\""$'\n'
  cat >"$file" <<YAML
server:
  port: "$api"
  ssg_port: "$feed"
  mode: release
  hashid_secret: "bench-hashid-secret"
${extra[server]}database:
  host: 127.0.0.1
  port: "$db"
  user: app
  password: "$MARIADB_APP_PASSWORD"
  name: bench
${extra[database]}jwt:
  secret: "bench-jwt-secret-of-at-least-32-bytes"
${extra[jwt]}upload:
  dir: $bench_state/uploads
${extra[upload]}$others
YAML
}

bench_server_start() {
  local config=$1 dir=$2 port
  port=$(sed -n 's/^  port: "\(.*\)"/\1/p' "$config" | head -1)
  if curl -s -o /dev/null "http://127.0.0.1:$port/"; then
    echo "port $port is already taken by another process" >&2
    return 1
  fi
  "${SERVER:-build-release/server}" -config "$config" >"$dir/server.stdout" 2>"$dir/server.stderr" &
  server_pid=$!
  for _ in $(seq 100); do
    kill -0 "$server_pid" 2>/dev/null || break
    curl -sf "http://127.0.0.1:$port/api/v1/health" >/dev/null && return 0
    sleep 0.1
  done
  echo "the server did not answer on port $port; see $dir/server.stderr" >&2
  return 1
}

bench_server_stop() {
  [ -n "$server_pid" ] || return 0
  server_status=0
  kill -TERM "$server_pid" 2>/dev/null || true
  wait "$server_pid" || server_status=$?
  server_pid=
}

bench_login() {
  curl -sf -X POST "$1/api/v1/auth/login" -d "{\"account\":\"$2\",\"password\":\"bench-password\"}" |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["access_token"])' 2>/dev/null || true
}

bench_first_id() {
  curl -sf "$1" | python3 -c 'import json,sys; d=json.load(sys.stdin)["data"]; print(d[0]["id"] if d else "")' \
    2>/dev/null || true
}

bench_wrk_figures() {
  python3 - "$1" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
rps = re.search(r"Requests/sec:\s+([\d.]+)", text)
p99 = re.search(r"\s99%\s+([\d.]+)(us|ms|s)\b", text)
errors = re.search(r"Non-2xx or 3xx responses: (\d+)", text)
sock = re.search(r"Socket errors: (.*)", text)
scale = {"us": 0.001, "ms": 1.0, "s": 1000.0}
print(rps.group(1) if rps else "0", f"{float(p99.group(1)) * scale[p99.group(2)]:.2f}" if p99 else "-",
      errors.group(1) if errors else "0", (sock.group(1).replace(" ", "") if sock else "-"))
PY
}

figure() { printf '  %s\n' "$*"; }

check() {
  local text=$1
  shift
  if "$@"; then
    printf '  ok      %s\n' "$text"
  else
    printf '  FAILED  %s\n' "$text"
    failures=$((failures + 1))
  fi
}
