import copy
import math

import pytest

import zelmora

LONDON = (51.5074, -0.1278)
PARIS = (48.8566, 2.3522)


def test_made_with_keywords_keeps_every_field():
    c = zelmora.Coordinate(latitude=-12.5, longitude=130.25, altitude=35.0, precision=4.5)
    assert (c.latitude, c.longitude, c.altitude, c.precision) == (-12.5, 130.25, 35.0, 4.5)
    assert zelmora.Coordinate(1.0, 2.0).altitude == 0.0
    assert zelmora.Coordinate(1.0, 2.0, None).altitude == 0.0


def test_fields_are_stored_unchecked_and_settable():
    c = zelmora.Coordinate(100.0, -400.0)
    assert (c.latitude, c.longitude) == (100.0, -400.0)
    c.latitude = float("nan")
    c.longitude = -0.0
    c.altitude = 7.0
    c.precision = 3.0
    assert math.isnan(c.latitude)
    assert math.copysign(1.0, c.longitude) == -1.0
    assert (c.altitude, c.precision) == (7.0, 3.0)


def test_str_is_the_library_text_and_repr_shows_the_fields():
    c = zelmora.Coordinate(51.5074, -0.1278, 35.0)
    assert str(c) == "N51° 30.4440' W0° 7.6680' MSL+35.0"
    assert str(zelmora.Coordinate(*LONDON)) == "N51° 30.4440' W0° 7.6680'"
    assert repr(c) == ("zelmora.Coordinate(latitude=51.5074, longitude=-0.1278, altitude=35.0, "
                       "precision=0.0)")


@pytest.mark.parametrize("maker, text", [
    (zelmora.Coordinate.nowhere, "Nowhere"),
    (zelmora.Coordinate.anywhere, "Anywhere"),
    (zelmora.Coordinate.restricted, "Restricted"),
])
def test_special_kinds_print_their_word_and_copy_to_plain(maker, text):
    special = maker()
    assert str(special) == text
    assert special.kind == text.lower()
    assert maker() is not special
    for plain in (special.copy(), copy.copy(special), copy.deepcopy(special)):
        assert plain.kind == "plain"
        assert str(plain) == "N0° 0.0000' E0° 0.0000'"


def test_decomposition():
    c = zelmora.Coordinate(51.5074, -12.5)
    assert (c.latitude_hemisphere, c.longitude_hemisphere) == ("N", "W")
    assert (c.latitude_degrees, c.longitude_degrees) == (51.0, 12.0)
    assert c.latitude_minutes == pytest.approx(30.444)
    assert c.longitude_minutes == pytest.approx(30.0)
    assert c.latitude_seconds == pytest.approx(26.64)
    assert zelmora.Coordinate(-0.0, 0.0).latitude_hemisphere == "N"


@pytest.mark.parametrize("read", [zelmora.read_coordinate, zelmora.Coordinate.from_string])
def test_reads_the_parse_form(read):
    c = read("E12' 30.5\" N45 15.25\" MSL100")
    assert c.longitude == pytest.approx(12.508333333333333)
    assert c.latitude == pytest.approx(45.254166666666666)
    assert c.altitude == 100.0
    assert c.precision == 0.0
    west = read("W12' 30.5\"S45 15.25\"")
    assert (west.longitude, west.latitude, west.altitude) == pytest.approx(
        (-12.508333333333333, -45.254166666666666, 0.0))


@pytest.mark.parametrize("text", ["", "x", "N51° 30.4440' W0° 7.6680'", "E12' 30.5\" N45"])
def test_bad_text_raises_value_error(text):
    with pytest.raises(ValueError, match="not a coordinate"):
        zelmora.read_coordinate(text)


def test_wrong_argument_types_raise_type_error():
    with pytest.raises(TypeError):
        zelmora.read_coordinate(12)
    with pytest.raises(TypeError):
        zelmora.Coordinate("north", 1.0)
    with pytest.raises(TypeError):
        zelmora.Coordinate(1.0, 2.0).distance_to(None)


def test_distance_in_metres_and_direction_as_the_library_gives_them():
    london, paris = zelmora.Coordinate(*LONDON), zelmora.Coordinate(*PARIS)
    assert london.distance_to(paris) == pytest.approx(343924.85, abs=0.01)
    assert paris.distance_to(london) == london.distance_to(paris)
    assert london.direction_to(paris) == pytest.approx(148.12, abs=0.005)
    assert london.distance_to(london) == 0.0
    assert london.direction_to(zelmora.Coordinate(40.0, -0.1278)) == 180.0
    across = zelmora.Coordinate(10.0, 179.0).direction_to(zelmora.Coordinate(11.0, -179.0))
    assert across == pytest.approx(62.87, abs=0.005)
    assert math.isnan(london.distance_to(zelmora.Coordinate(float("nan"), 0.0)))


def test_coordinates_compare_by_identity():
    a, b = zelmora.Coordinate(1.0, 2.0), zelmora.Coordinate(1.0, 2.0)
    assert a == a
    assert a != b
