"""Runs the planted tests' own ctest folder (verdict_probe.cpp, entries made by
gtest-entries.cmake) and checks that each entry ended as the table says, for its reason.
    check-entries.py TEST_DIR"""
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

# entry: (how it must end, what its output must hold: a regular expression)
TABLE = {
    "Planted.Passes": ("passed", r"\[       OK \] Planted\.Passes"),
    "Planted.SkipsAsAllowed": ("skipped", r"Planted\.SkipsAsAllowed skipped, as its entry allows"),
    "Planted.SkipsUnallowed": ("failed", r"Planted\.SkipsUnallowed skipped, and its entry does not name it as allowed to skip"),
    "Planted.FailsThenExitsZero": ("failed", r"exited 0, but wrote no test report"),
    "Planted.FailsThenTheProcessExitsZero": ("failed", r"exited 0, but its report holds a failure Planted\.FailsThenTheProcessExitsZero"),
    "Planted.FailsPrintingSkipped": ("failed", r"exited 1: a failure"),
    "Planted.SkipsThenLeaks": ("failed", r"\[  SKIPPED \] Planted\.SkipsThenLeaks(.|\n)*exited [1-9][0-9]*: a failure"),
}

with tempfile.TemporaryDirectory() as scratch:
    junit = f"{scratch}/entries.xml"
    subprocess.run(["ctest", "--test-dir", sys.argv[1], "--output-junit", junit, "--no-tests=error"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    cases = {c.get("name"): c for c in ET.parse(junit).getroot().iter("testcase")}

problems = []
for name in sorted(set(cases) - set(TABLE)):
    problems.append(f"{name}: an entry the table does not know")
for name, (ending, words) in TABLE.items():
    case = cases.get(name)
    if case is None:
        problems.append(f"{name}: no such entry")
        continue
    ended = "failed" if case.find("failure") is not None else "skipped" if case.find("skipped") is not None else "passed"
    output = case.findtext("system-out") or ""
    if ended != ending:
        problems.append(f"{name}: {ended}, but it must have {ending}")
    if not re.search(words, output):
        problems.append(f"{name}: its output does not hold /{words}/:\n    " + "\n    ".join(output.splitlines()[-12:]))
    print(f"{name}: {ended}")
for problem in problems:
    print(f"check-entries: {problem}", file=sys.stderr)
sys.exit(1 if problems else 0)
