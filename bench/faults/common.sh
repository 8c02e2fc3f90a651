# Sourced by the fault scripts from the repository root: ports of their own (apart from bench/load's),
# the release build, the bench MariaDB and the server, clean-up on exit, and the verdict (figure and
# check lines come from bench/lib.sh).
#
#   faults_start NAME [section.key=value ...]   build, start the database and the server; sets work,
#                                               api, server_pid
#   app_connections                             connections the server holds (user "app" in PROCESSLIST)
#   server_fds                                  open file descriptors of the server
#   server_fd_limit                             the server's descriptor limits, as text
#   server_rss                                  resident size of the server in MiB
#   status_lua                                  path of a wrk script counting answers by status
#   wrk_latency FILE PERCENT                    that latency percentile (50, 75, 90, 99) in ms of a
#                                               wrk --latency report, "-" when it has none
#   wrk_status FILE STATUS                      answers with that status in a report of status.lua
#   wrk_other_statuses FILE "S1 S2"             answers with any other status
#   wait_line FILE WORD PID                     wait (at most 2 minutes) until FILE has a line starting
#                                               with WORD or process PID has ended
#   ratio A B                                   A / B with two decimals
#   faults_finish                               stop the server, print the verdict, exit non-zero on failure

db_port=${FAULTS_DB_PORT:-33461}
api_port=${FAULTS_API_PORT:-28461}
feed_port=${FAULTS_FEED_PORT:-28462}
api=http://127.0.0.1:$api_port
feed=http://127.0.0.1:$feed_port
helpers=()  # pids of background helpers to end on exit

. bench/lib.sh

faults_cleanup() {
  local pid
  for pid in "${helpers[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ -n "$server_pid" ]; then
    kill -KILL "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  bench_db_stop
}

faults_start() {
  local name=$1
  shift
  work=$bench_state/faults/$name
  rm -rf "$work"
  mkdir -p "$work"
  bench_build >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }
  bench_db_start "$db_port"
  trap faults_cleanup EXIT
  bench_config "$work/config.yml" "$api_port" "$feed_port" "$db_port" "$@"
  bench_server_start "$work/config.yml" "$work"
  echo "== $name (server pid $server_pid, $(server_fd_limit))"
}

app_connections() {
  bench_sql -N -e "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = 'app'"
}

server_fds() { ls "/proc/$server_pid/fd" | wc -l; }

server_rss() { awk '/VmRSS/ {printf "%d\n", $2 / 1024}' "/proc/$server_pid/status"; }

server_fd_limit() { awk '/Max open files/ {print "fd limit " $4 " soft, " $5 " hard"}' "/proc/$server_pid/limits"; }

# A wrk script that counts answers by status and 500s that carry the error envelope. With FAVORITE
# set to an access token, every request adds a favorite with a target of its own; with BODY set, every
# request is a POST of that JSON body.
status_lua() {
  cat >"$work/status.lua" <<'LUA'
local threads = {}
local token = os.getenv("FAVORITE")
local body = os.getenv("BODY")
function setup(thread) table.insert(threads, thread) ; thread:set("tid", #threads) end
function init(args) statuses = {} ; enveloped = 0 ; n = 0 end
if token then
  local headers = {["Authorization"] = "Bearer " .. token, ["Content-Type"] = "application/json"}
  function request()
    n = n + 1
    return wrk.format("POST", nil, headers, '{"target_type":"runway","target_uid":"t' .. tid .. '-' .. n .. '"}')
  end
elseif body then
  local request_text = wrk.format("POST", nil, {["Content-Type"] = "application/json"}, body)
  function request() return request_text end
end
function response(status, headers, body)
  statuses[status] = (statuses[status] or 0) + 1
  if status == 500 and body:sub(1, 10) == '{"error":"' then enveloped = enveloped + 1 end
end
function done(summary, latency, requests)
  local total, env = {}, 0
  for _, t in ipairs(threads) do
    for k, v in pairs(t:get("statuses")) do total[k] = (total[k] or 0) + v end
    env = env + t:get("enveloped")
  end
  for k, v in pairs(total) do io.write(string.format("status %d %d\n", k, v)) end
  io.write(string.format("enveloped500 %d\n", env))
end
LUA
  echo "$work/status.lua"
}

# Count of answers with the given status in a wrk report made with status.lua (0 when none).
wrk_status() { awk -v s="$2" '$1 == "status" && $2 == s {n = $3} END {print n + 0}' "$1"; }
wrk_other_statuses() {
  awk -v ok="$2" '$1 == "status" && index(" " ok " ", " " $2 " ") == 0 {n += $3} END {print n + 0}' "$1"
}

wait_line() {
  for _ in $(seq 1200); do
    grep -q "^$2" "$1" 2>/dev/null && return 0
    kill -0 "$3" 2>/dev/null || return 0
    sleep 0.1
  done
}

ratio() { python3 -c "import sys; print(f'{float(sys.argv[1]) / max(float(sys.argv[2]), 1e-9):.2f}')" "$1" "$2"; }

wrk_latency() {
  python3 - "$1" "$2" <<'PY'
import re, sys
m = re.search(rf"\s{sys.argv[2]}%\s+([\d.]+)(us|ms|s)\b", open(sys.argv[1]).read())
print(f"{float(m.group(1)) * {'us': 0.001, 'ms': 1.0, 's': 1000.0}[m.group(2)]:.2f}" if m else "-")
PY
}

faults_finish() {
  bench_server_stop
  check "server exits with status 0 on SIGTERM (got $server_status)" [ "$server_status" = 0 ]
  if ((failures)); then
    echo "== FAILED: $failures check(s)"
    exit 1
  fi
  echo "== passed"
}
