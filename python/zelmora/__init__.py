"""Zelmora: coordinates, exact geodesy, regions, tracks and the machine's positions.

Angles are in degrees, distances in metres, times in seconds unless a name says otherwise.
"""

from ._core import *  # noqa: F401,F403
from ._core import __version__  # noqa: F401
from ._positions import *  # noqa: F401,F403
