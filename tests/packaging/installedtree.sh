#!/usr/bin/env bash
# Installs the build tree into a temporary prefix, moves the installed tree
# elsewhere and checks that it runs from there alone: library search paths
# relative to each file, no file naming the source or build folder, and
# kestro-pos finding its plugin by itself.
#
# installedtree.sh CMAKE BUILD_DIR SOURCE_DIR BINDIR PLUGIN_DIR DATADIR
# (the last three as below the prefix); SANITIZER_BUILD=1 in the environment
# for a sanitizer build.
set -euo pipefail
cmake=$1 build=$2 source=$3 bindir=$4 plugindir=$5 datadir=$6
. "$(dirname "$0")/treechecks.sh"

work=$(realpath "$(mktemp -d)")
trap 'rm -rf "$work"' EXIT

# Stripped, as a package is: unstripped files keep debugging information that names the sources.
"$cmake" --install "$build" --prefix "$work/installed" --strip > "$work/install.log" \
    || fail "cmake --install failed: $(cat "$work/install.log")"
root="$work/moved tree"
mv "$work/installed" "$root"

plugin=$root/$plugindir/libdedurur.so
sample=$root/$datadir/kestro-platiqr-plugin/dedurur.conf
check_search_paths "$root" "$plugin"
# A sanitizer build's files keep their source names for the sanitizers' reports.
[ "${SANITIZER_BUILD:-0}" = 1 ] || check_no_build_paths "$root" "$source" "$build"
check_sample_mode "$sample"
check_version "$root/$bindir/kestro-pos"
check_info "$root/$bindir/kestro-pos" "$plugin" "$sample" "$work"
