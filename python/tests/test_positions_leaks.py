"""No memory kept over 100 000 calls of the positions module: Python's allocations (tracemalloc)
and the process's resident size both stay within a bound that one leaked object per call would
pass many times over."""

import gc
import tracemalloc

import zelmora
from conftest import PATIENCE

CALLS = 100_000


def resident_kib():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS in /proc/self/status")


def measure(work, rounds):
    work(1000)  # what the first calls allocate once (caches, the module's threads)
    gc.collect()
    tracemalloc.start()
    before_python = tracemalloc.get_traced_memory()[0]
    before_rss = resident_kib()
    work(rounds)
    gc.collect()
    grown_python = tracemalloc.get_traced_memory()[0] - before_python
    tracemalloc.stop()
    return grown_python, resident_kib() - before_rss


def test_fixes_and_their_attributes_keep_nothing():
    def work(rounds):
        for i in range(rounds):
            fix = zelmora.Fix(48.5, -2.25, 12.0, 5.0, 3.0, 1.8e9 + i, 1.5, 90.0, source="s")
            fix.latitude, fix.altitude, fix.speed, fix.quality, fix.source, fix.sky
            str(fix)
    python, rss = measure(work, CALLS)
    # One leaked fix per call would be megabytes.
    assert python < 64 * 1024, python
    assert rss < 4 * 1024, rss


def test_one_fix_keeps_nothing():
    def work(rounds):
        for _ in range(rounds):
            zelmora.one_fix("fixed:48.5,-2.25", timeout=PATIENCE).latitude
    python, rss = measure(work, CALLS)
    assert python < 64 * 1024, python
    assert rss < 8 * 1024, rss


def test_streams_keep_nothing():
    def work(rounds):
        for _ in range(rounds):
            for fix in zelmora.positions("fixed:48.5,-2.25", timeout=PATIENCE):
                fix.longitude
    python, rss = measure(work, 2000)  # a thread each: fewer rounds
    assert python < 64 * 1024, python
    assert rss < 8 * 1024, rss
