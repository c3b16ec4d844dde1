"""Shared pytest settings of the end-to-end tests.

GABLE_E2E_SHARD="k/n" keeps every n-th collected test starting at the k-th
(k counted from 0) and deselects the rest, so that ctest can run a long
test file as n tests side by side (tests/e2e/e2e.cmake).

A test module that sets RENDERS_STOP_AT_COUNT = True has its renderings
through scenedoc.render stopped as soon as they hold the samples asked for
(scenedoc.STOP_AT_COUNT), rather than at the next once-a-second check of
their halt condition.

GABLE_E2E_MARGINS names a log of how near each check came to its bound
(margins.py says how to log plain asserts too, and ranks the logs).
"""

import os
import sys

import pytest

import margins


@pytest.fixture(autouse=True, scope="module")
def _renders_stop_at_count(request):
    # Module scope: set before the module's own fixtures of that scope render.
    scenedoc = sys.modules.get("scenedoc")
    if scenedoc is None:
        yield
        return
    scenedoc.STOP_AT_COUNT = bool(getattr(request.module, "RENDERS_STOP_AT_COUNT", False))
    yield
    scenedoc.STOP_AT_COUNT = False


def pytest_collection_modifyitems(config, items):
    shard = os.environ.get("GABLE_E2E_SHARD")
    if not shard:
        return
    try:
        k, n = (int(part) for part in shard.split("/"))
    except ValueError:
        raise pytest.UsageError(f"GABLE_E2E_SHARD={shard!r}: expected k/n with 0 <= k < n")
    if not 0 <= k < n:
        raise pytest.UsageError(f"GABLE_E2E_SHARD={shard!r}: expected k/n with 0 <= k < n")
    kept = [item for i, item in enumerate(items) if i % n == k]
    dropped = [item for i, item in enumerate(items) if i % n != k]
    if dropped:
        config.hook.pytest_deselected(items=dropped)
        items[:] = kept


def pytest_assertion_pass(item, lineno, orig, expl):
    # Called only where pytest rewrote the module with the hook enabled.
    margins.record_assert(item.path, lineno, orig, expl)
