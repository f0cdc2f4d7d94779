#!/usr/bin/env python3
"""Checks the Arm64 package that tools/build.sh left in build/package-arm64 against what an
Arm64 PC needs of it, with llvm-readobj for the PE headers, imports and exports:

  check-arm64-package.py READOBJ machine  ARM64_PACKAGE
  check-arm64-package.py READOBJ imports  ARM64_PACKAGE
  check-arm64-package.py READOBJ files    ARM64_PACKAGE X64_PACKAGE ARM64_BUILD
  check-arm64-package.py READOBJ versions ARM64_PACKAGE PROJECT_VERSION
  check-arm64-package.py READOBJ exports  ARM64_PACKAGE X64_PACKAGE
"""
import os
import re
import struct
import subprocess
import sys

# The programs and libraries this build makes; a WinSparkle.dll beside them is the maker's.
OWN_PE_FILES = ["Vantelle.exe", "VantelleAskPass.exe", "Vantelle.Native.dll",
                "Vantelle.CameraSetup.exe", "Vantelle.Camera.dll"]
# The Windows system libraries the package may import (besides the UCRT's sets below),
# every one present on Windows 11 on Arm64.
SYSTEM_LIBRARIES = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "shlwapi.dll",
    "ole32.dll", "oleaut32.dll", "comctl32.dll", "uxtheme.dll", "dwmapi.dll", "gdiplus.dll",
    "ws2_32.dll", "bcrypt.dll", "windowscodecs.dll", "mf.dll", "mfplat.dll", "mfreadwrite.dll",
}
UCRT_SET = re.compile(r"api-ms-win-crt-[a-z]+-l1-1-0\.dll")
# The COM entry points that the frame server and COM call in the camera's media source.
CAMERA_ENTRY_POINTS = {"DllGetClassObject", "DllCanUnloadNow"}
ARM64_MACHINE = 0xAA64


def readobj(tool, *args):
    return subprocess.run([tool, *args], check=True, capture_output=True, text=True).stdout


def pe_machine(path):
    """The COFF machine of a PE file, or None for a file that is not one."""
    with open(path, "rb") as f:
        head = f.read(4096)
    if head[:2] != b"MZ" or len(head) < 64:
        return None
    offset = struct.unpack_from("<I", head, 0x3C)[0]
    if offset + 6 > len(head) or head[offset:offset + 4] != b"PE\0\0":
        return None
    return struct.unpack_from("<H", head, offset + 4)[0]


def package_files(folder):
    return sorted(os.path.relpath(os.path.join(d, n), folder)
                  for d, _, names in os.walk(folder) for n in names)


def check_machine(tool, package):
    errors = []
    pe_files = [n for n in package_files(package) if pe_machine(os.path.join(package, n)) is not None]
    for name in OWN_PE_FILES:
        if name not in pe_files:
            errors.append(f"{name}: missing or not a PE file")
    for name in pe_files:
        header = readobj(tool, "--file-headers", os.path.join(package, name))
        machine = re.search(r"Machine: (\S+) \((0x[0-9A-Fa-f]+)\)", header)
        if not machine or int(machine.group(2), 16) != ARM64_MACHINE:
            errors.append(f"{name}: machine {machine.group(1) if machine else 'unknown'}, not ARM64")
    return errors, f"{len(pe_files)} PE files, all ARM64: {' '.join(pe_files)}"


def imported_libraries(tool, path):
    text = readobj(tool, "--coff-imports", path)
    # Both the import and the delay-import tables.
    return sorted(set(re.findall(r"^\s*Name: (\S+\.dll)\s*$", text, re.M | re.I)))


def check_imports(tool, package):
    shipped = {n.lower() for n in package_files(package)}
    errors = []
    for name in OWN_PE_FILES:
        path = os.path.join(package, name)
        if not os.path.exists(path):
            errors.append(f"{name}: missing")
            continue
        for library in imported_libraries(tool, path):
            low = library.lower()
            if low not in SYSTEM_LIBRARIES and not UCRT_SET.fullmatch(low) and low not in shipped:
                errors.append(f"{name} imports {library}: neither a Windows system library, "
                              "the UCRT, nor a file of the package")
    return errors, "imports: Windows system libraries and the UCRT only"


def winsparkle_given(build):
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
        return any(re.match(r"VANTELLE_WINSPARKLE_DLL:FILEPATH=.", line) for line in f)


def check_files(_tool, package, x64_package, arm64_build):
    """The x86-64 package's list; WinSparkle.dll only where the Arm64 build was given one."""
    arm64 = package_files(package)
    x64 = [n for n in package_files(x64_package) if n != "WinSparkle.dll"]
    expected = sorted(x64 + (["WinSparkle.dll"] if winsparkle_given(arm64_build) else []))
    errors = [f"missing: {n}" for n in expected if n not in arm64]
    errors += [f"not in the x86-64 package: {n}" for n in arm64 if n not in expected]
    return errors, f"files: {' '.join(arm64)}"


def version_blocks(data, offset, end):
    """The blocks of a version resource: (key, value, children) from offset to end."""
    blocks = []
    while offset + 6 <= end:
        length, value_length, value_type = struct.unpack_from("<HHH", data, offset)
        if length == 0:
            break
        block_end = offset + length
        key_end = offset + 6
        while data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[offset + 6:key_end].decode("utf-16-le")
        value_at = (key_end + 2 + 3) & ~3
        size = value_length * 2 if value_type == 1 else value_length
        value = data[value_at:value_at + size]
        if value_type == 1:
            value = value.decode("utf-16-le").rstrip("\0")
        children_at = (value_at + size + 3) & ~3
        blocks.append((key, value, version_blocks(data, children_at, block_end)))
        offset = (block_end + 3) & ~3
    return blocks


def version_resource(path):
    """The first RT_VERSION resource of a PE file, as its raw bytes, or None."""
    with open(path, "rb") as f:
        data = f.read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    sections, optional_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    rsrc_rva = struct.unpack_from("<I", data, directories + 2 * 8)[0]
    if rsrc_rva == 0:
        return None
    table = optional + optional_size

    def to_offset(rva):
        for i in range(sections):
            _, vsize, vaddr, raw_size, raw_at = struct.unpack_from("<8sIIII", data, table + 40 * i)
            if vaddr <= rva < vaddr + max(vsize, raw_size):
                return raw_at + rva - vaddr
        raise ValueError(f"address {rva:#x} in no section")

    base = to_offset(rsrc_rva)

    def entries(directory):
        named, ids = struct.unpack_from("<HH", data, base + directory + 12)
        for i in range(named + ids):
            ident, target = struct.unpack_from("<II", data, base + directory + 16 + 8 * i)
            yield ident, target

    def first_leaf(target):
        while target & 0x80000000:
            target = next(entries(target & 0x7FFFFFFF))[1]
        data_rva, size = struct.unpack_from("<II", data, base + target)
        at = to_offset(data_rva)
        return data[at:at + size]

    for ident, target in entries(0):
        if ident == 16:  # RT_VERSION
            return first_leaf(target)
    return None


def check_versions(_tool, package, project_version):
    parts = (project_version.split(".") + ["0", "0", "0"])[:4]
    four = ".".join(parts)
    errors = []
    for name in OWN_PE_FILES:
        path = os.path.join(package, name)
        raw = version_resource(path) if os.path.exists(path) else None
        if raw is None:
            errors.append(f"{name}: no version resource")
            continue
        (key, fixed, children), = version_blocks(raw, 0, len(raw))
        signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
        numbers = lambda ms, ls: f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"
        strings = {k: v for block, _, tables in children if block == "StringFileInfo"
                   for _, _, table in tables for k, v, _ in table}
        found = {"FILEVERSION": numbers(file_ms, file_ls), "PRODUCTVERSION": numbers(product_ms, product_ls),
                 "FileVersion": strings.get("FileVersion"), "ProductVersion": strings.get("ProductVersion")}
        wanted = {"FILEVERSION": four, "PRODUCTVERSION": four, "FileVersion": four,
                  "ProductVersion": project_version}
        if key != "VS_VERSION_INFO" or signature != 0xFEEF04BD:
            errors.append(f"{name}: malformed version resource")
        for field, value in wanted.items():
            if found[field] != value:
                errors.append(f"{name}: {field} is {found[field]!r}, not {value!r}")
    return errors, f"versions: {four} (product {project_version}) in {' '.join(OWN_PE_FILES)}"


def exported_names(tool, path):
    return set(re.findall(r"^\s*Name: (\S+)\s*$", readobj(tool, "--coff-exports", path), re.M))


def check_exports(tool, package, x64_package):
    name = "Vantelle.Camera.dll"
    arm64 = exported_names(tool, os.path.join(package, name))
    x64 = exported_names(tool, os.path.join(x64_package, name))
    errors = [f"{name} does not export {e}" for e in sorted(CAMERA_ENTRY_POINTS | x64) if e not in arm64]
    errors += [f"{name} exports {e}, which the x86-64 one does not" for e in sorted(arm64 - x64)]
    return errors, f"{name} exports {' '.join(sorted(arm64))}"


CHECKS = {"machine": check_machine, "imports": check_imports, "files": check_files,
          "versions": check_versions, "exports": check_exports}


def main():
    tool, check, package, *rest = sys.argv[1:]
    if not os.path.isdir(package):
        print(f"no Arm64 package at {package}: tools/build.sh makes it")
        return 1
    errors, summary = CHECKS[check](tool, package, *rest)
    for error in errors:
        print(error)
    if errors:
        return 1
    print(summary)
    return 0


if __name__ == "__main__":
    sys.exit(main())
