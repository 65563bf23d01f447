"""Zelmora: coordinates, exact geodesy, regions, tracks and the machine's positions.

Angles are in degrees, distances in metres, times in seconds unless a name says otherwise.
"""

from ._core import *
from ._core import __version__ as __version__
from ._positions import *
