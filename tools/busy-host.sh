#!/usr/bin/env bash
# Runs a command on a busy host, to check that tests hold when every core is
# taken: N CPU-bound `yes > /dev/null` and M loops that start short processes
# one after another (as a parallel build does) run beside it. Ends the load
# whatever way the command ends and exits with the command's status.
#
#   tools/busy-host.sh [-n N] [-m M] command [args...]
#   (defaults: N = 1.5 x the cores, M = the cores)
#
# Run it with `nice -n 10` on a shared machine: the load then keeps the
# command's own host busy without starving the other users.
set -uo pipefail

cores=$(nproc)
spinners=$(( cores * 3 / 2 ))
starters=$cores
while getopts "n:m:" opt; do
    case $opt in
    n) spinners=$OPTARG ;;
    m) starters=$OPTARG ;;
    *) echo "usage: $0 [-n N] [-m M] command [args...]" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
[ $# -gt 0 ] || { echo "usage: $0 [-n N] [-m M] command [args...]" >&2; exit 2; }

load=()
# shellcheck disable=SC2317  # run by the trap
stop_load() {
    [ ${#load[@]} -gt 0 ] || return 0
    kill "${load[@]}" 2>/dev/null
    wait "${load[@]}" 2>/dev/null
    load=()
}
trap stop_load EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

for _ in $(seq "$spinners"); do
    yes >/dev/null &
    load+=($!)
done
# A subshell that ends on SIGTERM between two of its children; a child as
# short as /bin/true needs no killing.
for _ in $(seq "$starters"); do
    (trap 'exit 0' TERM; while :; do /bin/true; done) &
    load+=($!)
done

"$@"
status=$?
exit "$status"
