import math
import threading

import numpy as np
import pytest

import zelmora
from core_support import WRONG_KINDS

RNG = np.random.default_rng(20270102)
N = 257  # not a multiple of the vector width, so the tail is exercised too


def points(n=N):
    return RNG.uniform(-90.0, 90.0, n), RNG.uniform(-180.0, 180.0, n)


def around(a, b):
    """Differences of courses in degrees, taken around the circle."""
    d = np.abs(a - b) % 360.0
    return np.minimum(d, 360.0 - d)


# Each batch function, how to call it with arrays of n elements, and its argument names in
# order; the scalar each result must match.
def call_from(function, arrays, **keywords):
    return function(51.5, -0.12, *arrays, **keywords)


FUNCTIONS = [
    ("distances_from", zelmora.distances_from, ["latitudes", "longitudes"], call_from),
    ("directions_from", zelmora.directions_from, ["latitudes", "longitudes"], call_from),
    ("distances_pairwise", zelmora.distances_pairwise,
     ["from_latitudes", "from_longitudes", "to_latitudes", "to_longitudes"],
     lambda f, a, **k: f(*a, **k)),
    ("directions_pairwise", zelmora.directions_pairwise,
     ["from_latitudes", "from_longitudes", "to_latitudes", "to_longitudes"],
     lambda f, a, **k: f(*a, **k)),
]
IDS = [f[0] for f in FUNCTIONS]


def good_arrays(names, n=N):
    lats, lons = points(n)
    lats2, lons2 = points(n)
    return [lats, lons, lats2, lons2][:len(names)]


def test_distances_and_directions_match_the_scalar_coordinate_functions():
    lats, lons = points()
    lats2, lons2 = points()
    lats[:4] = [51.5, 51.5, -10.0, float("nan")]
    lons[:4] = [-0.12, 100.0, -0.12, 0.0]
    origin = zelmora.Coordinate(51.5, -0.12)
    fr = [zelmora.Coordinate(a, o) for a, o in zip(lats, lons)]
    to = [zelmora.Coordinate(a, o) for a, o in zip(lats2, lons2)]
    expected = {
        "distances_from": [origin.distance_to(c) for c in fr],
        "directions_from": [origin.direction_to(c) for c in fr],
        "distances_pairwise": [a.distance_to(b) for a, b in zip(fr, to)],
        "directions_pairwise": [a.direction_to(b) for a, b in zip(fr, to)],
    }
    got = {
        "distances_from": zelmora.distances_from(51.5, -0.12, lats, lons),
        "directions_from": zelmora.directions_from(51.5, -0.12, lats, lons),
        "distances_pairwise": zelmora.distances_pairwise(lats, lons, lats2, lons2),
        "directions_pairwise": zelmora.directions_pairwise(lats, lons, lats2, lons2),
    }
    for name, values in got.items():
        want = np.array(expected[name])
        assert values.dtype == np.float64 and values.shape == (N,), name
        assert np.array_equal(np.isnan(values), np.isnan(want)), name
        ok = ~np.isnan(want)
        if name.startswith("distances"):
            assert np.allclose(values[ok], want[ok], rtol=1e-12, atol=0.0), name
        else:
            assert np.all(around(values[ok], want[ok]) <= 1e-12 * 360.0), name
    assert got["distances_from"][0] == 0.0  # the origin itself
    assert got["directions_from"][0] == 0.0
    assert got["directions_from"][2] == 180.0  # on the same meridian, due south
    assert math.isnan(got["distances_from"][3])


def test_london_to_paris_in_metres():
    d = zelmora.distances_from(51.5074, -0.1278, np.array([48.8566]), np.array([2.3522]))
    assert d[0] == pytest.approx(343924.85, abs=0.01)


@pytest.mark.parametrize("name, function, names, call", FUNCTIONS, ids=IDS)
def test_empty_arrays_give_an_empty_result(name, function, names, call):
    arrays = [np.empty(0) for _ in names]
    assert call(function, arrays).shape == (0,)
    out = np.empty(0)
    assert call(function, arrays, out=out) is out




@pytest.mark.parametrize("kind", WRONG_KINDS)
@pytest.mark.parametrize("name, function, names, call", FUNCTIONS, ids=IDS)
def test_every_wrong_kind_of_input_raises_type_error_naming_it(name, function, names, call,
                                                                kind):
    for index, argument in enumerate(names):
        arrays = good_arrays(names)
        arrays[index] = WRONG_KINDS[kind](arrays[index])
        with pytest.raises(TypeError, match=f"^{argument} must be"):
            call(function, arrays)


@pytest.mark.parametrize("kind", [k for k in WRONG_KINDS if k != "None"])
@pytest.mark.parametrize("name, function, names, call", FUNCTIONS, ids=IDS)
def test_every_wrong_kind_of_out_raises_type_error(name, function, names, call, kind):
    out = WRONG_KINDS[kind](np.full(N, -1.0))
    with pytest.raises(TypeError, match="^out must be"):
        call(function, good_arrays(names), out=out)


@pytest.mark.parametrize("name, function, names, call", FUNCTIONS, ids=IDS)
def test_lengths_that_differ_raise_value_error_naming_the_argument(name, function, names, call):
    for index, argument in enumerate(names[1:], start=1):
        arrays = good_arrays(names)
        arrays[index] = arrays[index][:-1]
        with pytest.raises(ValueError, match=f"^{argument} has {N - 1} elements, {names[0]} {N}"):
            call(function, arrays)
    for length in (0, N - 1, N + 1):
        out = np.full(length, -1.0)
        with pytest.raises(ValueError, match=f"^out has {length} elements"):
            call(function, good_arrays(names), out=out)
        assert np.all(out == -1.0)


@pytest.mark.parametrize("name, function, names, call", FUNCTIONS, ids=IDS)
def test_a_read_only_out_raises_and_stays_untouched(name, function, names, call):
    out = np.full(N, -1.0)
    out.flags.writeable = False
    with pytest.raises(ValueError, match="^out is read-only"):
        call(function, good_arrays(names), out=out)
    assert np.all(out == -1.0)


@pytest.mark.parametrize("name, function, names, call", FUNCTIONS, ids=IDS)
def test_out_is_written_in_place_and_returned(name, function, names, call):
    arrays = good_arrays(names)
    expected = call(function, arrays)
    storage = np.full(N + 2, -1.0)
    out = storage[1:-1]  # a contiguous view: results must land in storage itself
    result = call(function, arrays, out=out)
    assert result is out
    assert np.array_equal(storage[1:-1], expected)
    assert storage[0] == -1.0 and storage[-1] == -1.0


@pytest.mark.parametrize("name, function, names, call", FUNCTIONS, ids=IDS)
def test_out_may_be_an_input_itself(name, function, names, call):
    for index in range(len(names)):
        arrays = good_arrays(names)
        expected = call(function, [a.copy() for a in arrays])
        target = arrays[index]
        assert call(function, arrays, out=target) is target
        assert np.array_equal(target, expected)


@pytest.mark.parametrize("name, function, names, call", FUNCTIONS, ids=IDS)
def test_out_overlapping_an_input_in_part_raises(name, function, names, call):
    storage = np.concatenate(good_arrays(names))
    arrays = [storage[i * N:(i + 1) * N] for i in range(len(names))]
    before = storage.copy()
    with pytest.raises(ValueError, match=f"^out overlaps {names[0]}"):
        call(function, arrays, out=storage[1:N + 1])
    assert np.array_equal(storage, before)


def test_inputs_are_not_changed():
    lats, lons = points()
    copies = lats.copy(), lons.copy()
    zelmora.distances_from(0.0, 0.0, lats, lons)
    zelmora.directions_pairwise(lats, lons, lons / 2, lats)
    assert np.array_equal(lats, copies[0]) and np.array_equal(lons, copies[1])


def observe_while_running(run, out):
    """How often a second Python thread sees `out` half written while `run` fills it in
    another thread: more than zero only if the GIL was released during the call (with the GIL
    held, no Python code runs between the first element written and the last)."""
    out[:] = np.nan
    done = threading.Event()
    seen = [0, 0]  # half written, polls

    def observer():
        while not done.is_set():
            seen[1] += 1
            if not math.isnan(out[0]) and math.isnan(out[-1]):
                seen[0] += 1

    watcher = threading.Thread(target=observer)
    watcher.start()
    try:
        # Several tries: each batch takes tens of milliseconds; one is normally enough.
        for _ in range(20):
            out[:] = np.nan
            run()
            if seen[0] > 0:
                break
    finally:
        done.set()
        watcher.join(timeout=30)
    assert not math.isnan(out[-1])
    return seen[0]


BIG = 4_000_000


@pytest.mark.parametrize("name, function, names, call", FUNCTIONS, ids=IDS)
def test_the_gil_is_released_while_a_batch_runs(name, function, names, call):
    arrays = [np.linspace(-60.0, 60.0, BIG) for _ in names]
    out = np.empty(BIG)
    assert observe_while_running(lambda: call(function, arrays, out=out), out) > 0
