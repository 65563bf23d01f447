#!/usr/bin/python3
"""The Python module's batch geodesy beside pyproj's, in one process, on the same random pairs.

Prints one JSON object for bench/run (bench/goals, source "python"): nanoseconds per pair of

  distances_pairwise_ns  zelmora.distances_pairwise on NumPy float64 arrays
  inverse_batch_ns       zelmora.inverse_batch, the exact inverse problem, on the same arrays
  pyproj_inv_ns          pyproj.Geod(ellps="WGS84").inv, which solves the same exact problem

and how far the results lie from pyproj's (inverse_batch_max_difference_m, and
distances_pairwise_max_relative_difference, the batch's distances against the exact ones in
either unit the binding gives, km or m). Each contender runs once per round, in a new random
order every round, so that a slow spell of a shared machine falls on all of them alike; the
figure is the median over the rounds.

  /usr/bin/python3 bench/python_bench.py [PACKAGE_DIR]

PACKAGE_DIR holds the package folder zelmora/ (default build/bench/python, what bench/run
builds); "-" imports whatever zelmora the interpreter finds (an installed one). Run it with
Debian's python3, whose NumPy and pyproj the goals are about.
"""

import json
import os
import random
import statistics
import sys
import time

PAIRS = 1 << 20
ROUNDS = 7


def fail(message):
    print(f"bench/python_bench.py: {message}", file=sys.stderr)
    sys.exit(2)


def main():
    package_dir = sys.argv[1] if len(sys.argv) > 1 else "build/bench/python"
    if package_dir != "-":
        if not os.path.isdir(os.path.join(package_dir, "zelmora")):
            fail(f"no package zelmora/ in {package_dir}: build it first "
                 "(cmake --preset bench && cmake --build --preset bench)")
        sys.path.insert(0, os.path.abspath(package_dir))
    try:
        import numpy
    except ImportError:
        fail("NumPy is missing (Debian's python3-numpy)")
    try:
        import pyproj
    except ImportError:
        fail("pyproj is missing (Debian's python3-pyproj, in scripts/packages-ci.txt)")
    try:
        import zelmora
    except ImportError as e:
        fail(f"cannot import zelmora from {package_dir}: {e}")
    missing = [name for name in ("distances_pairwise", "inverse_batch")
               if not hasattr(zelmora, name)]
    if missing:
        fail(f"the module zelmora {zelmora.__version__} ({zelmora.__file__}) has no "
             f"{' and no '.join(missing)}")

    # Pairs over the whole globe, uniform by area, the same for every contender.
    rng = numpy.random.default_rng(20270102)
    lat1 = numpy.degrees(numpy.arcsin(rng.uniform(-1.0, 1.0, PAIRS)))
    lat2 = numpy.degrees(numpy.arcsin(rng.uniform(-1.0, 1.0, PAIRS)))
    lon1 = rng.uniform(-180.0, 180.0, PAIRS)
    lon2 = rng.uniform(-180.0, 180.0, PAIRS)
    geod = pyproj.Geod(ellps="WGS84")

    contenders = {
        "distances_pairwise_ns": lambda: zelmora.distances_pairwise(lat1, lon1, lat2, lon2),
        "inverse_batch_ns": lambda: zelmora.inverse_batch(lat1, lon1, lat2, lon2),
        # pyproj takes longitudes first; it returns the azimuths, then the distances in m.
        "pyproj_inv_ns": lambda: geod.inv(lon1, lat1, lon2, lat2),
    }
    results = {name: run() for name, run in contenders.items()}  # also a warm-up
    times = {name: [] for name in contenders}
    order = list(contenders)
    shuffle = random.Random(7)
    for _ in range(ROUNDS):
        shuffle.shuffle(order)
        for name in order:
            start = time.perf_counter_ns()
            contenders[name]()
            times[name].append((time.perf_counter_ns() - start) / PAIRS)

    report = {name: statistics.median(samples) for name, samples in times.items()}

    _, _, exact = results["pyproj_inv_ns"]
    exact = numpy.asarray(exact)
    distances = numpy.asarray(results["inverse_batch_ns"][0])
    report["inverse_batch_max_difference_m"] = float(numpy.max(numpy.abs(distances - exact)))
    batch = numpy.asarray(results["distances_pairwise_ns"])
    scale = 1000.0 if numpy.median(exact / numpy.maximum(batch, 1e-300)) > 100.0 else 1.0
    apart = exact > 1.0
    report["distances_pairwise_max_relative_difference"] = float(
        numpy.max(numpy.abs(batch[apart] * scale - exact[apart]) / exact[apart]))
    report["pairs"] = PAIRS
    print(json.dumps(report))


if __name__ == "__main__":
    main()
