import math
import threading

import numpy as np
import pytest

import zelmora
from core_support import WRONG_KINDS, require_program, run_lines

# Pairs of points: ordinary, short, across the antimeridian, polar, nearly antipodal (where
# simpler methods fail) and exactly antipodal on the equator.
PAIRS = [
    (40.6, -73.8, 49.01666667, 2.55),
    (51.5074, -0.1278, 48.8566, 2.3522),
    (10.0, 179.5, -10.0, -179.5),
    (89.9, 0.0, 89.9, 180.0),
    (-90.0, 0.0, 45.0, 45.0),
    (0.0, 0.0, 0.5, 179.7),
    (-30.12345, 0.0, 29.9, 179.8),
    (0.0, 0.0, 0.0, 180.0),
    (1.0, 2.0, 1.0, 2.0),
]


def test_inverse_agrees_with_geodsolve():
    geodsolve = require_program("GeodSolve")
    lines = run_lines(geodsolve, ["-i", "-p", "9"], [" ".join(map(repr, p)) for p in PAIRS])
    for pair, line in zip(PAIRS, lines):
        azimuth1, azimuth2, distance = map(float, line.split())
        solution = zelmora.inverse(*pair)
        assert solution.distance == pytest.approx(distance, abs=1e-8), pair
        if distance > 0.0 and pair != (0.0, 0.0, 0.0, 180.0):  # antipodes: any azimuth
            assert solution.azimuth1 == pytest.approx(azimuth1, abs=1e-9), pair
            assert solution.azimuth2 == pytest.approx(azimuth2, abs=1e-9), pair


def test_inverse_batch_gives_exactly_the_scalar_answers():
    columns = [np.array(c, dtype=np.float64) for c in zip(*PAIRS)]
    distances, azimuths1, azimuths2 = zelmora.inverse_batch(*columns)
    for i, pair in enumerate(PAIRS):
        solution = zelmora.inverse(*pair)
        assert (distances[i], azimuths1[i], azimuths2[i]) == (
            solution.distance, solution.azimuth1, solution.azimuth2)
    assert all(a.dtype == np.float64 and a.shape == (len(PAIRS),)
               for a in (distances, azimuths1, azimuths2))
    empty = zelmora.inverse_batch(*[np.empty(0)] * 4)
    assert [a.shape for a in empty] == [(0,)] * 3


def test_inverse_batch_is_the_scalar_inverse_bit_for_bit():
    # == would take -0.0 for 0.0 and fail on NaN; the bits show any change of rounding in the
    # batch's path. Random pairs over the globe (nearly antipodal ones included), then poles,
    # coincident points, signed zeros, longitudes beyond [-180, 180] and NaN.
    rng = np.random.default_rng(27)
    count = 4000
    columns = [np.degrees(np.arcsin(rng.uniform(-1.0, 1.0, count))),
               rng.uniform(-540.0, 540.0, count),
               np.degrees(np.arcsin(rng.uniform(-1.0, 1.0, count))),
               rng.uniform(-180.0, 180.0, count)]
    columns[2][:500] = -columns[0][:500] + rng.uniform(-0.01, 0.01, 500)
    columns[3][:500] = columns[1][:500] + 180.0 + rng.uniform(-0.5, 0.5, 500)
    special = [(90.0, 0.0, -90.0, 0.0), (-90.0, 10.0, -90.0, -170.0), (0.0, -0.0, -0.0, 0.0),
               (-0.0, 180.0, 0.0, -180.0), (45.0, 720.0, 45.0, 0.0), (math.nan, 0.0, 1.0, 1.0),
               (1.0, math.nan, 1.0, 1.0), (1.0, 1.0, 1.0, math.inf), (0.0, 0.0, 0.0, 180.0)]
    columns = [np.concatenate([c, [row[k] for row in special]]) for k, c in enumerate(columns)]
    batch = np.stack(zelmora.inverse_batch(*columns), axis=1)
    scalar = np.array([[s.distance, s.azimuth1, s.azimuth2]
                       for s in (zelmora.inverse(*row) for row in zip(*columns))])
    mismatched = np.flatnonzero(np.any(batch.view(np.uint64) != scalar.view(np.uint64), axis=1))
    assert mismatched.size == 0, [(list(zip(*columns))[i], batch[i], scalar[i])
                                  for i in mismatched[:3]]


NAMES = ["latitudes1", "longitudes1", "latitudes2", "longitudes2"]


@pytest.mark.parametrize("kind", WRONG_KINDS)
def test_inverse_batch_refuses_every_wrong_kind_naming_the_argument(kind):
    for index, name in enumerate(NAMES):
        arrays = [np.linspace(0.0, 10.0, 9) for _ in NAMES]
        arrays[index] = WRONG_KINDS[kind](arrays[index])
        with pytest.raises(TypeError, match=f"^{name} must be"):
            zelmora.inverse_batch(*arrays)


def test_inverse_batch_refuses_lengths_that_differ_and_bad_latitudes():
    for index, name in enumerate(NAMES[1:], start=1):
        arrays = [np.zeros(5) for _ in NAMES]
        arrays[index] = np.zeros(4)
        with pytest.raises(ValueError, match=f"^{name} has 4 elements, latitudes1 5"):
            zelmora.inverse_batch(*arrays)
    arrays = [np.zeros(5) for _ in NAMES]
    arrays[2][3] = 91.0
    with pytest.raises(ValueError, match="^element 3: .*latitude 91 is outside"):
        zelmora.inverse_batch(*arrays)


def test_inverse_batch_releases_the_gil():
    # A second thread changes the first and the last pair while the batch runs. With the GIL
    # held through the call, its two writes land both before the call or both after it; a
    # result that has the old first pair and the new last one shows that Python code ran in
    # the middle of the call.
    n = 400_000
    arrays = [np.linspace(-80.0, 80.0, n), np.linspace(-170.0, 170.0, n),
              np.linspace(80.0, -80.0, n), np.linspace(170.0, -170.0, n)]
    old_first = zelmora.inverse(*(a[0] for a in arrays)).distance
    new_last = zelmora.inverse(0.0, 0.0, 0.0, 1.0).distance
    midway = 0
    for _ in range(20):
        for a, value in zip(arrays, (-80.0, -170.0, 80.0, 170.0)):
            a[0] = value
            a[-1] = -value
        go = threading.Event()
        changed = threading.Event()

        def change():
            go.wait(timeout=30)
            for a, value in zip(arrays, (0.0, 0.0, 0.0, 1.0)):
                a[0] = value
                a[-1] = value
            changed.set()

        changer = threading.Thread(target=change)
        changer.start()
        go.set()
        distances = zelmora.inverse_batch(*arrays)[0]
        changer.join(timeout=30)
        assert changed.is_set()
        if distances[0] == old_first and distances[-1] == new_last:
            midway += 1
            break
    assert midway > 0


def test_nan_gives_nan_and_latitudes_out_of_range_raise():
    solution = zelmora.inverse(float("nan"), 0.0, 1.0, 1.0)
    assert math.isnan(solution.distance)
    for arguments in [(91.0, 0.0, 0.0, 0.0), (0.0, 0.0, -90.5, 0.0)]:
        with pytest.raises(ValueError, match="latitude"):
            zelmora.inverse(*arguments)
    with pytest.raises(ValueError, match="latitude"):
        zelmora.direct(90.5, 0.0, 0.0, 1000.0)


def test_direct_returns_to_the_inverse_end():
    for pair in PAIRS[:7]:
        solution = zelmora.inverse(*pair)
        end = zelmora.direct(pair[0], pair[1], solution.azimuth1, solution.distance)
        assert zelmora.inverse(pair[2], pair[3], end.latitude, end.longitude).distance < 1e-6
        assert -180.0 <= end.longitude <= 180.0
    assert zelmora.direct(latitude=0.0, longitude=0.0, azimuth=90.0, distance=0.0).longitude == 0.0


def test_solutions_read_as_their_fields():
    text = repr(zelmora.inverse(0.0, 0.0, 0.0, 1.0))
    assert text.startswith("zelmora.InverseSolution(distance=111319.49079")
    assert "DirectSolution(latitude=" in repr(zelmora.direct(0.0, 0.0, 90.0, 1.0))


def test_points_between_spaces_points_along_the_geodesic():
    points = zelmora.points_between(0.0, 0.0, 1.0, 1.0, spacing=50_000.0)
    assert points.shape == (5, 2) and points.dtype == np.float64
    assert points[0].tolist() == [0.0, 0.0] and points[-1].tolist() == [1.0, 1.0]
    steps = [zelmora.inverse(*points[i], *points[i + 1]).distance for i in range(4)]
    assert steps[:3] == pytest.approx([50_000.0] * 3, abs=1e-6)
    assert 0.0 < steps[3] <= 50_000.0
    assert zelmora.points_between(5.0, 5.0, 5.0, 5.0, 10.0).shape == (2, 2)


def test_points_from_ends_at_the_distance():
    points = zelmora.points_from(10.0, 20.0, azimuth=30.0, distance=25_000.0, spacing=10_000.0)
    assert points.shape == (4, 2)
    end = zelmora.direct(10.0, 20.0, 30.0, 25_000.0)
    assert points[-1].tolist() == pytest.approx([end.latitude, end.longitude], abs=1e-12)


@pytest.mark.parametrize("call, message", [
    (lambda: zelmora.points_between(0.0, 0.0, 1.0, 1.0, 0.0), "spacing"),
    (lambda: zelmora.points_between(0.0, 0.0, 1.0, 1.0, float("nan")), "spacing"),
    (lambda: zelmora.points_between(95.0, 0.0, 1.0, 1.0, 1.0), "latitude"),
    (lambda: zelmora.points_between(0.0, 0.0, 0.0, 179.0, 1e-3), "more than 10000000 points"),
    (lambda: zelmora.points_from(0.0, 0.0, 0.0, 1e7, 1e-3), "more than 10000000 points"),
    (lambda: zelmora.points_from(0.0, 0.0, 0.0, -1.0, 1.0), "distance"),
])
def test_points_refuse_bad_values(call, message):
    with pytest.raises(ValueError, match=message):
        call()


def test_path_length_is_the_sum_of_its_geodesics():
    lats, lons = [0.0, 1.0, 1.0, 2.0], [0.0, 1.0, 1.0, -1.0]
    expected = sum(zelmora.inverse(lats[i], lons[i], lats[i + 1], lons[i + 1]).distance
                   for i in range(3))
    assert zelmora.path_length(lats, lons) == pytest.approx(expected, abs=1e-6)
    assert zelmora.path_length(np.array(lats), np.array(lons)) == pytest.approx(expected, abs=1e-6)
    assert zelmora.path_length([1.0], [2.0]) == 0.0
    assert zelmora.path_length([], []) == 0.0


def test_polygon_area_is_signed_by_orientation():
    lats, lons = [0.0, 0.0, 1.0, 1.0], [0.0, 1.0, 1.0, 0.0]
    counter = zelmora.polygon_area(lats, lons)
    clockwise = zelmora.polygon_area(lats[::-1], lons[::-1])
    assert counter.area == pytest.approx(12308778361.47, rel=1e-9)
    assert clockwise.area == pytest.approx(-counter.area, abs=0.1)
    assert counter.perimeter == pytest.approx(clockwise.perimeter, abs=1e-6)
    assert zelmora.polygon_area([0.0, 1.0], [0.0, 0.0]).area == 0.0
    assert zelmora.EARTH_AREA == pytest.approx(510065621724088.4, abs=0.1)


@pytest.mark.parametrize("function", [zelmora.path_length, zelmora.polygon_area])
def test_paths_and_polygons_refuse_bad_vertices(function):
    with pytest.raises(ValueError, match="has 2 elements, latitudes 3"):
        function([0.0, 1.0, 2.0], [0.0, 1.0])
    with pytest.raises(TypeError, match="latitudes must be a one-dimensional"):
        function([[0.0, 1.0]], [0.0])
    with pytest.raises(TypeError, match="longitudes must be a one-dimensional"):
        function([0.0], ["east"])
    with pytest.raises(ValueError, match="latitude"):
        function([0.0, 91.0, 1.0], [0.0, 1.0, 2.0])


# Grid references, against GeographicLib's GeoConvert where it reads the same text.
def test_grid_position_and_text_agree_with_geoconvert():
    geoconvert = require_program("GeoConvert")
    points = [(45.0, 15.0), (-33.9, 18.4), (60.0, 5.0), (89.0, 10.0), (-85.0, -60.0)]
    utm = run_lines(geoconvert, ["-u"], [f"{a} {o}" for a, o in points])
    mgrs = run_lines(geoconvert, ["-m", "-p", "0"], [f"{a} {o}" for a, o in points])
    for (latitude, longitude), utm_text, mgrs_text in zip(points, utm, mgrs):
        assert zelmora.utm_ups_text(latitude, longitude) == utm_text
        assert zelmora.mgrs_text(latitude, longitude) == mgrs_text
        position = zelmora.grid_position(latitude, longitude)
        assert zelmora.utm_ups_text(position) == utm_text
        assert position.to_geographic() == pytest.approx((latitude, longitude), abs=1e-9)


def test_grid_positions_read_and_print():
    position = zelmora.grid_position(45.0, 15.0)
    assert (position.zone, position.northern, position.easting) == (33, True, 500000.0)
    assert position == zelmora.GridPosition(33, True, 500000.0, position.northing)
    assert zelmora.grid_position(60.0, 5.0).zone == 32  # Norway's widened zone
    assert zelmora.grid_position(60.0, 5.0, zone=31).zone == 31
    assert zelmora.grid_position(89.0, 0.0).zone == zelmora.UPS_ZONE
    read = zelmora.read_utm_ups("33n 500000 4500000")
    assert read == zelmora.GridPosition(zone=33, northern=True, easting=500000.0,
                                        northing=4500000.0)
    assert zelmora.utm_ups_text(read, decimals=3) == "33n 500000.000 4500000.000"
    assert repr(read) == ("zelmora.GridPosition(zone=33, northern=True, easting=500000.0, "
                          "northing=4500000.0)")
    assert zelmora.read_mgrs("33UXP04") == pytest.approx((48.2495, 16.4144), abs=1e-4)
    assert zelmora.mgrs_text(45.0, 15.0, digits=0) == "33TWK"


@pytest.mark.parametrize("call, message", [
    (lambda: zelmora.read_utm_ups("32v 500000 6700000"), "32v"),
    (lambda: zelmora.read_utm_ups("nonsense"), "nonsense"),
    (lambda: zelmora.read_mgrs("33UXP0"), "33UXP0"),
    (lambda: zelmora.read_mgrs(""), ""),
    (lambda: zelmora.mgrs_text(45.0, 15.0, digits=12), "12"),
    (lambda: zelmora.utm_ups_text(45.0, 15.0, decimals=10), "10"),
    (lambda: zelmora.grid_position(91.0, 0.0), "91"),
    (lambda: zelmora.grid_position(45.0, 15.0, zone=61), "61"),
    (lambda: zelmora.GridPosition(61, True, 0.0, 0.0).to_geographic(), "61"),
    (lambda: zelmora.utm_ups_text(zelmora.GridPosition(33, True, -1e9, 0.0)), "Easting"),
])
def test_grid_errors_raise_value_error_with_the_library_message(call, message):
    with pytest.raises(ValueError, match=message):
        call()
