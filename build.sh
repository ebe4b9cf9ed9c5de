#!/usr/bin/env bash
# One entry point for a fresh Debian 12 machine:
#   ./build.sh demo   install what is missing, build, open the display on a generated sample
#   ./build.sh test   install what is missing, build (normal and sanitizer builds), run every test
#   ./build.sh bench  install what is missing, build in Release with the benchmarks, run them
set -euo pipefail
cd "$(dirname "$0")"
here=$(pwd)
jobs=$(nproc)

packages=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev
          bison tcl8.6-dev tk8.6-dev blt-dev xvfb xauth x11-utils libzmq3-dev libsqlite3-dev pkg-config libhdf5-dev)

install_missing() {
    local missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        local sudo=""
        [ "$(id -u)" -eq 0 ] || sudo="sudo"
        $sudo apt-get update
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
    fi
}

configure_and_build() {  # dir, extra cmake args...
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja "$@"
    cmake --build "$dir" -j "$jobs"
}

# The display benchmarks need an X display: a private Xvfb when there is none
# (the test programs and the demo start their own).
xvfb_pid=""
ensure_display() {
    if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
        exec 3< <("$here/tools/private-xvfb.sh")
        xvfb_pid=$!
        read -r -t 30 DISPLAY <&3 || { echo "could not start Xvfb" >&2; return 1; }
        export DISPLAY
    fi
}
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT

run_tests() {  # build dir, extra ctest args...
    local dir=$1; shift
    (cd "$dir" && ctest --output-on-failure -j "$jobs" "$@")
}

case "${1:-}" in
demo)
    install_missing
    configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    "$here/examples/run-demo.sh" "$here/build"
    ;;
test)
    install_missing
    # Warnings are errors here, so that none comes back. Each test program that
    # draws starts a private Xvfb of its own.
    configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DKEP_WERROR=ON
    run_tests build
    configure_and_build build-asan -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=ON -DKEP_SANITIZE=ON -DKEP_WERROR=ON
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests build-asan
    # Decoders of outside data run under libFuzzer for a fixed number of runs.
    cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
          -DCMAKE_CXX_COMPILER=clang++ -DBUILD_TESTING=ON -DKEP_SANITIZE=ON -DKEP_FUZZ=ON -DKEP_BENCH=OFF \
          -DKEP_WERROR=ON
    cmake --build build-fuzz -j "$jobs" --target kep_fuzzers
    run_tests build-fuzz -L fuzz
    ;;
bench)
    install_missing
    # The display packages' drawing rows need an X display.
    ensure_display
    configure_and_build build -DCMAKE_BUILD_TYPE=Release -DKEP_BENCH=ON
    export KEP_BENCH_SUMMARY="$here/build/bench-summary.tsv"
    rm -f "$KEP_BENCH_SUMMARY"
    for b in build/bench/bench_*; do [ -x "$b" ] && "$b"; done
    # One table: where each path stands against its anchor, and the aim it is held to.
    echo
    [ -f "$KEP_BENCH_SUMMARY" ] || exit 0
    awk -F'\t' '
        { n++; row[n,1]=$1; row[n,2]=$2; row[n,3]=$3 "x (" $4 " to " $5 ")"; row[n,4]=$6 ($7 != "" ? "; " $7 : "") }
        END {
            row[0,1]="path"; row[0,2]="anchor"; row[0,3]="median (min to max)"; row[0,4]="aim"
            for (i = 0; i <= n; i++) for (c = 1; c <= 3; c++) if (length(row[i,c]) > w[c]) w[c] = length(row[i,c])
            for (i = 0; i <= n; i++) printf "%-*s  %-*s  %-*s  %s\n", w[1], row[i,1], w[2], row[i,2], w[3], row[i,3], row[i,4]
        }' "$KEP_BENCH_SUMMARY"
    ;;
*)
    echo "usage: $0 demo|test|bench" >&2
    exit 2
    ;;
esac
