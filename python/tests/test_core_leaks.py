"""No memory is lost over 100 000 calls of the batch and exact-geodesy bindings, results and
errors alike: neither Python objects (tracemalloc, which also sees NumPy's array data) nor
anything else (the resident set size)."""

import gc
import tracemalloc

import numpy as np
import pytest

import zelmora
from core_support import resident_bytes

CALLS = 100_000
LATS = np.linspace(-60.0, 60.0, 64)
LONS = np.linspace(-170.0, 170.0, 64)
OUT = np.empty(64)
SHORT = np.empty(63)


def raises(function, *arguments, **keywords):
    try:
        function(*arguments, **keywords)
    except (TypeError, ValueError):
        return
    raise AssertionError("no error")


CASES = {
    "distances_from": lambda: zelmora.distances_from(1.0, 2.0, LATS, LONS),
    "directions_from into out": lambda: zelmora.directions_from(1.0, 2.0, LATS, LONS, out=OUT),
    "distances_pairwise": lambda: zelmora.distances_pairwise(LATS, LONS, LONS, LATS),
    "directions_pairwise": lambda: zelmora.directions_pairwise(LATS, LONS, LONS, LATS),
    "inverse_batch": lambda: zelmora.inverse_batch(LATS, LONS, LONS / 2.0, LATS),
    "inverse": lambda: zelmora.inverse(1.0, 2.0, 3.0, 4.0),
    "wrong dtype": lambda: raises(zelmora.distances_from, 1.0, 2.0, LATS.astype(np.float32),
                                  LONS),
    "wrong length": lambda: raises(zelmora.distances_pairwise, LATS, LONS, LATS, LONS,
                                   out=SHORT),
    "bad latitude": lambda: raises(zelmora.inverse_batch, LATS + 100.0, LONS, LATS, LONS),
    "bad text": lambda: raises(zelmora.read_coordinate, "nowhere"),
}


@pytest.mark.parametrize("case", CASES)
def test_no_leak_over_100000_calls(case):
    call = CASES[case]
    for _ in range(2000):  # warm up: caches, free lists, the allocator's arenas
        call()
    gc.collect()
    rss_before = resident_bytes()
    tracemalloc.start()
    try:
        before, _ = tracemalloc.get_traced_memory()
        for _ in range(CALLS):
            call()
        gc.collect()
        after, _ = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    # A single lost 64-element array or exception per call would be 50 MB or more; the bounds
    # leave room for the interpreter's own bookkeeping.
    assert after - before < 64 * 1024, f"{case}: {after - before} bytes traced"
    assert resident_bytes() - rss_before < 4 * 1024 * 1024, case
