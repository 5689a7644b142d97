#!/usr/bin/env bash
# Runs every C++ test program of the CTest suite under valgrind's memcheck and
# reports the definite leaks and memory errors whose stacks pass through the
# project's own code. Far too slow for CI: run it on demand.
#
#   scripts/memcheck.sh [BUILD_DIR] [CTEST_NAME_REGEX]
#
# BUILD_DIR (default build-memcheck) is configured as a normal RelWithDebInfo
# build and built in full; the valgrind logs land in BUILD_DIR/memcheck/. The
# programs run as CTest would run them (working directory and environment),
# several at a time. Test programs that bound time or resident memory may fail
# under valgrind's slowdown and its delayed reuse of freed blocks; their verdict
# is shown beside the leaks but does not decide the outcome. Child processes (the bank sandbox, openssl, kestro-pos) run outside
# valgrind. Exit status 1 means a definite leak or memory error in the
# project's code.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-memcheck}
filter=${2:-}

bash scripts/install-deps.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRO_SANITIZE=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

mkdir -p "$build/memcheck"
(cd "$build" && ctest --show-only=json-v1) >"$build/memcheck/tests.json"

exec python3 - "$PWD" "$build" "$filter" <<'EOF'
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

source = os.path.realpath(sys.argv[1])
build = os.path.realpath(sys.argv[2])
pattern = re.compile(sys.argv[3]) if sys.argv[3] else None
logs = os.path.join(build, "memcheck")
suppressions = os.path.join(source, "tests", "memory", "valgrind.supp")
# Generous: valgrind runs programs twenty to fifty times slower.
program_timeout = 3600


def is_elf(path):
    try:
        with open(path, "rb") as program:
            return program.read(4) == b"\x7fELF"
    except OSError:
        return False


def properties(test):
    return {item["name"]: item["value"] for item in test.get("properties", [])}


def programs():
    with open(os.path.join(logs, "tests.json")) as listing:
        tests = json.load(listing)["tests"]
    for test in tests:
        command = test.get("command") or []
        if not command or not is_elf(command[0]):
            continue
        if pattern and not pattern.search(test["name"]):
            continue
        yield test["name"], command, properties(test)


def run(name, command, props):
    environment = dict(os.environ)
    for assignment in props.get("ENVIRONMENT", []):
        key, _, value = assignment.partition("=")
        environment[key] = value
    # QtTest's watchdog would end a slowed test function after five minutes.
    environment["QTEST_FUNCTION_TIMEOUT"] = str(program_timeout * 1000)
    # Code that PCRE2 compiles for QRegularExpression at run time reads as uninitialised to valgrind.
    environment["QT_ENABLE_REGEXP_JIT"] = "0"
    xml_file = os.path.join(logs, name + ".xml")
    valgrind = ["valgrind", "--tool=memcheck", "--leak-check=full",
                "--show-leak-kinds=definite", "--errors-for-leak-kinds=definite",
                "--num-callers=40", "--child-silent-after-fork=yes",
                "--xml=yes", "--xml-file=" + xml_file]
    if os.path.exists(suppressions):
        valgrind.append("--suppressions=" + suppressions)
    with open(os.path.join(logs, name + ".log"), "wb") as output:
        try:
            status = subprocess.run(valgrind + command, cwd=props.get("WORKING_DIRECTORY", build),
                                    env=environment, stdin=subprocess.DEVNULL, stdout=output,
                                    stderr=subprocess.STDOUT, timeout=program_timeout).returncode
        except subprocess.TimeoutExpired:
            status = "timeout"
    return name, status, xml_file


def own(frame):
    folder = frame.findtext("dir") or ""
    return folder.startswith(source + os.sep) or folder == source or folder.startswith(build + os.sep)


def describe(frame):
    where = frame.findtext("file")
    if where:
        folder = frame.findtext("dir") or ""
        path = os.path.relpath(os.path.join(folder, where), source)
        where = "%s:%s" % (path, frame.findtext("line"))
    else:
        where = frame.findtext("obj") or "?"
    return "%s (%s)" % (frame.findtext("fn") or "?", where)


def findings(xml_file):
    """(kind, bytes, stack lines) of each error whose stack holds a frame of the project's code."""
    try:
        root = ElementTree.parse(xml_file).getroot()
    except (OSError, ElementTree.ParseError):
        return None, []
    errors = root.findall("error")
    own_errors = []
    for error in errors:
        frames = error.find("stack").findall("frame") if error.find("stack") is not None else []
        if not any(own(frame) for frame in frames):
            continue
        leaked = error.find("xwhat/leakedbytes")
        size = int(leaked.text) if leaked is not None else 0
        own_errors.append((error.findtext("kind"), size, [describe(frame) for frame in frames]))
    return len(errors), own_errors


def main():
    selected = list(programs())
    jobs = max(1, (os.cpu_count() or 2) // 2)
    print("memcheck: %d test programs, %d at a time; logs in %s" % (len(selected), jobs, logs), flush=True)
    results = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for name, status, xml_file in pool.map(lambda test: run(*test), selected):
            total, own_errors = findings(xml_file)
            results.append((name, status, total, own_errors))
            print("  %-32s test %-8s errors %-5s in project code %d (%d bytes)"
                  % (name, "passed" if status == 0 else "failed(%s)" % status,
                     "?" if total is None else total, len(own_errors),
                     sum(size for _, size, _ in own_errors)), flush=True)

    reported = False
    for name, _, _, own_errors in results:
        for kind, size, stack in own_errors:
            reported = True
            print("\n%s: %s%s" % (name, kind, " of %d bytes" % size if size else ""))
            for line in stack:
                print("    " + line)
    unreadable = [name for name, _, total, _ in results if total is None]
    print("\nmemcheck: %d programs, %d with errors in project code, %d definite-leak bytes in project code"
          % (len(results), sum(1 for result in results if result[3]),
             sum(size for result in results for _, size, _ in result[3])))
    if unreadable:
        print("memcheck: no valgrind report from " + ", ".join(unreadable))
    return 1 if reported or unreadable else 0


sys.exit(main())
EOF
