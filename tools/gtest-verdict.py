"""The verdict of a Google Test run from its XML report. It fails on any failure the report
holds, in a test or outside one (a global environment's SetUp or TearDown, a suite's
SetUpTestSuite or TearDownTestSuite), when no test ran to its end, and when a test that
the run must hold did not run to its end: each test that --gtest_filter names exactly,
and each full name in VT_MUST_RUN (separated by colons), which an entry sets for a test
that skips unless the entry gives it what it needs.
    gtest-verdict.py REPORT PROGRAM [ARGS...]"""
import os
import sys
import xml.etree.ElementTree as ET

report, program, args = sys.argv[1], os.path.basename(sys.argv[2]), sys.argv[3:]


def verdict(text):
    print(f"wine-run: {program} exited 0, but {text}", file=sys.stderr)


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

problems = [f"its report holds a failure {f}" for f in failures]
if not completed:
    problems.append(f"it ran no test to its end ({len(skipped)} skipped)")
for name in dict.fromkeys(must):
    if name not in completed:
        problems.append(f"{name}, which the run must hold, {'skipped' if name in skipped else 'did not run'}")
for problem in problems:
    verdict(problem)
sys.exit(1 if problems else 0)
