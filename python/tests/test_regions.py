import json
import math

import pytest

import zelmora

SQUARE = [(0.0, 0.0), (0.0, 1.0), (1.0, 1.0), (1.0, 0.0)]
HOLE = [(0.4, 0.4), (0.4, 0.6), (0.6, 0.6), (0.6, 0.4)]


def test_circle_contains_measures_and_places():
    circle = zelmora.Region.circle("harbour", latitude=48.5, longitude=-2.25, radius=1000.0)
    assert circle.name == "harbour" and circle.is_circle
    assert circle.contains(48.5, -2.25)
    inside = zelmora.direct(48.5, -2.25, 90.0, 900.0)
    outside = zelmora.direct(48.5, -2.25, 90.0, 1100.0)
    assert circle.contains(inside.latitude, inside.longitude)
    assert not circle.contains(outside.latitude, outside.longitude)
    assert circle.boundary_distance(inside.latitude, inside.longitude) == pytest.approx(100.0,
                                                                                        abs=1e-3)
    assert circle.placement(inside.latitude, inside.longitude) == zelmora.Placement.INSIDE
    assert circle.placement(inside.latitude, inside.longitude, margin=150.0) == \
        zelmora.Placement.EDGE
    assert circle.placement(outside.latitude, outside.longitude, 50.0) == \
        zelmora.Placement.OUTSIDE
    [box] = circle.boxes
    assert box.south < 48.5 < box.north and box.west < -2.25 < box.east
    assert repr(circle) == "<zelmora.Region circle 'harbour'>"


def test_polygon_with_a_hole_and_a_multipolygon():
    ring = zelmora.Region.polygon("square", SQUARE, holes=[HOLE])
    assert not ring.is_circle
    assert ring.contains(0.2, 0.2)
    assert not ring.contains(0.5, 0.5)
    assert not ring.contains(1.5, 0.5)
    far = [(10.0, 10.0), (10.0, 11.0), (11.0, 11.0)]
    both = zelmora.Region.multi_polygon("two", [(SQUARE, []), (far, ())])
    assert both.contains(0.5, 0.5) and both.contains(10.2, 10.8)
    assert len(both.boxes) == 2
    # Across the antimeridian and either way round: the smaller side is inside.
    across = zelmora.Region.polygon("date line", [(-1.0, 179.5), (-1.0, -179.5), (1.0, -179.5),
                                                  (1.0, 179.5)][::-1])
    assert across.contains(0.0, 180.0) and across.contains(0.0, -179.9)
    assert not across.contains(0.0, 0.0)


@pytest.mark.parametrize("make, message", [
    (lambda: zelmora.Region.circle("c", 91.0, 0.0, 10.0), "latitude"),
    (lambda: zelmora.Region.circle("c", 0.0, 0.0, 0.0), "radius"),
    (lambda: zelmora.Region.circle("c", 0.0, 0.0, 1.1e7), "radius"),
    (lambda: zelmora.Region.circle("c", 0.0, 0.0, math.inf), "radius"),
    (lambda: zelmora.Region.polygon("p", SQUARE[:2]), "at least 3"),
    (lambda: zelmora.Region.polygon("p", [(0.0, 0.0), (95.0, 1.0), (1.0, 1.0)]), "vertex 1"),
    (lambda: zelmora.Region.polygon("p", SQUARE, [HOLE[:2]]), "hole"),
    (lambda: zelmora.Region.multi_polygon("m", []), ""),
])
def test_bad_regions_raise_value_error_saying_why(make, message):
    with pytest.raises(ValueError, match=message):
        make()


def test_wrong_types_of_points_raise_type_error():
    with pytest.raises(TypeError):
        zelmora.Region.polygon("p", [(0.0, 0.0, 0.0)] * 3)
    with pytest.raises(TypeError):
        zelmora.Region.polygon("p", "not points")


COLLECTION = {
    "type": "FeatureCollection",
    "features": [
        {"type": "Feature", "properties": {"name": "Harbour"},
         "geometry": {"type": "Point", "coordinates": [-2.25, 48.5]},
         "id": "ignored"},
        {"type": "Feature", "id": 7, "properties": {"radius": 5},
         "geometry": {"type": "Polygon",
                      "coordinates": [[[0, 0], [1, 0], [1, 1], [0, 1], [0, 0]]]}},
    ],
}
COLLECTION["features"][0]["properties"]["radius"] = 250.0


def test_read_geojson_names_regions_and_reads_their_shapes():
    harbour, square = zelmora.read_geojson(json.dumps(COLLECTION))
    assert (harbour.name, harbour.is_circle) == ("Harbour", True)
    assert (square.name, square.is_circle) == ("7", False)
    assert square.contains(0.5, 0.5)


def test_read_geojson_errors_name_the_origin_and_feature():
    bad = json.loads(json.dumps(COLLECTION))
    bad["features"][1]["geometry"]["coordinates"][0][2] = [1, 91]
    with pytest.raises(zelmora.GeoJsonError, match=r"^fences: feature 1 .*latitude 91") as error:
        zelmora.read_geojson(json.dumps(bad), origin="fences")
    assert error.value.feature == 1
    assert isinstance(error.value, ValueError)
    with pytest.raises(zelmora.GeoJsonError, match="^<input>: ") as error:
        zelmora.read_geojson("[1, 2")
    assert error.value.feature is None


def test_read_geojson_file(tmp_path):
    path = tmp_path / "fences.geojson"
    path.write_text(json.dumps(COLLECTION))
    assert [r.name for r in zelmora.read_geojson_file(str(path))] == ["Harbour", "7"]
    assert [r.name for r in zelmora.read_geojson_file(path)] == ["Harbour", "7"]
    assert len(zelmora.read_geojson_file(bytes(path))) == 2
    path.write_text('{"type": "Feature"}')
    with pytest.raises(zelmora.GeoJsonError, match="^" + str(path)):
        zelmora.read_geojson_file(str(path))
    with pytest.raises(FileNotFoundError) as missing:
        zelmora.read_geojson_file(str(tmp_path / "missing.geojson"))
    assert missing.value.filename == str(tmp_path / "missing.geojson")
    with pytest.raises(IsADirectoryError):
        zelmora.read_geojson_file(str(tmp_path))


def test_monitor_enters_dwells_and_leaves_with_hysteresis():
    monitor = zelmora.Monitor(dwell_time=30.0)
    assert monitor.dwell_time == 30.0
    harbour = monitor.add(zelmora.Region.circle("harbour", 48.5, -2.25, 1000.0))
    square = monitor.add(zelmora.Region.polygon("square", SQUARE))
    assert (harbour, square, len(monitor)) == (1, 2, 2)

    def at(distance, time, accuracy=10.0):
        p = zelmora.direct(48.5, -2.25, 0.0, distance)
        return [(e.kind, e.region_id) for e in monitor.update(p.latitude, p.longitude, time,
                                                              accuracy)]

    assert at(995.0, 0.0) == []  # inside, but within the accuracy of the edge
    assert not monitor.is_inside(harbour)
    assert at(500.0, 10.0) == [("entered", harbour)]
    assert monitor.is_inside(harbour)
    assert at(1005.0, 20.0) == []  # outside by less than the accuracy: no flapping
    assert at(600.0, 39.0) == []
    assert at(600.0, 40.0) == [("dwelling", harbour)]  # 30 s after the entry
    assert at(600.0, 80.0) == []  # once per stay
    events = monitor.update(0.5, 0.5, 90.0, 5.0)
    assert [(e.kind, e.region_id) for e in events] == [("left", harbour), ("entered", square)]
    left = events[0]
    assert (left.latitude, left.longitude, left.accuracy, left.time) == (0.5, 0.5, 5.0, 90.0)
    assert left.region.name == "harbour"
    assert "left \"harbour\" (1)" in repr(left)
    assert monitor.update(float("nan"), 0.0, 100.0) == []
    assert monitor.remove(square) and not monitor.remove(square)
    assert len(monitor) == 1 and not monitor.is_inside(square)


def test_monitor_refuses_times_that_are_not_finite():
    monitor = zelmora.Monitor()
    assert monitor.dwell_time == 60.0
    for time in (math.nan, math.inf, -math.inf, 1e300, -1e10):
        with pytest.raises(ValueError, match="^time must be finite seconds"):
            monitor.update(0.0, 0.0, time)
    assert monitor.update(0.0, 0.0, -9e9) == []  # the clock's range, before 1970 too
    with pytest.raises(ValueError, match="dwell_time"):
        monitor.dwell_time = math.nan
    with pytest.raises(ValueError, match="dwell_time is too long"):
        monitor.dwell_time = math.inf
    for negative in (-5.0, -math.inf):
        monitor.dwell_time = negative
        assert monitor.dwell_time == 0.0
