#!/usr/bin/env python3
"""Prints, for every test that failed in a build folder's last ctest run,
the lines of its output that say why (pytest's FAILED and E lines,
GoogleTest's failure lines), a few per test and each cut short, so that the
end of a long log shows the reasons and not only the names.

    failure-summary.py BUILD_DIR [LINES_PER_TEST]
"""
import re
import sys
from pathlib import Path

WIDTH = 400
REASON = re.compile(r"^(FAILED |E {3,}\S|.*: Failure$|\s*(Expected|Which is|Value of|Actual)|.*\bTimeout\b|"
                    r".*(AddressSanitizer|UndefinedBehaviorSanitizer|runtime error))")


def failed_outputs(log):
    """(name, output lines) of every failed test in a LastTest.log text."""
    blocks = re.split(r"\n(?=\d+/\d+ Testing: )", log)
    for block in blocks:
        head = re.match(r"\d+/\d+ Testing: (\S+)", block)
        if not head or "Test Passed." in block:
            continue
        output = block.split("Output:\n", 1)[-1].split("<end of output>", 1)[0]
        yield head.group(1), output.splitlines()


def main():
    build = Path(sys.argv[1])
    per_test = int(sys.argv[2]) if len(sys.argv) > 2 else 4
    log_path = build / "Testing" / "Temporary" / "LastTest.log"
    if not log_path.exists():
        print(f"no test log in {build}")
        return
    failed = list(failed_outputs(log_path.read_text(errors="replace")))
    print(f"why the {len(failed)} failed tests of {build} failed:")
    for name, lines in failed:
        reasons = [line for line in lines if REASON.match(line)] or lines[-2:]
        # A check that fails in a loop says the same line many times.
        reasons = list(dict.fromkeys(line.strip() for line in reasons))
        # pytest's short summary (FAILED lines) says most in least space.
        reasons.sort(key=lambda line: not line.startswith("FAILED "))
        for line in reasons[:per_test]:
            print(f"{name}: {line[:WIDTH]}")


if __name__ == "__main__":
    main()
