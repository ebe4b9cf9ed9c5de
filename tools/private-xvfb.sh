#!/usr/bin/env bash
# Starts a private Xvfb for the display tests, the demo and build.sh; prints its
# display (":N") on standard output once a client can connect, then stays until
# it is sent SIGTERM, SIGINT or SIGHUP (or Xvfb ends), and stops Xvfb with it.
#
# Xvfb picks the display number itself (-displayfd): it takes the first number
# whose sockets it can bind, so two of them started at the same moment never
# share one. Picking a number here, by looking for lock files, races every
# other server started at the same moment.
#
#   exec 3< <(tools/private-xvfb.sh); xvfb=$!; read -r DISPLAY <&3
#   ... ; kill "$xvfb"
set -uo pipefail

fifo_dir=$(mktemp -d "${TMPDIR:-/tmp}/kep-xvfb-XXXXXX") || exit 1
mkfifo "$fifo_dir/n" || exit 1
xvfb=""
stop() {
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    rm -rf "$fifo_dir"
}
trap 'stop; exit 0' TERM INT HUP
trap stop EXIT

# -noreset: the server keeps its state when its last client leaves, so that a
# client arriving right then is never turned away while it resets.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$fifo_dir/n" >/dev/null 2>&1 &
xvfb=$!
# The waits are long: on a host whose cores are all busy, Xvfb may take a
# while to start. An Xvfb that fails closes the pipe and ends the wait at once.
patience=120
read -r -t "$patience" n <"$fifo_dir/n" || { echo "private-xvfb: Xvfb did not start" >&2; exit 1; }
rm -rf "$fifo_dir"

# Xvfb writes its number once it listens; a client must be able to connect.
until [ -S "/tmp/.X11-unix/X$n" ] || [ "$SECONDS" -ge "$patience" ] || ! kill -0 "$xvfb" 2>/dev/null; do
    sleep 0.05
done
[ -S "/tmp/.X11-unix/X$n" ] || { echo "private-xvfb: no socket for :$n" >&2; exit 1; }
echo ":$n"
wait "$xvfb"
