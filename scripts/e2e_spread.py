#!/usr/bin/env python3
"""How an end-to-end test file's statistical checks spread over seeds.

A check's bound must hold at four standard deviations of the real spread of
what it measures, which one run cannot show. This runs a test file once per
seed set (GABLE_E2E_SEED=k) and logs every check of transportcheck
(expect_physical, expect_agreement) and every scenedoc.mean_and_error, then
summarises per check: the spread of the measured deviation over the seed
sets, the error the check estimated itself, its bound and the mean offset.

    scripts/e2e_spread.py run BUILD_DIR LOG_DIR tests/e2e/test_x.py --seeds 0-7 [--quick]
    scripts/e2e_spread.py summary LOG_DIR test_x [--all]

--quick runs as the sanitizer build's tests do (GABLE_E2E_QUICK=1 and the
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
and positive for rare far readings).
"""

import glob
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

    # Test files import these names when they are collected, after this.
    tc.expect_physical, tc.expect_agreement, sd.mean_and_error = logged_physical, logged_agreement, \
        logged_mean_and_error


def pytest_runtest_setup(item):
    _current["test"] = item.nodeid.split("::", 1)[-1]


def pytest_runtest_logreport(report):
    if report.when == "call" or report.failed:
        _record("outcome", when=report.when, outcome=report.outcome)


# --- running and summarising -----------------------------------------------------


def run(build, logs, test_file, seeds, quick):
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
                               os.path.abspath(test_file)], cwd=tmp, env=env, capture_output=True, text=True)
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
            if e["kind"] not in ("physical", "agreement"):
                continue
            k = (e["test"], e["kind"], seen.setdefault((e["test"], e["kind"]), 0))
            seen[(e["test"], e["kind"])] += 1
            checks.setdefault(k, []).append(e)
    print(f"{name}: {len(paths)} seed sets, {len(checks)} checks; failed: {failed or 'none'}")
    rows = []
    for (test, kind, _), per_seed in checks.items():
        if len(per_seed) < 2:
            continue
        d = deviations(per_seed)
        sd, error, bound = float(d[:, 0].std(ddof=1)), float(np.median(d[:, 1])), float(np.median(d[:, 2]))
        offset = float(d[:, 0].mean())
        margin = (bound - abs(offset)) / sd if sd > 0 else math.inf
        sdm = sd / math.sqrt(len(d))
        rows.append((margin, sd / error if error > 0 else math.nan, offset / sdm if sdm > 0 else 0.0, sd, error,
                     bound, offset, excess_kurtosis(rendering_means(per_seed)), f"{kind} {test}"))
    rows.sort(key=lambda r: r[0])
    print(f"{'margin':>7} {'sd/err':>6} {'off/sdm':>7} {'sd':>9} {'error':>9} {'bound':>9} {'offset':>10} {'kurt':>5}  check")
    for r in rows if show_all else rows[:30]:
        print(f"{r[0]:7.2f} {r[1]:6.2f} {r[2]:7.2f} {r[3]:9.3g} {r[4]:9.3g} {r[5]:9.3g} {r[6]:10.3g} {r[7]:5.1f}  {r[8]}")
    print(f"margin below 4: {sum(r[0] < 4 for r in rows)}; |offset/sdm| above 3: {sum(abs(r[2]) > 3 for r in rows)}")


def main(argv):
    if len(argv) >= 4 and argv[0] == "run":
        seeds = [0, 1, 2, 3, 4, 5, 6, 7]
        if "--seeds" in argv:
            lo, _, hi = argv[argv.index("--seeds") + 1].partition("-")
            seeds = list(range(int(lo), int(hi or lo) + 1))
        run(argv[1], argv[2], argv[3], seeds, "--quick" in argv)
    elif len(argv) >= 3 and argv[0] == "summary":
        summary(argv[1], argv[2], "--all" in argv)
    else:
        print(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
