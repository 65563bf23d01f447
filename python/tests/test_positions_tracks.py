"""zelmora.TrackWriter: GPX and GeoJSON files written, then read back with Python's own
parsers (and xmllint, gpsbabel where the test says), and the writer's errors."""

import calendar
import errno
import json
import subprocess
import xml.etree.ElementTree as ET

import pytest

import zelmora
from conftest import DATA, PATIENCE, require_program

GPX = "{http://www.topografix.com/GPX/1/1}"
T0 = calendar.timegm((2026, 12, 22, 16, 31, 29))


def walk():
    """Two stretches of fixes with a loss between them: 3 points, then 2."""
    return [
        zelmora.Fix(48.5, -2.25, 12.0, 5.0, 3.0, T0, 1.5, 90.0, satellites_used=8, hdop=0.9),
        zelmora.Fix(48.5001, -2.25, 12.5, 5.0, 3.0, T0 + 1, 1.5, 0.0),
        zelmora.Fix(48.5002, -2.25, None, 5.0, None, T0 + 2),
        None,  # the fix is lost
        zelmora.Fix(48.6, -2.3, 20.0, 4.0, 2.0, T0 + 10),
        zelmora.Fix(48.6001, -2.3, 20.0, 4.0, 2.0, T0 + 11),
    ]


def write(path, format, **options):
    with zelmora.TrackWriter(path, format, name="A walk & <more>", **options) as writer:
        for fix in walk():
            if fix is None:
                writer.lose()
            else:
                assert writer.add(fix)
        assert (writer.point_count, writer.segment_count) == (5, 2)
    assert writer.closed
    return writer


def test_gpx_written_and_read_back(tmp_path):
    path = tmp_path / "walk.gpx"
    write(path, "gpx")
    root = ET.parse(path).getroot()
    assert root.tag == GPX + "gpx"
    (track,) = root.findall(GPX + "trk")
    assert track.findtext(GPX + "name") == "A walk & <more>"
    segments = track.findall(GPX + "trkseg")
    points = [[(float(p.get("lat")), float(p.get("lon")), p.findtext(GPX + "ele"),
                p.findtext(GPX + "time")) for p in s.findall(GPX + "trkpt")] for s in segments]
    assert [len(s) for s in points] == [3, 2]
    assert points[0][0][:2] == (48.5, -2.25) and float(points[0][0][2]) == 12.0
    assert points[0][0][3] == "2026-12-22T16:31:29Z" or points[0][0][3].startswith(
        "2026-12-22T16:31:29")
    assert points[0][2][2] is None  # no altitude
    assert points[1][1][:2] == (48.6001, -2.3)
    first = segments[0].find(GPX + "trkpt")
    assert first.findtext(GPX + "sat") == "8" and float(first.findtext(GPX + "hdop")) == 0.9
    subprocess.run([require_program("xmllint"), "--noout", str(path)], check=True,
                   timeout=PATIENCE)


def test_geojson_written_and_read_back(tmp_path):
    path = tmp_path / "walk.geojson"
    write(path, "geojson")
    collection = json.loads(path.read_text())
    assert collection["type"] == "FeatureCollection"
    features = collection["features"]
    assert [f["geometry"]["type"] for f in features] == ["LineString", "LineString"]
    lines = [f["geometry"]["coordinates"] for f in features]
    assert [len(line) for line in lines] == [3, 2]
    assert lines[0][0] == [-2.25, 48.5, 12.0]  # longitude first
    assert lines[0][2][:2] == [-2.25, 48.5002]
    assert features[0]["properties"]["name"] == "A walk & <more>"
    assert len(features[1]["properties"]["coordTimes"]) == 2
    assert features[0]["properties"]["coordTimes"][0].startswith("2026-12-22T16:31:29")


def test_a_replayed_log_becomes_a_track_gpsbabel_reads(tmp_path):
    path = tmp_path / "replay.gpx"
    with zelmora.TrackWriter(str(path)) as writer:
        fixes = 0
        for fix in zelmora.positions(f"nmea:{DATA / 'sample-walk.nmea'}?speed=max",
                                     timeout=PATIENCE):
            fixes += 1
            writer.add(fix)
    assert writer.point_count == fixes == 90
    csv = tmp_path / "points.csv"
    subprocess.run([require_program("gpsbabel"), "-t", "-i", "gpx", "-f", str(path), "-o",
                    "unicsv", "-F", str(csv)], check=True, timeout=PATIENCE)
    rows = csv.read_text().splitlines()
    assert len(rows) == 1 + 90  # a header, then the points
    assert rows[1].startswith("1,45.764012,4.835707,168.0,") and "2026/06/14,09:30:00" in rows[1]


def test_the_file_stays_whole_when_the_block_raises(tmp_path):
    path = tmp_path / "broken.gpx"
    with pytest.raises(RuntimeError):
        with zelmora.TrackWriter(path, flush_interval=-1) as writer:
            writer.add(walk()[0])
            raise RuntimeError("the program fails")
    assert writer.closed
    assert len(ET.parse(path).getroot().iter(GPX + "trkpt").__next__().attrib) == 2


def test_options_leave_fixes_out(tmp_path):
    with zelmora.TrackWriter(tmp_path / "thin.gpx", minimum_interval=5.0,
                             worst_accuracy=4.5) as writer:
        kept = [writer.add(f) for f in walk() if f is not None]
    # Accuracy 5 m is worse than 4.5 m; of the two at 4 m, the second is 1 s after the first.
    assert kept == [False, False, False, True, False]


def test_an_existing_file_is_kept_unless_replaced(tmp_path):
    path = tmp_path / "there.gpx"
    path.write_text("keep me")
    with pytest.raises(FileExistsError) as raised:
        zelmora.TrackWriter(path)
    assert raised.value.errno == errno.EEXIST and str(path) in str(raised.value)
    assert path.read_text() == "keep me"
    zelmora.TrackWriter(path, replace=True).close()
    assert ET.parse(path).getroot().tag == GPX + "gpx"


@pytest.mark.parametrize("make, error", [
    (lambda d: zelmora.TrackWriter(d), IsADirectoryError),
    (lambda d: zelmora.TrackWriter(d / "missing" / "t.gpx"), FileNotFoundError),
    (lambda d: zelmora.TrackWriter(d / "t.kml", "kml"), ValueError),
    (lambda d: zelmora.TrackWriter(d / "t.gpx", minimum_interval=-1), ValueError),
    (lambda d: zelmora.TrackWriter(d / "t.gpx", flush_interval=float("nan")), ValueError),
])
def test_bad_paths_and_options_raise(tmp_path, make, error):
    with pytest.raises(error) as raised:
        make(tmp_path)
    assert str(raised.value)


def test_a_closed_writer_refuses_fixes(tmp_path):
    writer = zelmora.TrackWriter(tmp_path / "done.gpx")
    writer.close()
    writer.close()  # twice is once
    with pytest.raises(ValueError):
        writer.add(walk()[0])


@pytest.mark.parametrize("arguments, error", [
    (dict(latitude=91, longitude=0), "latitude"),
    (dict(latitude=0, longitude=-180.5), "longitude"),
    (dict(latitude=0, longitude=0, course=360), "course"),
    (dict(latitude=0, longitude=0, horizontal_accuracy=-1), "horizontal_accuracy"),
    (dict(latitude=0, longitude=0, mode="4d"), "mode"),
    (dict(latitude=0, longitude=0, quality="good"), "quality"),
    (dict(latitude=0, longitude=0, timestamp=float("inf")), "timestamp"),
])
def test_a_fix_of_ones_own_is_checked(arguments, error):
    with pytest.raises(ValueError, match=error):
        zelmora.Fix(**arguments)


def test_a_fix_of_ones_own_reads_back():
    fix = zelmora.Fix(48.5, -2.25, 12.0, 5.0, None, T0, 1.5, 90.0, climb=-0.5, mode="2d",
                      quality="dgps", hdop=0.9, vdop=1.1, pdop=1.4, satellites_used=7,
                      source="mine")
    assert (fix.latitude, fix.longitude, fix.altitude, fix.horizontal_accuracy,
            fix.vertical_accuracy, fix.timestamp, fix.speed, fix.course) == (
        48.5, -2.25, 12.0, 5.0, 0.0, T0, 1.5, 90.0)
    assert (fix.climb, fix.mode, fix.quality, fix.hdop, fix.vdop, fix.pdop,
            fix.satellites_used, fix.source, fix.sky) == (
        -0.5, "2d", "dgps", 0.9, 1.1, 1.4, 7, "mine", None)
    assert str(fix) == "<+48.50000000,-2.25000000> +/- 5.00m (alt +12.00m +/- 0.00m) @ " \
        "2026-12-22T16:31:29.000Z"
    bare = zelmora.Fix(1, 2)
    assert (bare.altitude, bare.horizontal_accuracy, bare.speed, bare.course, bare.mode,
            bare.quality, bare.satellites_used, bare.source) == (None,) * 8
    with pytest.raises(AttributeError):
        fix.latitude = 3
