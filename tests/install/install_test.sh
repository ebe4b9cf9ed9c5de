#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses it as a client would:
# a C client built through pkg-config and through find_package(kep), and the
# RICH package loaded with `package require Kep` in tclsh8.6.
#   install_test.sh <build dir> <source dir>
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/kep-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
client=$source/tests/daqlib/test_gpack_c.c

cmake --install "$build" --prefix "$prefix" >/dev/null

for f in bin/otrview lib/libkep.a include/kep/gpack.h lib/tcltk/kep1.0/librichview.so lib/tcltk/kep1.0/pkgIndex.tcl; do
    [ -e "$prefix/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done

echo "C client through pkg-config"
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# shellcheck disable=SC2046
cc -std=c11 -o "$work/client_pc" "$client" $(pkg-config --cflags --libs kep)
(cd "$work" && ./client_pc)

echo "C client through find_package(kep)"
cmake -S "$source/tests/install/consumer" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
      -DKEP_CLIENT_SOURCE="$client" >/dev/null
cmake --build "$work/consumer" >/dev/null
(cd "$work" && ./consumer/client)

echo "package require Kep"
got=$(printf '%s\n' "lappend auto_path [list $prefix/lib/tcltk]" \
      'puts [package require Kep]' \
      'foreach c {evinit evopen evplot evscan kepump evpmtinit} { if {[info commands $c] eq ""} { puts "missing $c" } }' |
      tclsh8.6)
# The package greets on load; then the version, and no command missing.
if ! grep -qx '1.0' <<<"$got" || grep -q '^missing' <<<"$got"; then
    echo "package require Kep gave: $got" >&2
    exit 1
fi
echo "installed package works"
