# SPDX-License-Identifier: MIT
# Sourced by the demo and the shell tests that run emulated boards in the
# background. Gives them $scratch, a folder removed at exit, and
# start_boardsim, whose emulators are stopped at exit first.

scratch=$(mktemp -d)
boardsim_pids=()
stop_boardsims() {
    local pid
    for pid in "${boardsim_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    boardsim_pids=()
}
trap 'stop_boardsims; rm -rf "$scratch"' EXIT

# start_boardsim BINARY LINK [OPTION...]: starts the emulator with its terminal
# linked at LINK and returns once the link is there; its first line of output
# (the terminal) goes to LINK.tty.
start_boardsim() {
    local binary=$1 link=$2
    shift 2
    "$binary" --link "$link" "$@" >"$link.tty" &
    boardsim_pids+=($!)
    local _
    for _ in $(seq 100); do
        [ -s "$link.tty" ] && return 0
        sleep 0.05
    done
    echo "boardsim did not start" >&2
    return 1
}
