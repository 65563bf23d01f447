"""Fixes from the machine's location services (the compiled part of zelmora).

Angles in degrees, distances in metres, speeds in metres per second, times in seconds since
the Unix epoch (UTC). What a backend did not tell reads None.
"""

import os
from types import TracebackType
from typing import Iterator, List, Literal, Optional, Type, Union

__all__ = [
    "Fix",
    "LocationError",
    "PositionIterator",
    "Satellite",
    "Sky",
    "TrackWriter",
    "one_fix",
    "positions",
]

class LocationError(Exception):
    """A location service failed: str() is the library's message, code its code in domain.

    Codes of the domain 'zelmora.location': 0 location unknown (no service, no fix, fix lost),
    1 denied, 2 service failed or went away, 3 bad setting, 4 replay unreadable.
    """

    code: int
    domain: str
    def __init__(self, message: str, code: int = 0, domain: str = "zelmora.location") -> None: ...

class Satellite:
    """One satellite heard on one signal in a cycle (see Sky.satellites)."""

    @property
    def system(self) -> str:
        """'GPS', 'GLONASS', 'Galileo', 'BeiDou', 'QZSS', 'SBAS' or 'NavIC'."""
    @property
    def id(self) -> int:
        """Its number within its system (GPS's PRN, a GLONASS slot, ...)."""
    @property
    def elevation(self) -> Optional[float]:
        """Degrees above the horizon in [-90, 90]; None when unknown."""
    @property
    def azimuth(self) -> Optional[float]:
        """Degrees clockwise from true north in [0, 360); None when unknown."""
    @property
    def snr(self) -> Optional[float]:
        """Carrier-to-noise density in dB-Hz, [0, 99]; None when not tracked."""
    @property
    def signal(self) -> Optional[str]:
        """The signal ('L1 C/A', 'E5a', ...); None when the source does not name it."""
    @property
    def used(self) -> Optional[bool]:
        """Whether the fix uses it; None when the source does not say."""

class Sky:
    """The satellites a receiver had in view in one cycle."""

    @property
    def time(self) -> float:
        """The cycle's time: seconds since the Unix epoch, UTC."""
    @property
    def satellites(self) -> List[Satellite]:
        """Every satellite heard, once per signal, in the source's order."""
    @property
    def visible(self) -> int:
        """Satellites in view, each counted once however many signals."""
    @property
    def used(self) -> Optional[int]:
        """Satellites the fix uses; None when the source does not say."""
    @property
    def hdop(self) -> Optional[float]:
        """Horizontal dilution of precision of the cycle; None when unknown."""

class Fix:
    """A position fix: where, how high, how sure, how fast and when. Immutable."""

    def __init__(
        self,
        latitude: float,
        longitude: float,
        altitude: Optional[float] = None,
        horizontal_accuracy: Optional[float] = None,
        vertical_accuracy: Optional[float] = None,
        timestamp: Optional[float] = None,
        speed: Optional[float] = None,
        course: Optional[float] = None,
        *,
        climb: Optional[float] = None,
        mode: Optional[Literal["none", "2d", "3d"]] = None,
        quality: Optional[str] = None,
        hdop: Optional[float] = None,
        vdop: Optional[float] = None,
        pdop: Optional[float] = None,
        satellites_used: Optional[int] = None,
        source: Optional[str] = None,
    ) -> None:
        """A fix of one's own; latitude [-90, 90], longitude [-180, 180] degrees, altitude
        metres above mean sea level (exact without vertical_accuracy), accuracies metres,
        timestamp seconds since the Unix epoch (None: now), speed m/s, course degrees [0, 360).
        ValueError for a value out of its range."""
    @property
    def latitude(self) -> float:
        """Degrees, north positive, in [-90, 90]."""
    @property
    def longitude(self) -> float:
        """Degrees, east positive, in [-180, 180]."""
    @property
    def altitude(self) -> Optional[float]:
        """Metres above mean sea level; None when unknown (no vertical accuracy)."""
    @property
    def horizontal_accuracy(self) -> Optional[float]:
        """Metres; None when unknown."""
    @property
    def vertical_accuracy(self) -> Optional[float]:
        """Metres; None when unknown."""
    @property
    def timestamp(self) -> float:
        """When the fix was taken: seconds since the Unix epoch, UTC."""
    @property
    def speed(self) -> Optional[float]:
        """Metres per second over ground; None when unknown."""
    @property
    def course(self) -> Optional[float]:
        """Degrees clockwise from true north in [0, 360); None when unknown."""
    @property
    def climb(self) -> Optional[float]:
        """Metres per second upward; None when unknown."""
    @property
    def mode(self) -> Optional[Literal["none", "2d", "3d"]]:
        """The receiver's fix mode; None when unknown."""
    @property
    def quality(self) -> Optional[str]:
        """'gps', 'dgps', 'rtk-fixed', 'rtk-float', 'estimated', 'manual', 'simulated' or
        'pps'; None when unknown."""
    @property
    def hdop(self) -> Optional[float]:
        """Horizontal dilution of precision; None when unknown."""
    @property
    def vdop(self) -> Optional[float]:
        """Vertical dilution of precision; None when unknown."""
    @property
    def pdop(self) -> Optional[float]:
        """Position (3D) dilution of precision; None when unknown."""
    @property
    def satellites_used(self) -> Optional[int]:
        """Satellites used in the fix; None when unknown."""
    @property
    def latitude_error(self) -> Optional[float]:
        """The receiver's latitude error estimate, one standard deviation in metres."""
    @property
    def longitude_error(self) -> Optional[float]:
        """The receiver's longitude error estimate, one standard deviation in metres."""
    @property
    def altitude_error(self) -> Optional[float]:
        """The receiver's altitude error estimate, one standard deviation in metres."""
    @property
    def source(self) -> Optional[str]:
        """Which backend and setting delivered it; None when unknown."""
    @property
    def sky(self) -> Optional[Sky]:
        """The latest whole sky the backend had told when this fix came, or None: the fix's
        own cycle where the backend gives it with the fix (a replay), else an earlier one."""

class PositionIterator(Iterator[Fix]):
    """The fixes of one location backend; see positions()."""

    def __iter__(self) -> "PositionIterator": ...
    def __next__(self) -> Fix: ...
    def close(self) -> None:
        """Stops the backend; the iterator then ends. Twice is once."""
    @property
    def closed(self) -> bool:
        """Whether the iterator has ended or was closed."""
    @property
    def setting(self) -> str:
        """The setting the fixes come from."""
    def __enter__(self) -> "PositionIterator": ...
    def __exit__(
        self,
        exc_type: Optional[Type[BaseException]],
        exc: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> bool: ...

def positions(setting: str = "", timeout: Optional[float] = None) -> PositionIterator:
    """An iterator of the fixes of the backend `setting` (a ZELMORA_LOCATION text; '' for the
    machine's). timeout: seconds next() waits for a fix before TimeoutError; None waits.
    LocationError when the service fails; ends where the backend has told all it has."""

def one_fix(
    setting: str = "", timeout: Optional[float] = 10.0, maximum_age: Optional[float] = None
) -> Fix:
    """One fix from `setting`. timeout: seconds before TimeoutError (None waits); maximum_age:
    seconds, a fix received no longer ago from the same setting answers at once."""

class TrackWriter:
    """Writes fixes into a GPX 1.1 or GeoJSON track file, well-formed after every flush."""

    def __init__(
        self,
        path: Union[str, "os.PathLike[str]"],
        format: Literal["gpx", "geojson"] = "gpx",
        *,
        name: str = "",
        description: str = "",
        minimum_interval: float = 0.0,
        minimum_distance: float = 0.0,
        worst_accuracy: float = 0.0,
        flush_interval: float = 1.0,
        replace: bool = False,
    ) -> None:
        """minimum_interval and flush_interval in seconds, distances and accuracy in metres.
        OSError (FileExistsError without replace) when the file cannot be created or written;
        ValueError for a bad format or option."""
    def add(self, fix: Fix) -> bool:
        """Adds a fix; whether it was kept. OSError when a write fails; ValueError after close()."""
    def lose(self) -> None:
        """The fix is lost: the next fix kept begins a new segment."""
    def flush(self) -> None:
        """Writes the points not yet written and the closing tail."""
    def close(self) -> None:
        """Flushes and closes the file; later calls do nothing."""
    @property
    def point_count(self) -> int:
        """Points kept so far."""
    @property
    def segment_count(self) -> int:
        """Segments begun so far."""
    @property
    def closed(self) -> bool:
        """Whether close() was called."""
    @property
    def path(self) -> str:
        """The file's path."""
    def __enter__(self) -> "TrackWriter": ...
    def __exit__(
        self,
        exc_type: Optional[Type[BaseException]],
        exc: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> bool: ...
