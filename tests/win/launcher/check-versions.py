#!/usr/bin/env python3
"""Every program and library of a package carries the product's version:
    check-versions.py PACKAGE_FOLDER VERSION [NOT_OURS...]
VERSION is MAJOR.MINOR.PATCH as CMake's project() names it. Each PE file in the folder
(found by its headers, whatever its name), except the NOT_OURS file names (a library of
another maker, such as WinSparkle.dll), must hold a version resource whose fixed file and
product versions are VERSION.0, whose every string table says FileVersion "VERSION.0" and
ProductVersion "VERSION", and in its manifest, where it has one, the assembly version
VERSION.0. Read from
the files' own bytes, so a package of any machine can be checked."""
import pathlib
import re
import struct
import sys

RT_VERSION, RT_MANIFEST = 16, 24


class Pe:
    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE header")
        sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        directories = optional + (112 if magic == 0x20B else 96)
        self.resource_rva, _ = struct.unpack_from("<II", data, directories + 2 * 8)
        self.sections = []
        for i in range(sections):
            at = optional + optional_size + i * 40
            size, rva, raw_size, raw = struct.unpack_from("<IIII", data, at + 8)
            self.sections.append((rva, max(size, raw_size), raw))

    def offset(self, rva):
        for start, size, raw in self.sections:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError(f"address {rva:#x} lies in no section")

    def resources(self, kind):
        """The data of every resource of one type, each language of each name."""
        if not self.resource_rva:
            return []
        base = self.offset(self.resource_rva)

        def entries(at):
            named, numbered = struct.unpack_from("<12xHH", self.data, base + at)
            for i in range(named + numbered):
                name, target = struct.unpack_from("<II", self.data, base + at + 16 + i * 8)
                yield name, target

        found = []
        for name, target in entries(0):
            if name != kind or not target & 0x80000000:
                continue
            for _, names in entries(target & 0x7FFFFFFF):
                for _, language in entries(names & 0x7FFFFFFF):
                    rva, size = struct.unpack_from("<II", self.data, base + language)
                    at = self.offset(rva)
                    found.append(self.data[at:at + size])
        return found


def text(block, at):
    """A zero-ended UTF-16 string at at, and where it ends."""
    end = at
    while block[end:end + 2] != b"\0\0":
        end += 2
    return block[at:end].decode("utf-16-le"), end + 2


def align(at):
    return (at + 3) & ~3


def node(block, at):
    """One VERSIONINFO node: key, value bytes (or text), children, and where it ends."""
    length, value_length, kind = struct.unpack_from("<HHH", block, at)
    key, after = text(block, at + 6)
    value_at = align(after)
    value_bytes = value_length * 2 if kind == 1 else value_length
    value = block[value_at:value_at + value_bytes]
    children, child = [], align(value_at + value_bytes)
    end = at + length
    while child < end:
        children.append(node(block, child))
        child = align(children[-1][3])
    return key, value, kind, end, children


def walk(tree):
    key, value, kind, _, children = tree
    yield key, value, kind, children
    for child in children:
        yield from walk(child)


def version_problems(block, version):
    problems = []
    key, fixed, _, _, children = node(block, 0)
    wanted = [int(n) for n in version.split(".")] + [0]
    if key != "VS_VERSION_INFO" or len(fixed) < 52 or struct.unpack_from("<I", fixed)[0] != 0xFEEF04BD:
        return ["a version resource without its fixed part"]
    file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<8xIIII", fixed)
    for what, ms, ls in (("file", file_ms, file_ls), ("product", product_ms, product_ls)):
        got = [ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF]
        if got != wanted:
            problems.append(f"fixed {what} version {'.'.join(map(str, got))}")
    tables = [c for k, _, _, c in walk((key, fixed, 0, 0, children)) if k == "StringFileInfo"]
    if not tables or not any(tables[0]):
        problems.append("no string table")
    for table in (t for string_file_info in tables for t in string_file_info):
        strings = {k: text(v, 0)[0] if v else "" for k, v, _, _ in walk(table) if k != table[0]}
        for name, want in (("FileVersion", version + ".0"), ("ProductVersion", version)):
            if strings.get(name) != want:
                problems.append(f"{name} {strings.get(name)!r} in table {table[0]}")
    return problems


def manifest_problems(manifests, version):
    problems = []
    for manifest in manifests:
        found = re.search(rb"<assemblyIdentity[^>]*\sversion=\"([^\"]*)\"", manifest)
        if not found or found.group(1).decode() != version + ".0":
            problems.append(f"manifest version {found.group(1).decode() if found else None!r}")
    return problems


def main():
    folder, version, not_ours = pathlib.Path(sys.argv[1]), sys.argv[2], set(sys.argv[3:])
    if not re.fullmatch(r"\d+\.\d+\.\d+", version):
        sys.exit(f"the version must be MAJOR.MINOR.PATCH: {version}")
    failed, checked = False, []
    for path in sorted(p for p in folder.iterdir() if p.is_file() and p.name not in not_ours):
        data = path.read_bytes()
        if data[:2] != b"MZ":
            continue
        try:
            pe = Pe(data)
            blocks = pe.resources(RT_VERSION)
            problems = [p for b in blocks for p in version_problems(b, version)] if blocks else ["no version resource"]
            problems += manifest_problems(pe.resources(RT_MANIFEST), version)
        except (ValueError, struct.error, UnicodeDecodeError) as error:
            problems = [f"unreadable: {error}"]
        checked.append(path.name)
        for problem in problems:
            print(f"{path.name}: {problem} (the project's version is {version})")
            failed = True
    if not checked:
        print(f"no program or library in {folder}")
        failed = True
    print(f"versions checked ({version}): {' '.join(checked)}")
    sys.exit(1 if failed else 0)


main()
