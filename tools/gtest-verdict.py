"""The verdict of a Google Test run from its XML report. It fails on any failure the report
holds, in a test or outside one (a global environment's SetUp or TearDown, a suite's
SetUpTestSuite or TearDownTestSuite), when no test ran to its end, and when a test that
the run must hold did not run to its end: each test that --gtest_filter names exactly,
and each full name in VT_MUST_RUN (separated by colons), which an entry sets for a test
that skips unless the entry gives it what it needs.
With --skips-named (tools/gtest-run.sh), every skipped test fails the run unless VT_MAY_SKIP
names it, and a run whose tests all skipped as allowed exits 77 (skipped) instead.
    gtest-verdict.py [--by RUNNER] [--skips-named] REPORT PROGRAM [ARGS...]"""
import os
import sys
import xml.etree.ElementTree as ET

by, skips_named, argv = "wine-run", False, sys.argv[1:]
while argv and argv[0] in ("--by", "--skips-named"):
    if argv[0] == "--by":
        by, argv = argv[1], argv[2:]
    else:
        skips_named, argv = True, argv[1:]
report, program, args = argv[0], os.path.basename(argv[1]), argv[2:]


def verdict(text):
    print(f"{by}: {program} exited 0, but {text}", file=sys.stderr)


try:
    suites = ET.parse(report).getroot().iter("testsuite")
except ET.ParseError as e:
    verdict(f"its test report cannot be read ({e})")
    sys.exit(1)

failures, completed, skipped = [], set(), set()
for suite in suites:
    for case in suite.iter("testcase"):
        if case.get("name"):
            where = f"{case.get('classname')}.{case.get('name')}"
        elif suite.get("name") == "NonTestSuiteFailure":
            where = "outside any test suite (a global environment)"
        else:
            where = f"outside the tests of {suite.get('name')} (its SetUpTestSuite or TearDownTestSuite)"
        for failure in case.iter("failure"):
            failures.append(f"{where}: {' '.join(failure.get('message', '').split())[:200]}")
        if case.get("name") and case.get("status") == "run":
            {"completed": completed, "skipped": skipped}.get(case.get("result"), set()).add(where)

filters = [a[len("--gtest_filter="):] for a in args if a.startswith("--gtest_filter=")]
chosen = filters[-1] if filters else os.environ.get("GTEST_FILTER", "")
exact = [n for n in chosen.split("-", 1)[0].split(":") if n and not any(c in n for c in "*?")]
must = exact + [n for n in os.environ.get("VT_MUST_RUN", "").split(":") if n]
may_skip = {n for n in os.environ.get("VT_MAY_SKIP", "").split(":") if n} if skips_named else set()

problems = [f"its report holds a failure {f}" for f in failures]
if skips_named:
    problems += [f"{name} skipped, and its entry does not name it as allowed to skip"
                 for name in sorted(skipped - may_skip)]
    must = [n for n in must if n not in skipped]
allowed_skips_only = skips_named and not completed and skipped and skipped <= may_skip
if not completed and not allowed_skips_only:
    problems.append(f"it ran no test to its end ({len(skipped)} skipped)")
for name in dict.fromkeys(must):
    if name not in completed:
        problems.append(f"{name}, which the run must hold, {'skipped' if name in skipped else 'did not run'}")
for problem in problems:
    verdict(problem)
if problems:
    sys.exit(1)
if allowed_skips_only:
    print(f"{by}: {program}: {', '.join(sorted(skipped))} skipped, as its entry allows")
    sys.exit(77)
