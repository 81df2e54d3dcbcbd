#!/bin/bash
# Measures by hand what slow and churning subscribers cost an acquisition:
# the server on the simulator's built-in bench with waveforms on, two
# healthy velksub, the load of the scenario, a run of RUN_SECONDS (20).
#
#   tools/velkload/slow-subscribers.sh build none throttle:50 throttle8:50 churn:1 churn:20
#
# One line per scenario: the events the server read (its STAT lines), those
# each healthy subscriber got, how long the stop took, and the dispatcher's
# lines about clients that held the stream back or were dropped.
set -u
build="$(cd "$1" && pwd)"; shift
root="$(cd "$(dirname "$0")/../.." && pwd)"
bin="$build/bin"
run_seconds="${RUN_SECONDS:-20}"

# Waits until file has n lines matching pattern.
wait_line() {
  for _ in $(seq 1200); do
    [ "$(grep -c "$3" "$1" 2>/dev/null)" -ge 1 ] && [ "$(wc -l <"$1")" -ge "$2" ] && return 0
    sleep 0.1
  done
  return 1
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

scenario() {
  local name="$1" work pids=() commands dispatcher
  work="$(mktemp -d)"
  commands="$(free_port)"; dispatcher="$(free_port)"
  export DPPSERVER_LOGPATH="$work/logs/" DPPSERVER_XMLPATH="$root/data/server"
  export VELKDPPDIGITIZERDIR="$root/data/dppdigitizer"
  unset VELKSIM_BENCH
  (cd "$work" && exec "$bin/VELKDPPServer" "$commands" "$dispatcher" >"$work/server.out" 2>&1) &
  local server=$!
  for _ in $(seq 100); do grep -q '\*' "$work/server.out" 2>/dev/null && break; sleep 0.1; done
  # One controller session for the whole scenario: the server closes the
  # boards when its controller leaves.
  mkfifo "$work/ctl.in"
  "$bin/velkctl" --port "$commands" --reply-timeout 120000 - <"$work/ctl.in" >"$work/controller.out" 2>&1 &
  local controller=$!
  exec 7>"$work/ctl.in"
  printf '%s\n' "4 i16:0 i16:0 i32:0 i16:0 u32:0 text249:" "4 i16:0 i16:1 i32:0 i16:0 u32:0 text249:" \
    "12 i32:0 i32:1001 f64:1" "12 i32:1 i32:1001 f64:1" >&7
  wait_line "$work/controller.out" 4 '^12 '
  for h in 1 2; do
    "$bin/velksub" --port "$dispatcher" --count --end-of-run 24 --duration $((run_seconds + 60)) \
      >"$work/healthy$h.out" 2>&1 &
    pids+=($!)
  done
  sleep 1
  local load=()
  case "$name" in
    none) ;;
    throttle:*) load=(--throttle "${name#throttle:}") ;;
    throttle8:*) for _ in $(seq 7); do
                   "$bin/velkload" --port "$dispatcher" --throttle "${name#throttle8:}" \
                     --duration $((run_seconds + 60)) >>"$work/load.out" 2>&1 &
                 done
                 load=(--throttle "${name#throttle8:}") ;;
    churn:*) load=(--churn "${name#churn:}" --every-ms 300) ;;
  esac
  if [ ${#load[@]} -gt 0 ]; then
    "$bin/velkload" --port "$dispatcher" "${load[@]}" --duration $((run_seconds + 60)) \
      >>"$work/load.out" 2>&1 &
    sleep 1
  fi
  echo "9 i32:-1 u32:0 i8:1 i8:0" >&7
  wait_line "$work/controller.out" 5 '^9 '
  sleep "$run_seconds"
  local t0 t1
  t0=$(date +%s.%N)
  echo "10 i32:-1 u32:0" >&7
  wait_line "$work/controller.out" 6 '^10 '
  t1=$(date +%s.%N)
  wait "${pids[@]}"
  sleep 3 # a slow reader catches up and lets go
  local read healthy held dropped letgo boards
  read=$(grep -o 'totNevt:[0-9]*' "$work/server.out" | cut -d: -f2 | paste -sd+ | bc)
  healthy=$(grep -ho 'TOTAL packets=[0-9]* events=[0-9]*' "$work"/healthy*.out | sed 's/.*events=//' | paste -sd' ')
  held=$(grep -c 'holds the data stream back' "$work/VELKDPPServerLog.txt" 2>/dev/null)
  letgo=$(grep -c 'no longer holds' "$work/VELKDPPServerLog.txt" 2>/dev/null)
  dropped=$(grep -c 'took nothing of its full backlog' "$work/VELKDPPServerLog.txt" 2>/dev/null)
  boards=$(grep -ho 'held back [0-9.]* s' "$work/SRVBoardThreadLog.txt" 2>/dev/null | paste -sd,)
  printf '%-14s read=%s healthy=%s stop=%.1f s stop-answer=%s hold-warnings=%s let-go=%s dropped=%s boards: %s\n' \
    "$name" "${read:-?}" "$healthy" "$(echo "$t1 - $t0" | bc)" "$(grep "^10 " "$work/controller.out")" \
    "$held" "$letgo" "$dropped" "$boards"
  if [ -n "${KEEP:-}" ]; then echo "  kept: $work"; fi
  exec 7>&-
  wait "$controller" 2>/dev/null
  kill "$server" 2>/dev/null; wait "$server" 2>/dev/null
  left=$(jobs -p); [ -n "$left" ] && kill $left 2>/dev/null; wait 2>/dev/null
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}

for s in "$@"; do scenario "$s"; done
