#!/usr/bin/env python3
"""How an end-to-end test file's statistical checks spread over seeds.

A check's bound must hold at four standard deviations of the real spread of
what it measures, which one run cannot show. This runs a test file once per
seed set (GABLE_E2E_SEED=k) and logs every check of transportcheck
(expect_physical, expect_agreement), every scenedoc.expect_within_sigma
(summarised with the former) and every scenedoc.mean_and_error, then
summarises per check: the spread of the measured deviation over the seed
sets, the error the check estimated itself, its bound and the mean offset.

    scripts/e2e_spread.py run BUILD_DIR LOG_DIR tests/e2e/test_x.py --seeds 0-7 [--quick] [-k EXPR]
    scripts/e2e_spread.py summary LOG_DIR test_x [--all]

-k runs only the tests that pytest's -k EXPR selects. --quick runs as the
sanitizer build's tests do (GABLE_E2E_QUICK=1 and the
sanitizer runtime preloaded); give it the asan build folder. Loaded by
pytest (-p e2e_spread, this folder on PYTHONPATH) it is the logging plugin,
writing JSON lines to $GABLE_E2E_SPREAD_LOG.

Columns of the summary: sd/err is the spread of the deviation over the seed
sets over the median error the check estimated (above 1: the check's own
error understates the real one); margin is the median bound less the mean
offset, in those real standard deviations (at least 4 wanted); offset/sdm
is the mean offset over the standard error of that mean (an offset that
persists over seeds shows there, and is a fault of the engine or of the
expected value); kurt is the excess kurtosis of the renderings' means of
all seed sets pooled (about 0 for normal noise; near -2 for means that fall
in two clusters, which the bound's Student-t takes for normal and fails
whenever one seed set draws all of its renderings from one cluster; large
and positive for rare far readings); scaled is the bound in the root mean
square of the deviations each taken in its own seed set's bound (the
margin that counts for a bound drawn from its seed set's own error, which
a rare far reading raises together with the deviation; at least 4 wanted).
Plain asserts (`assert abs(a) <= b`, `assert a < b`) show as bound@LINE,
their value's spread against the median of b.
"""

import ast
import glob
import importlib.abc
import importlib.machinery
import json
import math
import os
import subprocess
import sys

import numpy as np

ASAN_RUNTIME = "/usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.asan-x86_64.so"

# --- the pytest plugin ---------------------------------------------------------

_current = {"test": None}
_log = None


def _plain(v):
    if isinstance(v, (np.floating, np.integer)):
        return v.item()
    if type(v).__name__ == "Measurement":
        return {"mean": v.mean, "error": v.error, "dof": v.dof, "means": v.means.tolist()}
    return v


def _record(kind, **values):
    _log.write(json.dumps({"test": _current["test"], "kind": kind, **{k: _plain(v) for k, v in values.items()}}) + "\n")
    _log.flush()


def pytest_configure(config):
    global _log
    _log = open(os.environ["GABLE_E2E_SPREAD_LOG"], "a")
    import scenedoc as sd
    import transportcheck as tc
    physical, agreement, mean_and_error = tc.expect_physical, tc.expect_agreement, sd.mean_and_error
    within_sigma = sd.expect_within_sigma

    def logged_physical(m, expected, relative_floor=None):
        floor = relative_floor if relative_floor is not None else (
            tc.METROPOLIS_FLOOR if m.metropolis else tc.FLOAT_FLOOR)
        _record("physical", m=m, expected=expected, bound=tc.two_sided_t(m.dof) * m.error + floor * abs(expected))
        return physical(m, expected, relative_floor)

    def logged_agreement(a, b, relative_floor=None):
        # The bound as expect_agreement draws it (Welch's degrees of freedom).
        se = math.hypot(a.error, b.error)
        if relative_floor is None:
            relative_floor = tc.METROPOLIS_FLOOR if a.metropolis or b.metropolis else tc.FLOAT_FLOOR
        bound = relative_floor * max(abs(a.mean), abs(b.mean))
        if se > 0.0:
            bound += tc.two_sided_t(max(1.0, se ** 4 / (a.error ** 4 / a.dof + b.error ** 4 / b.dof))) * se
        _record("agreement", a=a, b=b, bound=bound)
        return agreement(a, b, relative_floor)

    def logged_mean_and_error(values):
        mean, error = mean_and_error(values)
        _record("mean_and_error", mean=mean, error=error, n=int(np.size(values)))
        return mean, error

    def logged_within_sigma(values, expected, sigmas=4.0, label="", floor=1e-6):
        # Summarised as a check against a physical value, its estimates the
        # values it was given.
        v = np.asarray(values, dtype=np.float64).ravel()
        mean, error = float(v.mean()), float(v.std(ddof=1) / math.sqrt(v.size))
        _record("physical", m={"mean": mean, "error": error, "dof": v.size - 1, "means": v.tolist()},
                expected=expected, bound=sigmas * error + floor * abs(expected))
        return within_sigma(values, expected, sigmas, label, floor)

    # Test files import these names when they are collected, after this.
    tc.expect_physical, tc.expect_agreement, sd.mean_and_error = logged_physical, logged_agreement, \
        logged_mean_and_error
    sd.expect_within_sigma = logged_within_sigma
    sys.meta_path.insert(0, _Finder())


# A plain `assert a < b` (or <=, >, >=; `abs(a) <= b` too) of a test file
# logs a and b before it is asserted: the test files are loaded through a
# finder that rewrites those asserts so (in place of pytest's own rewriting,
# whose failure messages they lose).


def _logged_bound(line, op, value, bound):
    if all(isinstance(x, (int, float, np.integer, np.floating)) and not isinstance(x, bool) for x in (value, bound)):
        _record("bound", line=line, op=op, value=float(value), bound=float(bound))
    return value, bound


class _BoundLogger(ast.NodeTransformer):
    def visit_Assert(self, node):
        t = node.test
        if not (isinstance(t, ast.Compare) and len(t.ops) == 1 and
                isinstance(t.ops[0], (ast.Lt, ast.LtE, ast.Gt, ast.GtE))):
            return node
        left = t.left
        folded = (isinstance(left, ast.Call) and isinstance(left.func, ast.Name) and left.func.id == "abs" and
                  len(left.args) == 1 and not left.keywords)
        op = "abs" if folded else "<" if isinstance(t.ops[0], (ast.Lt, ast.LtE)) else ">"
        names = [ast.Name("_spread_value", ast.Store()), ast.Name("_spread_bound", ast.Store())]
        log = ast.Assign([ast.Tuple(names, ast.Store())],
                         ast.Call(ast.Name("_e2e_spread_bound", ast.Load()),
                                  [ast.Constant(node.lineno), ast.Constant(op), left.args[0] if folded else left,
                                   t.comparators[0]], []))
        value = ast.Name("_spread_value", ast.Load())
        checked = ast.Assert(ast.Compare(ast.Call(ast.Name("abs", ast.Load()), [value], []) if folded else value,
                                         t.ops, [ast.Name("_spread_bound", ast.Load())]), node.msg)
        return [ast.copy_location(log, node), ast.copy_location(checked, node)]


class _Loader(importlib.abc.Loader):
    def __init__(self, path):
        self.path = path

    def create_module(self, spec):
        return None

    def exec_module(self, module):
        with open(self.path) as f:
            tree = ast.fix_missing_locations(_BoundLogger().visit(ast.parse(f.read(), self.path)))
        module.__dict__["_e2e_spread_bound"] = _logged_bound
        exec(compile(tree, self.path, "exec"), module.__dict__)


class _Finder(importlib.abc.MetaPathFinder):
    def find_spec(self, name, path, target=None):
        if not name.startswith("test_"):
            return None
        spec = importlib.machinery.PathFinder.find_spec(name, path)
        if spec is None or not spec.origin or not os.path.exists(os.path.join(os.path.dirname(spec.origin),
                                                                              "scenedoc.py")):
            return None
        spec.loader = _Loader(spec.origin)
        return spec


def pytest_runtest_setup(item):
    _current["test"] = item.nodeid.split("::", 1)[-1]


def pytest_runtest_logreport(report):
    if report.when == "call" or report.failed:
        _record("outcome", when=report.when, outcome=report.outcome)


# --- running and summarising -----------------------------------------------------


def run(build, logs, test_file, seeds, quick, select=None):
    build, logs = os.path.abspath(build), os.path.abspath(logs)
    here = os.path.dirname(os.path.abspath(__file__))
    e2e = os.path.dirname(os.path.abspath(test_file))
    name = os.path.splitext(os.path.basename(test_file))[0]
    for seed in seeds:
        tmp = os.path.join(logs, f"tmp-{name}-{seed}")
        os.makedirs(tmp, exist_ok=True)
        log = os.path.join(logs, f"{name}-{seed}.jsonl")
        if os.path.exists(log):
            os.remove(log)
        env = dict(os.environ, TMPDIR=tmp, XDG_RUNTIME_DIR="", GABLE_E2E_SEED=str(seed), GABLE_E2E_SPREAD_LOG=log,
                   GABLE_LIBRARY=os.path.join(build, "api", "libgable.so"),
                   PYTHONPATH=os.pathsep.join([os.path.join(build, "python"), e2e, here]))
        env.setdefault("GABLE_DATA_DIR", "/work/shared/data")
        if quick:
            env.update(GABLE_E2E_QUICK="1", LD_PRELOAD=ASAN_RUNTIME, ASAN_OPTIONS="detect_leaks=0:abort_on_error=1")
        done = subprocess.run(["/usr/bin/python3", "-m", "pytest", "-q", "-p", "no:cacheprovider", "-p", "e2e_spread",
                               os.path.abspath(test_file)] + (["-k", select] if select else []),
                              cwd=tmp, env=env, capture_output=True, text=True)
        print(f"seed {seed}: {done.stdout.strip().splitlines()[-1] if done.stdout.strip() else done.returncode}")


def deviations(per_seed):
    """(deviation, own error, bound) per seed set of one check."""
    rows = []
    for e in per_seed:
        if e["kind"] == "physical":
            m = e["m"]
            rows.append((m["mean"] - e["expected"], m["error"], e["bound"]))
        else:
            a, b = e["a"], e["b"]
            rows.append((a["mean"] - b["mean"], math.hypot(a["error"], b["error"]), e["bound"]))
    return np.array(rows)


def rendering_means(per_seed):
    """The renderings' means of one check over its seed sets, each
    measurement's about the mean of all of them."""
    groups = [[e["m"]] if e["kind"] == "physical" else [e["a"], e["b"]] for e in per_seed]
    pooled = []
    for k in range(len(groups[0])):
        values = np.concatenate([np.asarray(g[k]["means"], dtype=float) for g in groups])
        pooled.append(values - values.mean())
    return np.concatenate(pooled)


def excess_kurtosis(x):
    v = float((x * x).mean())
    return float((x ** 4).mean()) / (v * v) - 3.0 if v > 0 else math.nan


def plain_bound_row(test, kind, per_seed):
    """A summary row of a plain assert: its value's spread over the seed
    sets against the median of its bound (for abs(value) <= bound, the value
    is the deviation and its mean the offset)."""
    v = np.array([e["value"] for e in per_seed])
    bound = float(np.median([e["bound"] for e in per_seed]))
    sd, mean, op = float(v.std(ddof=1)), float(v.mean()), per_seed[0]["op"]
    room = bound - abs(mean) if op == "abs" else bound - mean if op == "<" else mean - bound
    margin = room / sd if sd > 0 else math.inf if room >= 0 else -math.inf
    sdm = sd / math.sqrt(len(v))
    offset_sdm = mean / sdm if op == "abs" and sdm > 0 else math.nan
    scaled = scaled_margin(v, np.array([e["bound"] for e in per_seed])) if op == "abs" else math.nan
    return (margin, scaled, math.nan, offset_sdm, sd, math.nan, bound, mean, excess_kurtosis(v - mean),
            f"{kind} {op} {test}")


def scaled_margin(deviations, bounds):
    """The bound in root-mean-square deviations, each deviation taken in its
    own seed set's bound: where a bound follows its seed set's error (which
    a rare far reading raises with the deviation), this is the margin that
    counts, and the plain margin, from the median bound, reads low."""
    if not np.all(bounds > 0):
        return math.nan
    z = deviations / bounds
    rms = float(np.sqrt(np.mean(z * z)))
    return 1.0 / rms if rms > 0 else math.inf


def summary(logs, name, show_all):
    checks, failed = {}, {}
    paths = sorted(glob.glob(os.path.join(logs, f"{name}-*.jsonl")))
    for path in paths:
        seen = {}
        for line in open(path):
            e = json.loads(line)
            if e["kind"] == "outcome":
                if e["outcome"] == "failed":
                    failed.setdefault(e["test"], []).append(path)
                continue
            if e["kind"] == "bound":
                e = dict(e, kind=f"bound@{e['line']}")
            elif e["kind"] not in ("physical", "agreement"):
                continue
            k = (e["test"], e["kind"], seen.setdefault((e["test"], e["kind"]), 0))
            seen[(e["test"], e["kind"])] += 1
            checks.setdefault(k, []).append(e)
    print(f"{name}: {len(paths)} seed sets, {len(checks)} checks; failed: {failed or 'none'}")
    rows = []
    for (test, kind, _), per_seed in checks.items():
        if len(per_seed) < 2:
            continue
        if kind.startswith("bound@"):
            rows.append(plain_bound_row(test, kind, per_seed))
            continue
        d = deviations(per_seed)
        sd, error, bound = float(d[:, 0].std(ddof=1)), float(np.median(d[:, 1])), float(np.median(d[:, 2]))
        offset = float(d[:, 0].mean())
        margin = (bound - abs(offset)) / sd if sd > 0 else math.inf
        sdm = sd / math.sqrt(len(d))
        rows.append((margin, scaled_margin(d[:, 0], d[:, 2]), sd / error if error > 0 else math.nan,
                     offset / sdm if sdm > 0 else 0.0, sd, error, bound, offset,
                     excess_kurtosis(rendering_means(per_seed)), f"{kind} {test}"))
    rows.sort(key=lambda r: r[0])
    print(f"{'margin':>7} {'scaled':>6} {'sd/err':>6} {'off/sdm':>7} {'sd':>9} {'error':>9} {'bound':>9} {'offset':>10} "
          f"{'kurt':>5}  check")
    for r in rows if show_all else rows[:30]:
        print(f"{r[0]:7.2f} {r[1]:6.2f} {r[2]:6.2f} {r[3]:7.2f} {r[4]:9.3g} {r[5]:9.3g} {r[6]:9.3g} {r[7]:10.3g} {r[8]:5.1f}  "
              f"{r[9]}")
    print(f"margin below 4: {sum(r[0] < 4 for r in rows)}; |offset/sdm| above 3: {sum(abs(r[2]) > 3 for r in rows)}")


def main(argv):
    if len(argv) >= 4 and argv[0] == "run":
        seeds = [0, 1, 2, 3, 4, 5, 6, 7]
        if "--seeds" in argv:
            lo, _, hi = argv[argv.index("--seeds") + 1].partition("-")
            seeds = list(range(int(lo), int(hi or lo) + 1))
        select = argv[argv.index("-k") + 1] if "-k" in argv else None
        run(argv[1], argv[2], argv[3], seeds, "--quick" in argv, select)
    elif len(argv) >= 3 and argv[0] == "summary":
        summary(argv[1], argv[2], "--all" in argv)
    else:
        print(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
