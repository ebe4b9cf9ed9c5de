#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses it as a client would:
# every installed header compiled alone as C99 and as C++11 to C++17, a C
# client built through pkg-config, the same client as C and as C++ built
# through find_package(kep), and the RICH package loaded with
# `package require Kep` in tclsh8.6.
#   install_test.sh <build dir> <source dir>
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/kep-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
client=$source/tests/daqlib/test_gpack_c.c

cmake --install "$build" --prefix "$prefix" >/dev/null

for f in bin/otrview lib/libkep.a include/kep/gpack.h include/kep/emg.h lib/tcltk/kep1.0/librichview.so lib/tcltk/kep1.0/pkgIndex.tcl; do
    [ -e "$prefix/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done

export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# shellcheck disable=SC2207
cflags=($(pkg-config --cflags kep))

echo "every installed header alone, as C99 and as C++11, 14, 17 and the default"
headers=("$prefix"/include/kep/*.h)
[ ${#headers[@]} -ge 8 ] || { echo "too few headers installed: ${headers[*]}" >&2; exit 1; }
for h in "${headers[@]}"; do
    name=$(basename "$h")
    for form in "\"$name\"" "<kep/$name>"; do
        printf '#include %s\nint kep_header_check;\n' "$form" >"$work/one.c"
        cp "$work/one.c" "$work/one.cpp"
        cc -std=c99 -pedantic-errors -Wall -Wextra -Werror "${cflags[@]}" -c "$work/one.c" -o "$work/one.o" ||
            { echo "$form does not compile as C99" >&2; exit 1; }
        for std in -std=c++11 -std=c++14 -std=c++17 ""; do
            # shellcheck disable=SC2086
            c++ $std -pedantic-errors -Wall -Wextra -Werror "${cflags[@]}" -c "$work/one.cpp" -o "$work/one.o" ||
                { echo "$form does not compile as C++ (${std:-default standard})" >&2; exit 1; }
        done
    done
done

echo "C client through pkg-config"
# shellcheck disable=SC2046
cc -std=c11 -o "$work/client_pc" "$client" $(pkg-config --cflags --libs kep)
(cd "$work" && ./client_pc)

echo "C and C++ clients through find_package(kep)"
cp "$client" "$work/client.cpp"
cmake -S "$source/tests/install/consumer" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
      -DKEP_CLIENT_SOURCE="$client" -DKEP_CXX_CLIENT_SOURCE="$work/client.cpp" >/dev/null
cmake --build "$work/consumer" >/dev/null
(cd "$work" && ./consumer/client && ./consumer/client_cxx)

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
