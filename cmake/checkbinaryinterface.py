#!/usr/bin/env python3
"""Checks the dynamic interface of one built ELF library, as the host's loader will see it.

    checkbinaryinterface.py LIBRARY --qt-symbols FILE... [--oldest-qt 5.12]
                            [--baseline VERSION... [--link-map FILE]]
                            [--exports FILE] [--defines NAME...]
                            [--host-library LIB... --host-imports FILE]

--qt-symbols names Debian's symbols files of the Qt libraries (dpkg keeps them as
/var/lib/dpkg/info/libqt5core5a:ARCH.symbols and so on). Each line gives an exported
symbol with its version node and the first upstream version that has it; every Qt
symbol and symbol version that LIBRARY needs must be there, no newer than --oldest-qt.

--baseline names the newest version of each family of the C and C++ runtimes that
LIBRARY may need (GLIBC_2.27 GLIBCXX_3.4.25 CXXABI_1.3.11: those of the oldest system
a till runs): every symbol version of those families that it imports must be no newer.
--link-map names the map that the linker wrote with --cref for LIBRARY; a fault then
names the object files that refer to the symbol.

--exports names a file listing, demangled, exactly what LIBRARY may export.
--defines names symbols (demangled) that LIBRARY must define itself and not import.
--host-imports names a file of the symbols (demangled) that LIBRARY may take from
the --host-library files; a line ending in "*" allows every name with that prefix.
In both files a "#" starts a comment.

Each check is one function taking the Library; a new check is one more function and
one more option. Prints every fault, demangled, and exits 1 when there is any.
"""

import argparse
import re
import subprocess
import sys


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def demangle(names):
    names = list(names)
    if not names:
        return {}
    output = subprocess.run(['c++filt'], input='\n'.join(names) + '\n', check=True,
                            capture_output=True, text=True).stdout
    return dict(zip(names, output.splitlines()))


class Symbol:
    def __init__(self, name, version, version_index, defined):
        self.name = name
        self.version = version
        self.version_index = version_index
        self.defined = defined


SYMBOL_LINE = re.compile(r'^\s*\d+:\s+[0-9a-f]+\s+\d+\s+(\w+)\s+(\w+)\s+(\w+)\s+(\w+)\s+(\S+)(?:\s+\((\d+)\))?')


def read_symbols(path, table):
    """The symbols of one table ('--dyn-syms' or '--syms') of an ELF file."""
    symbols = []
    for line in run('readelf', '-W', table, path).splitlines():
        match = SYMBOL_LINE.match(line)
        if not match:
            continue
        _, bind, _, section, name, index = match.groups()
        if bind == 'LOCAL' and section == 'UND':
            continue
        plain, _, version = name.replace('@@', '@').partition('@')
        symbols.append(Symbol(plain, version, int(index) if index else None, section != 'UND'))
    return symbols


def read_version_needs(path):
    """Version index to (file, version name), from the library's version needs."""
    needs = {}
    current_file = None
    for line in run('readelf', '-W', '-V', path).splitlines():
        file_match = re.search(r'File: (\S+)', line)
        if file_match:
            current_file = file_match.group(1)
            continue
        need_match = re.search(r'Name: (\S+)\s+Flags: \S+\s+Version: (\d+)', line)
        if need_match and current_file:
            needs[int(need_match.group(2))] = (current_file, need_match.group(1))
    return needs


class Library:
    def __init__(self, path):
        self.path = path
        self.dynamic = read_symbols(path, '--dyn-syms')
        self.needs = read_version_needs(path)

    def imports(self):
        return [s for s in self.dynamic if not s.defined and s.name]

    def exports(self):
        # The version definitions appear as absolute symbols named after themselves.
        return [s for s in self.dynamic if s.defined and s.name and s.name != s.version]

    def all_defined_names(self):
        return {s.name for s in read_symbols(self.path, '--syms') if s.defined}


def read_list(path):
    entries = []
    with open(path, encoding='utf-8') as listing:
        for line in listing:
            entry = line.split('#', 1)[0].strip()
            if entry:
                entries.append(entry)
    return entries


def read_qt_symbols(paths):
    """Library file name to {"symbol@version": first upstream version}."""
    libraries = {}
    for path in paths:
        try:
            symbols = open(path, encoding='utf-8')
        except OSError as error:
            sys.exit('cannot read %s (%s): the Qt library packages of Debian install it' % (path, error.strerror))
        with symbols:
            header = symbols.readline().split()
            versions = libraries.setdefault(header[0], {})
            for line in symbols:
                if line.startswith(' '):
                    fields = line.split()
                    versions[fields[0]] = fields[1]
    return libraries


def upstream_version(text):
    """(major, minor) of a Debian upstream version such as 5.14.1 or 5.6.0~beta."""
    numbers = re.findall(r'\d+', text.split('~', 1)[0])
    return tuple(int(n) for n in (numbers + ['0', '0'])[:2])


def check_qt_versions(library, qt_symbols, oldest):
    faults = []
    for file_name, version in sorted(set(library.needs.values())):
        known = qt_symbols.get(file_name)
        if known is None:
            continue
        first = known.get('%s@%s' % (version, version))
        if first is None or upstream_version(first) > oldest:
            faults.append('needs version %s of %s, which Qt %d.%d does not have (first in %s)'
                          % (version, file_name, *oldest, first or 'no release'))
    qt_imports = []
    for symbol in library.imports():
        file_name, version = library.needs.get(symbol.version_index, (None, None))
        if file_name in qt_symbols:
            qt_imports.append((symbol, file_name, version))
    names = demangle(s.name for s, _, _ in qt_imports)
    for symbol, file_name, version in qt_imports:
        first = qt_symbols[file_name].get('%s@%s' % (symbol.name, version))
        if first is None:
            faults.append('imports %s@%s from %s, which Qt does not export'
                          % (names[symbol.name], version, file_name))
        elif upstream_version(first) > oldest:
            faults.append('imports %s@%s from %s, first exported by Qt %s'
                          % (names[symbol.name], version, file_name, first))
    return faults, '%d Qt symbols imported' % len(qt_imports)


def version_family(version):
    """('GLIBC', (2, 27)) for GLIBC_2.27; None for a version without a number, such as GLIBC_PRIVATE."""
    match = re.fullmatch(r'([A-Z]+)_(\d+(?:\.\d+)*)', version)
    return (match.group(1), tuple(int(n) for n in match.group(2).split('.'))) if match else None


def read_references(link_map):
    """Symbol name to the object files of the link that refer to it, from the cross reference table
    of a link map; the shared libraries that refer to it too are not the library's own code."""
    references = {}
    if not link_map:
        return references
    with open(link_map, encoding='utf-8', errors='replace') as lines:
        in_table = False
        symbol = None
        for line in lines:
            if line.startswith('Cross Reference Table'):
                in_table = True
                continue
            if not in_table or not line.strip() or line.startswith('Symbol'):
                continue
            fields = line.split()
            if not line[0].isspace():
                # The file on the symbol's own line is the one that defines it.
                symbol = fields[0].replace('@@', '@').partition('@')[0]
                continue
            if symbol is not None and re.search(r'\.o\)?$', fields[0]):
                files = references.setdefault(symbol, [])
                if fields[0] not in files:
                    files.append(fields[0])
    return references


def check_runtime_baseline(library, baseline, link_map):
    newest = {}
    for version in baseline:
        family = version_family(version)
        if family is None:
            sys.exit('--baseline takes versions such as GLIBC_2.27, not %s' % version)
        newest[family[0]] = family[1]

    def too_new(version):
        """The baseline version that VERSION passes, or None when it is of another family or no newer."""
        name = version.partition('_')[0]
        if name not in newest:
            return None
        family = version_family(version)
        if family is not None and family[1] <= newest[name]:
            return None
        return '%s_%s' % (name, '.'.join(str(n) for n in newest[name]))

    references = read_references(link_map)
    faults = []
    used_versions = set()
    runtime_imports = [s for s in library.imports()
                       if library.needs.get(s.version_index, (None, ''))[1].partition('_')[0] in newest]
    names = demangle(s.name for s in runtime_imports)
    for symbol in runtime_imports:
        file_name, version = library.needs[symbol.version_index]
        used_versions.add(version)
        allowed = too_new(version)
        if allowed is None:
            continue
        fault = 'imports %s@%s from %s, newer than the baseline %s' % (names[symbol.name], version, file_name, allowed)
        if references.get(symbol.name):
            fault += ' (referred to by %s)' % ', '.join(references[symbol.name])
        faults.append(fault)
    for file_name, version in sorted(set(library.needs.values())):
        allowed = too_new(version)
        if allowed is not None and version not in used_versions:
            faults.append('needs version %s of %s, newer than the baseline %s' % (version, file_name, allowed))
    return faults, '%d symbols of the C and C++ runtimes imported' % len(runtime_imports)


def matches(name, allowed):
    return any(name.startswith(a[:-1]) if a.endswith('*') else name == a for a in allowed)


def check_exports(library, expected):
    exported = set(demangle(s.name for s in library.exports()).values())
    faults = ['exports %s, which is not on the list' % name for name in sorted(exported - set(expected))]
    faults += ['does not export %s' % name for name in sorted(set(expected) - exported)]
    return faults, '%d symbols exported' % len(exported)


def check_own_definitions(library, required):
    imported = set(demangle(s.name for s in library.imports()).values())
    defined = set(demangle(library.all_defined_names()).values())
    faults = []
    for name in required:
        if name in imported:
            faults.append('imports %s instead of defining it' % name)
        elif name not in defined:
            faults.append('does not define %s' % name)
    return faults, '%d symbols of its own' % len(required)


def check_host_imports(library, host_paths, allowed):
    host_defined = set()
    for path in host_paths:
        host_defined |= {s.name for s in Library(path).exports()}
    taken = demangle(s.name for s in library.imports() if s.name in host_defined)
    faults = ['imports %s from the host, which the host does not promise' % name
              for name in sorted(set(taken.values())) if not matches(name, allowed)]
    return faults, '%d symbols from the host libraries' % len(taken)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('library')
    parser.add_argument('--qt-symbols', nargs='+', required=True)
    parser.add_argument('--oldest-qt', default='5.12')
    parser.add_argument('--baseline', nargs='+', default=[])
    parser.add_argument('--link-map')
    parser.add_argument('--exports')
    parser.add_argument('--defines', nargs='+', default=[])
    parser.add_argument('--host-library', nargs='+', default=[])
    parser.add_argument('--host-imports')
    arguments = parser.parse_args()

    library = Library(arguments.library)
    checks = [lambda: check_qt_versions(library, read_qt_symbols(arguments.qt_symbols),
                                        upstream_version(arguments.oldest_qt))]
    if arguments.baseline:
        checks.append(lambda: check_runtime_baseline(library, arguments.baseline, arguments.link_map))
    if arguments.exports:
        checks.append(lambda: check_exports(library, read_list(arguments.exports)))
    if arguments.defines:
        checks.append(lambda: check_own_definitions(library, arguments.defines))
    if arguments.host_imports:
        checks.append(lambda: check_host_imports(library, arguments.host_library,
                                                 read_list(arguments.host_imports)))

    all_faults = []
    for check in checks:
        faults, summary = check()
        print('%s: %s' % (arguments.library, summary))
        all_faults += faults
    for fault in all_faults:
        print('FAIL: %s %s' % (arguments.library, fault))
    return 1 if all_faults else 0


if __name__ == '__main__':
    sys.exit(main())
