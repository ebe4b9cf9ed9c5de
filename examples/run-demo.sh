#!/usr/bin/env bash
# The main job on a generated sample; argument: the build directory.
set -euo pipefail
build=$1
if [ -x "$build/tools/codec_demo" ]; then
    "$build/tools/codec_demo"
else
    echo "nothing to show yet: the event library is still being built"
fi
