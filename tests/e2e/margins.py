"""The margin log of the end-to-end checks: how near each check came to its
bound, to find the checks that will fail by chance before a CI run does.

GABLE_E2E_MARGINS names a file; while it is set, every check made through
transportcheck (expect_physical, expect_agreement) and
scenedoc.expect_within_sigma appends one line to it: the test id, the place
of the check (file:line), its kind (with the count of estimates where it
has one), its statistic (the deviation from the expected value), its bound
(the Student or normal factor times the error, plus any floor), and their
ratio; where the check knows its estimates (one per seed) and the value
they estimate, two more: the deviation in standard errors of the mean, and
the spread of the estimates' distances from the expected value over their
mean distance (about 0.7 for independent normal errors, below 0.2 one time
in a thousand for seven; near 0 for
estimates whose errors take one value of either sign, which seeds of a
quasi-Monte-Carlo sequence that share their error do, and which a few seeds
of one sign then read far beyond their spread). Unset (the default) nothing
is written and a check costs one test of a module constant.

Plain asserts of a comparison (`assert abs(a - b) <= bound`, `x < c`,
`x == pytest.approx(y, rel=...)`) are logged too (kinds "abs<", "assert<",
"approx" and so on) when pytest
calls its assertion-pass hook, which it only does for modules it rewrites
with the hook enabled: run pytest with
    GABLE_E2E_MARGINS=/abs/path/margins.log
    PYTEST_ADDOPTS="-o enable_assertion_pass_hook=true"
    PYTHONPYCACHEPREFIX=<a folder of its own>
(the last keeps pytest from reusing, or leaving behind, rewritten modules
without, or with, the hook's calls in tests/e2e/__pycache__).

`python3 margins.py LOG...` ranks the checks by their largest ratio over
the logs given (one per run), with the smallest of the runs' largest and
how many runs each check was made in, and where the checks logged them
the largest deviation in standard errors and the smallest evenness of the
estimates' distances over the runs. A one-sided assert's ratio (a lower
bound's bound over its value) and a fixed constant's are no margin of
noise: a check whose largest and smallest agree does not move from run to
run.
"""

import ast
import math
import operator
import os
import re
import sys

LOG = os.environ.get("GABLE_E2E_MARGINS") or None


def _test_id():
    current = os.environ.get("PYTEST_CURRENT_TEST", "?")
    return current.rsplit(" (", 1)[0]


def _site(skip):
    """file:line of the first caller outside this module and the check
    helpers that called it (`skip` module names)."""
    frame = sys._getframe(1)
    while frame is not None and os.path.basename(frame.f_code.co_filename) in skip:
        frame = frame.f_back
    if frame is None:
        return "?"
    return f"{os.path.basename(frame.f_code.co_filename)}:{frame.f_lineno}"


def _spread(estimates, expected):
    """(deviation of the mean in standard errors, spread of the estimates'
    distances from `expected` over their mean) of independent estimates."""
    v = [float(x) for x in estimates]
    n = len(v)
    if n < 3:
        return None
    mean = sum(v) / n
    error = math.sqrt(sum((x - mean) ** 2 for x in v) / (n - 1) / n)
    distances = [abs(x - expected) for x in v]
    d = sum(distances) / n
    z = abs(mean - expected) / error if error > 0 else math.inf
    evenness = math.sqrt(sum((x - d) ** 2 for x in distances) / (n - 1)) / d if d > 0 else 0.0
    return z, evenness


def _write(site, kind, statistic, bound, spread=None):
    ratio = statistic / bound if bound > 0 else (0.0 if statistic <= 0 else math.inf)
    line = f"{_test_id()}\t{site}\t{kind}\t{statistic:.6g}\t{bound:.6g}\t{ratio:.6g}"
    if spread is not None:
        line += f"\t{spread[0]:.4g}\t{spread[1]:.4g}"
    line += "\n"
    fd = os.open(LOG, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
    try:
        os.write(fd, line.encode())  # one write: lines of parallel tests do not interleave
    finally:
        os.close(fd)


_HELPERS = ("margins.py", "transportcheck.py", "scenedoc.py")


def record(statistic, bound, kind, estimates=None, expected=None):
    """Logs one check (statistic against bound) where the log is on; with
    the check's `estimates` and the `expected` value they estimate, their
    spread too (_spread)."""
    if LOG is None:
        return
    try:
        spread = None if estimates is None or expected is None else _spread(estimates, float(expected))
        _write(_site(_HELPERS), kind, float(statistic), float(bound), spread)
    except (TypeError, ValueError, OverflowError, ZeroDivisionError):
        pass


# --- plain asserts, through pytest's assertion-pass hook --------------------

_COMPARISON = re.compile(r"^(.+?) (<=|<|>=|>) (.+)$")
_APPROX = re.compile(r"^(.+?) == (.+?) (?:±|\+-) (.+)$")
_OPERATORS = {ast.Add: operator.add, ast.Sub: operator.sub, ast.Mult: operator.mul, ast.Div: operator.truediv,
              ast.USub: operator.neg, ast.UAdd: operator.pos}


def _value(text):
    """The value of an explanation's side: a number, or +, -, *, / of
    numbers ("(113204 - 112680)"); None for anything else."""
    def walk(node):
        if isinstance(node, ast.Constant) and isinstance(node.value, (int, float)):
            return float(node.value)
        if isinstance(node, ast.Name) and node.id in ("inf", "nan"):
            return float(node.id)
        if isinstance(node, ast.BinOp) and type(node.op) in _OPERATORS:
            return _OPERATORS[type(node.op)](walk(node.left), walk(node.right))
        if isinstance(node, ast.UnaryOp) and type(node.op) in _OPERATORS:
            return _OPERATORS[type(node.op)](walk(node.operand))
        raise ValueError(text)
    try:
        return walk(ast.parse(text.strip(), mode="eval").body)
    except (SyntaxError, ValueError, TypeError, ZeroDivisionError, RecursionError):
        return None


_CLOCK = re.compile(r"monotonic|deadline|time\(\)|seconds|elapsed")


def record_assert(path, lineno, source, explanation):
    """Logs a passed assert whose explanation's first line compares two
    numbers (or a number with pytest.approx of one): for an upper bound the
    left side over the right, for a lower bound the right over the left,
    for approx the deviation over the tolerance. A comparison of a
    deviation (its source takes an abs()) is of kind "abs<" or "abs<=";
    waits for a clock (a deadline, time.monotonic()) are left out."""
    if LOG is None or _CLOCK.search(source):
        return
    first = explanation.split("\n", 1)[0].strip()
    site = f"{os.path.basename(str(path))}:{lineno}"
    # The assert may sit in a helper of another module: the frame that
    # called the hook names it.
    frame = sys._getframe(1)
    while frame is not None:
        name = frame.f_code.co_filename
        if frame.f_lineno == lineno and "_pytest" not in name and "pluggy" not in name:
            site = f"{os.path.basename(name)}:{lineno}"
            break
        frame = frame.f_back
    m = _APPROX.match(first)
    if m:
        actual, expected, tolerance = (_value(g) for g in m.groups())
        if None not in (actual, expected, tolerance) and tolerance > 0 and math.isfinite(actual + expected):
            _write(site, "approx", abs(actual - expected), tolerance)
        return
    m = _COMPARISON.match(first)
    if m:
        left, op, right = _value(m.group(1)), m.group(2), _value(m.group(3))
        if left is None or right is None:
            return
        if op in ("<", "<="):
            statistic, bound = left, right
        else:
            statistic, bound = right, left
        if bound > 0 and statistic >= 0 and math.isfinite(statistic) and math.isfinite(bound):
            _write(site, ("abs" if "abs(" in source else "assert") + op, statistic, bound)


# --- ranking ----------------------------------------------------------------


def main(paths):
    worst = {}  # (test id, site, kind) -> {run: largest ratio}
    kinds = {}  # the kinds (with their counts of estimates) seen at a key
    spreads = {}  # key -> [largest deviation in standard errors, smallest evenness]
    for run, path in enumerate(paths):
        with open(path) as f:
            for line in f:
                parts = line.rstrip("\n").split("\t")
                if len(parts) not in (6, 8):
                    continue
                test, site, kind, _, _, ratio = parts[:6]
                path, _, name = test.partition("::")  # ids from another folder name the same test
                key = (os.path.basename(path) + "::" + re.sub(r"\[.*\]$", "", name), site, kind.split("/")[0])
                runs = worst.setdefault(key, {})
                runs[run] = max(runs.get(run, -math.inf), float(ratio))
                kinds.setdefault(key, set()).add(kind)
                if len(parts) == 8:
                    z, evenness = float(parts[6]), float(parts[7])
                    known = spreads.setdefault(key, [z, evenness])
                    known[0], known[1] = max(known[0], z), min(known[1], evenness)
    rows = sorted(worst.items(), key=lambda item: -max(item[1].values()))
    print(" largest smallest runs     z  even  kind      site                             test")
    for key, runs in rows:
        values = sorted(runs.values(), reverse=True)
        kind = ",".join(sorted(kinds[key]))
        z, evenness = (f"{spreads[key][0]:5.1f}", f"{spreads[key][1]:5.2f}") if key in spreads else ("    -", "    -")
        print(f"{values[0]:8.3f} {values[-1]:8.3f} {len(values):4d} {z} {evenness}  {kind:9s} {key[1]:32s} {key[0]}")


if __name__ == "__main__":
    main(sys.argv[1:])
