#!/usr/bin/env bash
# Builds the Debian packages of the build tree, has lintian judge them, unpacks
# them into a temporary root without root rights, and runs kestro-pos from
# there: --version, info with the unpacked plugin and the sample configuration, and
# the demo against the unpacked bank sandbox. No unpacked file may name the
# source or build folder. The plugin's package must not ask for a newer glibc than
# BASELINE_GLIBC (the binary check's) or another Qt than 5.12.
#
# packages.sh CPACK BUILD_DIR SOURCE_DIR BINDIR PLUGIN_DIR DATADIR
# (the last three as below the prefix)
set -euo pipefail
cpack=$1 build=$2 source=$3 bindir=$4 plugindir=$5 datadir=$6
. "$(dirname "$0")/treechecks.sh"

for tool in dpkg-deb lintian; do
    command -v "$tool" > /dev/null || fail "$tool is missing: bash scripts/install-deps.sh installs it"
done

# The plugin's package asks for nothing newer than the oldest system the plugin
# runs on: glibc no newer than BASELINE_GLIBC, the binary check's, and Qt 5.12.
check_plugin_depends() {
    local package=$1 depends declared baseline=$BASELINE_GLIBC
    depends=$(dpkg-deb -f "$package" Depends)
    declared=$(printf '%s\n' "$depends" | sed -n 's/.*libc6 (>= \([^)]*\)).*/\1/p')
    [ -n "$declared" ] || fail "the plugin's package declares no libc6 version: $depends"
    dpkg --compare-versions "$declared" le "$baseline" \
        || fail "the plugin's package asks for libc6 $declared, newer than the baseline glibc $baseline: $depends"
    case ", $depends," in
        *", libqt5core5a (>= 5.12),"*) ;;
        *) fail "the plugin's package does not ask for libqt5core5a (>= 5.12) alone: $depends" ;;
    esac
    [ "$(printf '%s\n' "$depends" | grep -o 'libqt5core5a' | wc -l)" = 1 ] \
        || fail "the plugin's package names libqt5core5a more than once: $depends"
}

work=$(realpath "$(mktemp -d)")
trap 'rm -rf "$work"' EXIT

"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work/packages" > "$work/cpack.log" 2>&1 \
    || fail "cpack failed: $(cat "$work/cpack.log")"
lintian --fail-on error,warning "$work"/packages/*.deb 2> /dev/null || fail "lintian found faults in the packages"
for package in "$work"/packages/*.deb; do
    dpkg -x "$package" "$work/root"
done
check_plugin_depends "$work"/packages/kestro-platiqr-plugin_*.deb

prefix=$work/root/usr
program=$prefix/$bindir/kestro-pos
plugin=$prefix/$plugindir/libdedurur.so
sample=$prefix/$datadir/kestro-platiqr-plugin/dedurur.conf
check_search_paths "$work/root" "$plugin"
check_no_build_paths "$work/root" "$source" "$build"
check_sample_mode "$sample"
check_version "$program"
check_info "$program" "$plugin" "$sample" "$work"
# The demo's temporary folder stays inside the work folder.
TMPDIR=$work run_bounded "$program" demo > "$work/demo.log" 2>&1 || fail "kestro-pos demo failed: $(cat "$work/demo.log")"
