#!/usr/bin/env python3
"""Checks the Arm64 package that tools/build.sh left in build/package-arm64 against what an
Arm64 PC needs of it, with llvm-readobj for the PE headers, imports and exports:

  check-arm64-package.py READOBJ machine  ARM64_PACKAGE
  check-arm64-package.py READOBJ imports  ARM64_PACKAGE
  check-arm64-package.py READOBJ files    ARM64_PACKAGE X64_PACKAGE ARM64_BUILD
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
          "exports": check_exports}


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
