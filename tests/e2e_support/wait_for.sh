# Sourced by the end-to-end scripts. The sourcing script defines fail MESSAGE (which exits).
#   wait_for WHAT COMMAND...   runs COMMAND every 0.1 s until it succeeds, for at most
#                              $wait_for_seconds (default 120) of real time, however long each
#                              try takes; a watchdog only: each step takes seconds, a loaded machine
#                              may need more, a hang never ends. While $watch_pid is set, that
#                              process ending first fails with "$watch_name ended before WHAT".
wait_for() {
  local what=$1 end=$((SECONDS + ${wait_for_seconds:-120}))
  shift
  while [ "$SECONDS" -le "$end" ]; do
    "$@" && return 0
    if [ -n "${watch_pid:-}" ]; then
      kill -0 "$watch_pid" 2>/dev/null || fail "${watch_name:-the program} ended before $what"
    fi
    sleep 0.1
  done
  fail "no $what"
}
