"""Coordinates, geodesy, grid references and regions (the compiled part of zelmora).

Angles are in degrees (latitudes north positive, longitudes east positive, azimuths clockwise
from north), distances in metres, areas in square metres, times in seconds.
"""

import os
from typing import Iterable, Sequence, Tuple, overload

import numpy
import numpy.typing

_Doubles = numpy.typing.NDArray[numpy.float64]
_Numbers = numpy.typing.ArrayLike
_LatLon = Tuple[float, float]
_Ring = Sequence[Tuple[float, float]]

__version__: str

DISTANCE_MAX: float
"""2147483647.0: the accuracy in metres a source reports when it has none."""
EARTH_AREA: float
"""Area of the whole WGS 84 ellipsoid in square metres, 510065621724088.4."""
MAX_GEODESIC_POINTS: int
"""The most points points_between() and points_from() answer: 10 000 000."""
UPS_ZONE: int
"""The zone number of UPS, the polar grids: 0."""

class Coordinate:
    """A position: latitude and longitude in degrees, altitude and precision in metres."""

    def __init__(
        self,
        latitude: float,
        longitude: float,
        altitude: float | None = None,
        precision: float = 0.0,
    ) -> None: ...
    @staticmethod
    def from_string(text: str) -> Coordinate:
        """Reads the parse form, longitude first: E12' 30.5" N45 15.25" MSL100."""
    @staticmethod
    def nowhere() -> Coordinate: ...
    @staticmethod
    def anywhere() -> Coordinate: ...
    @staticmethod
    def restricted() -> Coordinate: ...
    latitude: float
    """Degrees north of the equator."""
    longitude: float
    """Degrees east of Greenwich."""
    altitude: float
    """Metres above mean sea level; 0.0 when none."""
    precision: float
    """Horizontal accuracy in metres; 0.0 for a coordinate read from text."""
    @property
    def kind(self) -> str:
        """'plain', 'nowhere', 'anywhere' or 'restricted'."""
    @property
    def latitude_hemisphere(self) -> str: ...
    @property
    def longitude_hemisphere(self) -> str: ...
    @property
    def latitude_degrees(self) -> float: ...
    @property
    def latitude_minutes(self) -> float: ...
    @property
    def latitude_seconds(self) -> float: ...
    @property
    def longitude_degrees(self) -> float: ...
    @property
    def longitude_minutes(self) -> float: ...
    @property
    def longitude_seconds(self) -> float: ...
    def distance_to(self, other: Coordinate) -> float:
        """Metres, by the library's Andoyer-Lambert approximation."""
    def direction_to(self, other: Coordinate) -> float:
        """Initial great-circle course in degrees clockwise from north, in [0, 360)."""
    def copy(self) -> Coordinate: ...
    def __copy__(self) -> Coordinate: ...
    def __deepcopy__(self, memo: object) -> Coordinate: ...

def read_coordinate(text: str) -> Coordinate:
    """Reads the parse form, longitude first: E12' 30.5" N45 15.25" MSL100."""

def distances_from(
    latitude: float,
    longitude: float,
    latitudes: _Doubles,
    longitudes: _Doubles,
    out: _Doubles | None = None,
) -> _Doubles:
    """Metres from (latitude, longitude) to each (latitudes[i], longitudes[i])."""

def directions_from(
    latitude: float,
    longitude: float,
    latitudes: _Doubles,
    longitudes: _Doubles,
    out: _Doubles | None = None,
) -> _Doubles:
    """Degrees in [0, 360) from (latitude, longitude) towards each point."""

def distances_pairwise(
    from_latitudes: _Doubles,
    from_longitudes: _Doubles,
    to_latitudes: _Doubles,
    to_longitudes: _Doubles,
    out: _Doubles | None = None,
) -> _Doubles:
    """Metres from each from-point to the to-point of the same index."""

def directions_pairwise(
    from_latitudes: _Doubles,
    from_longitudes: _Doubles,
    to_latitudes: _Doubles,
    to_longitudes: _Doubles,
    out: _Doubles | None = None,
) -> _Doubles:
    """Degrees in [0, 360) from each from-point towards the to-point of the same index."""

class InverseSolution:
    """The shortest geodesic between two points on WGS 84."""

    @property
    def distance(self) -> float:
        """Metres."""
    @property
    def azimuth1(self) -> float:
        """Degrees at the first point, in [-180, 180]."""
    @property
    def azimuth2(self) -> float:
        """Degrees at the second point in the direction of travel, in [-180, 180]."""

class DirectSolution:
    """Where a geodesic on WGS 84 ends."""

    @property
    def latitude(self) -> float:
        """Degrees."""
    @property
    def longitude(self) -> float:
        """Degrees, in [-180, 180]."""
    @property
    def azimuth2(self) -> float:
        """Degrees at the end point in the direction of travel, in [-180, 180]."""

class PolygonMeasure:
    """The area and perimeter of a polygon."""

    @property
    def area(self) -> float:
        """Square metres, counter-clockwise positive."""
    @property
    def perimeter(self) -> float:
        """Metres."""

def inverse(
    latitude1: float, longitude1: float, latitude2: float, longitude2: float
) -> InverseSolution:
    """The exact shortest geodesic on WGS 84 between two points in degrees."""

def direct(latitude: float, longitude: float, azimuth: float, distance: float) -> DirectSolution:
    """The point distance metres along the geodesic leaving at azimuth degrees."""

def inverse_batch(
    latitudes1: _Doubles, longitudes1: _Doubles, latitudes2: _Doubles, longitudes2: _Doubles
) -> Tuple[_Doubles, _Doubles, _Doubles]:
    """(distances in metres, azimuths1, azimuths2 in degrees) for every pair of points."""

def points_between(
    latitude1: float, longitude1: float, latitude2: float, longitude2: float, spacing: float
) -> _Doubles:
    """(n, 2) array of [latitude, longitude] along the geodesic, spacing metres apart."""

def points_from(
    latitude: float, longitude: float, azimuth: float, distance: float, spacing: float
) -> _Doubles:
    """(n, 2) array of [latitude, longitude] from the start to distance metres on."""

def path_length(latitudes: _Numbers, longitudes: _Numbers) -> float:
    """Metres along the open path through the points."""

def polygon_area(latitudes: _Numbers, longitudes: _Numbers) -> PolygonMeasure:
    """Area (m², counter-clockwise positive) and perimeter (m) of the geodesic polygon."""

class GridPosition:
    """A UTM (zones 1 to 60) or UPS (zone 0) position, easting and northing in metres."""

    def __init__(self, zone: int, northern: bool, easting: float, northing: float) -> None: ...
    zone: int
    northern: bool
    easting: float
    """Metres, false easting included."""
    northing: float
    """Metres, false northing included in the south."""
    def to_geographic(self) -> _LatLon:
        """(latitude, longitude) in degrees."""
    def __eq__(self, other: object) -> bool: ...

def grid_position(latitude: float, longitude: float, zone: int | None = None) -> GridPosition:
    """The UTM/UPS position in the standard zone, or in the zone given."""

@overload
def utm_ups_text(latitude: float, longitude: float, decimals: int = 0) -> str:
    """'33n 500000 4500000' for a point in degrees."""

@overload
def utm_ups_text(position: GridPosition, decimals: int = 0) -> str:
    """'33n 500000 4500000' for a grid position."""

def read_utm_ups(text: str) -> GridPosition:
    """Reads UTM/UPS text, zone first or last."""

def mgrs_text(latitude: float, longitude: float, digits: int = 5) -> str:
    """The MGRS reference with digits (0 to 11) digits each for easting and northing."""

def read_mgrs(text: str) -> _LatLon:
    """(latitude, longitude) in degrees of the centre of the square an MGRS reference names."""

class GeoJsonError(ValueError):
    """A GeoJSON text that is not a set of regions."""

    feature: int | None
    """Index of the feature at fault, or None for the text as a whole."""

class Placement:
    """Where a point lies against a region with a margin."""

    INSIDE: Placement
    OUTSIDE: Placement
    EDGE: Placement
    @property
    def name(self) -> str: ...
    @property
    def value(self) -> int: ...
    def __int__(self) -> int: ...
    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...

class Box:
    """A latitude and longitude box in degrees."""

    @property
    def south(self) -> float: ...
    @property
    def north(self) -> float: ...
    @property
    def west(self) -> float: ...
    @property
    def east(self) -> float: ...

class Region:
    """A circle or geodesic polygons with holes on WGS 84; points are (latitude, longitude)."""

    @staticmethod
    def circle(name: str, latitude: float, longitude: float, radius: float) -> Region:
        """Points within radius metres of the centre."""
    @staticmethod
    def polygon(name: str, outer: _Ring, holes: Iterable[_Ring] = ()) -> Region:
        """The inside of outer minus the holes."""
    @staticmethod
    def multi_polygon(name: str, polygons: Iterable[Tuple[_Ring, Iterable[_Ring]]]) -> Region:
        """The union of (outer, holes) polygons."""
    @property
    def name(self) -> str: ...
    @property
    def is_circle(self) -> bool: ...
    @property
    def boxes(self) -> list[Box]: ...
    def contains(self, latitude: float, longitude: float) -> bool: ...
    def boundary_distance(self, latitude: float, longitude: float) -> float:
        """Metres to the nearest point of the boundary."""
    def placement(self, latitude: float, longitude: float, margin: float = 0.0) -> Placement:
        """INSIDE or OUTSIDE by more than margin metres, else EDGE."""

def read_geojson(text: str, origin: str = "<input>") -> list[Region]:
    """The regions of a GeoJSON text."""

def read_geojson_file(path: str | bytes | os.PathLike[str]) -> list[Region]:
    """The regions of a GeoJSON file."""

class RegionEvent:
    """A region entered, left or dwelt in."""

    @property
    def kind(self) -> str:
        """'entered', 'left' or 'dwelling'."""
    @property
    def region_id(self) -> int: ...
    @property
    def region(self) -> Region: ...
    @property
    def latitude(self) -> float: ...
    @property
    def longitude(self) -> float: ...
    @property
    def accuracy(self) -> float:
        """Metres; negative when unknown."""
    @property
    def time(self) -> float:
        """Seconds since the Unix epoch (UTC)."""

class Monitor:
    """Watches a position against regions, fed with samples."""

    def __init__(self, dwell_time: float = 60.0) -> None: ...
    dwell_time: float
    """Seconds."""
    def add(self, region: Region) -> int: ...
    def remove(self, region_id: int) -> bool: ...
    def __len__(self) -> int: ...
    def is_inside(self, region_id: int) -> bool: ...
    def update(
        self, latitude: float, longitude: float, time: float, accuracy: float = -1.0
    ) -> list[RegionEvent]:
        """The events the sample caused, in increasing order of region identifiers."""
