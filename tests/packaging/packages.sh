#!/usr/bin/env bash
# Builds the Debian packages of the build tree, has lintian judge them, unpacks
# them into a temporary root without root rights, and runs kestro-pos from
# there: --version, info with the unpacked plugin and the sample configuration, and
# the demo against the unpacked bank sandbox. No unpacked file may name the
# source or build folder.
#
# packages.sh CPACK BUILD_DIR SOURCE_DIR BINDIR PLUGIN_DIR DATADIR
# (the last three as below the prefix)
set -euo pipefail
cpack=$1 build=$2 source=$3 bindir=$4 plugindir=$5 datadir=$6
. "$(dirname "$0")/treechecks.sh"

for tool in dpkg-deb lintian; do
    command -v "$tool" > /dev/null || fail "$tool is missing: bash scripts/install-deps.sh installs it"
done

work=$(realpath "$(mktemp -d)")
trap 'rm -rf "$work"' EXIT

"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work/packages" > "$work/cpack.log" 2>&1 \
    || fail "cpack failed: $(cat "$work/cpack.log")"
lintian --fail-on error,warning "$work"/packages/*.deb 2> /dev/null || fail "lintian found faults in the packages"
for package in "$work"/packages/*.deb; do
    dpkg -x "$package" "$work/root"
done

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
