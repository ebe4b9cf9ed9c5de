#!/usr/bin/env bash
# Both displays on generated samples; argument: the build directory.
#
# Writes a synthetic raw file (64 TDCs in 4 crates, 30% of channels hit), opens
# otrview on it with examples/otr_demo.tcl, scans it and draws the first crate
# and one TDC. Both canvases are also written as PostScript into
# <build>/demo-output/. With a display the window stays open until closed;
# without one (or when run unattended, stdin not a terminal) the demo runs on a
# private Xvfb and closes by itself. KEP_DEMO_AUTOCLOSE=<seconds> closes it too.
#
# Then the RICH package is loaded into tclsh with examples/rich_demo.tcl, which
# writes its own sample configuration and data file, draws an event, the scan
# and the occupancy maps, and writes its pictures into <build>/demo-output/rich/.
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
out="$build/demo-output"
mkdir -p "$out"

otrview="$build/otr/otrview"
make_sample="$build/tools/make_sample"
for exe in "$otrview" "$make_sample"; do
    [ -x "$exe" ] || { echo "missing $exe: build first" >&2; exit 1; }
done

sample="$out/sample-otr.raw"
"$make_sample" "$sample" --events 500 --feds 64 --crates 4 --occupancy 30

export KEP_DEMO_OUTDIR="$out"
[ -t 0 ] || export KEP_DEMO_AUTOCLOSE="${KEP_DEMO_AUTOCLOSE:-3}"

xvfb_pid=""
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
    # No display: a private Xvfb (the one start-up the tests and build.sh use too).
    exec 3< <("$here/../tools/private-xvfb.sh")
    xvfb_pid=$!
    read -r -t 30 DISPLAY <&3 || { echo "could not start Xvfb" >&2; exit 1; }
    export DISPLAY
    export KEP_DEMO_AUTOCLOSE="${KEP_DEMO_AUTOCLOSE:-1}"
    echo "no display: running on a private Xvfb ($DISPLAY)"
fi

"$otrview" "$here/otr_demo.tcl" "$sample"
echo "demo output (PostScript of both canvases) in $out"

richview="$build/rich/librichview.so"
if [ -f "$richview" ]; then
    mkdir -p "$out/rich"
    tclsh8.6 "$here/rich_demo.tcl" "$richview" "$out/rich"
    echo "RICH demo output in $out/rich"
fi
