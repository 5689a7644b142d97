# Checks of an installed tree, shared by installedtree.sh and packages.sh.
# Sourced; every check ends the script with a message on the first fault.

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Runs a program of the tree with a bound on its time, so that a hang fails the test.
run_bounded() {
    timeout --kill-after=5 120 "$@"
}

elf_files() {
    local root=$1 file
    while IFS= read -r -d '' file; do
        [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] && printf '%s\n' "$file"
    done < <(find "$root" -type f -print0)
}

search_paths() {
    readelf -d "$1" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]$/\2/p' | tr ':' '\n'
}

# The plugin has no library search path (the host's libraries are in the
# process before it), and every other file's paths lead from its own folder
# to a folder inside the tree.
check_search_paths() {
    local root=$1 plugin=$2 file entry folder
    [ -z "$(search_paths "$plugin")" ] || fail "$plugin has a library search path: $(search_paths "$plugin")"
    while IFS= read -r file; do
        while IFS= read -r entry; do
            case "$entry" in
                '$ORIGIN'*) ;;
                *) fail "$file has a library search path that is not relative to it: $entry" ;;
            esac
            folder=$(realpath -m "$(dirname "$file")${entry#\$ORIGIN}")
            case "$folder/" in
                "$root"/*) [ -d "$folder" ] || fail "$file searches $entry, which is no folder of the tree" ;;
                *) fail "$file searches $entry, outside the tree" ;;
            esac
        done < <(search_paths "$file")
    done < <(elf_files "$root")
}

# Qt's string literals are UTF-16, so a path is looked for in both encodings.
check_no_build_paths() {
    local root=$1 source=$2 build=$3 found
    found=$(python3 - "$root" "$source" "$build" <<'PYTHON'
import os, sys
root, folders = sys.argv[1], sys.argv[2:]
needles = [folder.encode(encoding) for folder in folders for encoding in ("utf-8", "utf-16-le")]
for folder, _, files in os.walk(root):
    for name in files:
        path = os.path.join(folder, name)
        if os.path.isfile(path) and not os.path.islink(path):
            with open(path, "rb") as content:
                data = content.read()
            if any(needle in data for needle in needles):
                print(path)
PYTHON
)
    [ -z "$found" ] || fail "files that name the source or build folder: $found"
}

check_version() {
    local version
    version=$(run_bounded "$1" --version) || fail "kestro-pos --version failed"
    [ "$version" = "kestro-pos $EXPECTED_VERSION" ] || fail "kestro-pos --version said: $version"
}

check_sample_mode() {
    [ "$(stat -c %a "$1")" = 600 ] || fail "$1 is not readable and writable by its owner only"
}

# `info` loads the plugin that kestro-pos finds by itself and reads the sample
# configuration as the plugin's own.
check_info() {
    local program=$1 plugin=$2 sample=$3 work=$4
    local config=$work/config/tillora/cash/paysystems/dedurur
    mkdir -p "$config"
    cp -p "$sample" "$config/dedurur.conf"
    KESTRO_CONFIG_ROOT=$work/config run_bounded "$program" --json info > "$work/info.json" 2> "$work/info.log" \
        || fail "kestro-pos info failed: $(cat "$work/info.log")"
    python3 - "$work/info.json" "$plugin" <<'PYTHON' || fail "kestro-pos info: $(cat "$work/info.json")"
import json, sys
answer = json.load(open(sys.argv[1]))
assert answer["plugin"]["file"] == sys.argv[2], answer["plugin"]
assert answer["configuration"]["values"]["clientId"] == "<client id>", answer["configuration"]
PYTHON
}
