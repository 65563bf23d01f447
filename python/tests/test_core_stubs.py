"""The stubs of zelmora._core describe the module: mypy --strict accepts a script that uses
every part of it as documented, and refuses wrong uses, so the types are not Any."""

import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

import zelmora
import zelmora._core

PACKAGE_ROOT = pathlib.Path(zelmora.__file__).resolve().parent.parent
STUB = pathlib.Path(zelmora._core.__file__).resolve().parent / "_core.pyi"

GOOD = """
import copy
import pathlib

import numpy as np
import numpy.typing as npt
import zelmora

c = zelmora.Coordinate(51.5, -0.12, altitude=None, precision=3.0)
d: float = c.distance_to(zelmora.read_coordinate("E12' 30.5\\" N45 15.25\\""))
course: float = c.direction_to(zelmora.Coordinate.nowhere())
c.latitude = 1.0
text: str = str(c) + c.kind + c.latitude_hemisphere + str(copy.deepcopy(c))
lats: npt.NDArray[np.float64] = np.zeros(3)
out: npt.NDArray[np.float64] = zelmora.distances_from(1.0, 2.0, lats, lats, out=lats)
out = zelmora.directions_pairwise(lats, lats, lats, lats)
distances, azimuths1, azimuths2 = zelmora.inverse_batch(lats, lats, lats, lats)
solution = zelmora.inverse(0.0, 0.0, 1.0, 1.0)
total: float = solution.distance + solution.azimuth1 + solution.azimuth2
end = zelmora.direct(0.0, 0.0, 45.0, 1000.0)
where: tuple[float, float] = (end.latitude, end.longitude)
line: npt.NDArray[np.float64] = zelmora.points_between(0.0, 0.0, 1.0, 1.0, 1000.0)
length: float = zelmora.path_length([0.0, 1.0], lats[:2])
area: float = zelmora.polygon_area([0.0, 0.0, 1.0], [0.0, 1.0, 1.0]).area
grid: zelmora.GridPosition = zelmora.grid_position(45.0, 15.0, zone=33)
utm: str = zelmora.utm_ups_text(grid, decimals=1) + zelmora.utm_ups_text(45.0, 15.0)
where = zelmora.read_mgrs(zelmora.mgrs_text(45.0, 15.0, digits=3))
where = zelmora.read_utm_ups(utm.split(".")[0]).to_geographic()
region = zelmora.Region.polygon("p", [(0.0, 0.0), (0.0, 1.0), (1.0, 1.0)], holes=[])
regions: list[zelmora.Region] = zelmora.read_geojson("{}", origin="x") + [region]
placed: bool = region.placement(0.5, 0.5, margin=1.0) == zelmora.Placement.EDGE
monitor = zelmora.Monitor(dwell_time=5.0)
ident: int = monitor.add(zelmora.Region.circle("c", 0.0, 0.0, 10.0))
for event in monitor.update(0.0, 0.0, time=1.0, accuracy=2.0):
    kind: str = event.kind
    seconds: float = event.time
try:
    zelmora.read_geojson_file("x") + zelmora.read_geojson_file(pathlib.Path("x"))
except zelmora.GeoJsonError as error:
    feature: int | None = error.feature
"""

BAD = """
import zelmora

zelmora.inverse("north", 0.0, 1.0, 1.0)
zelmora.distances_from(1.0, 2.0, [1.0], [2.0])
x: str = zelmora.Coordinate(1.0, 2.0).distance_to(zelmora.Coordinate(1.0, 2.0))
zelmora.Region.circle("c", 0.0, 0.0, radius="far")
"""


def mypy(tmp_path, source):
    script = tmp_path / "script.py"
    script.write_text(textwrap.dedent(source))
    environment = dict(os.environ, MYPYPATH=str(PACKAGE_ROOT))
    # The stub is named so that its own errors count; other modules' are silenced.
    return subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-incremental",
         "--cache-dir", str(tmp_path / "cache"), "--follow-imports", "silent",
         str(script), str(STUB)],
        capture_output=True, text=True, env=environment, cwd=tmp_path, timeout=240)


def require_mypy():
    result = subprocess.run([sys.executable, "-c", "import mypy"], capture_output=True)
    if result.returncode != 0:
        message = "mypy is not installed (Debian's package mypy)"
        if os.environ.get("ZELMORA_NO_SKIP") == "1":
            pytest.fail(message + " (ZELMORA_NO_SKIP=1)")
        pytest.skip(message)


def test_mypy_strict_accepts_documented_uses(tmp_path):
    require_mypy()
    result = mypy(tmp_path, GOOD)
    assert result.returncode == 0, result.stdout + result.stderr


def test_mypy_strict_refuses_wrong_uses(tmp_path):
    require_mypy()
    result = mypy(tmp_path, BAD)
    assert result.returncode == 1, result.stdout + result.stderr
    for line in (4, 5, 6, 7):
        assert f"script.py:{line}: error" in result.stdout, result.stdout


def public_names(namespace):
    return {name for name in dir(namespace) if not name.startswith("_")}


def test_the_stub_names_every_public_name_and_every_name_has_a_docstring():
    import ast

    tree = ast.parse(STUB.read_text())
    stubbed = set()
    members = {}
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            stubbed.add(node.name)
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            stubbed.add(node.target.id)
        if isinstance(node, ast.ClassDef):
            members[node.name] = {
                getattr(item, "name", None) or getattr(getattr(item, "target", None), "id", None)
                for item in node.body}
    module = zelmora._core
    assert public_names(module) == stubbed - {"__version__"}
    undocumented = []
    for name in sorted(public_names(module)):
        value = getattr(module, name)
        if callable(value) and not (value.__doc__ or "").strip():
            undocumented.append(name)
        if isinstance(value, type) and not issubclass(value, BaseException):
            own = {n for n in public_names(value) if n in vars(value)}
            if name == "Placement":  # the enumeration's machinery comes from pybind11
                own = {"INSIDE", "OUTSIDE", "EDGE"}
            assert own <= members[name], (name, own - members[name])
            for member in own:
                if not (getattr(vars(value)[member], "__doc__", None) or "").strip():
                    undocumented.append(f"{name}.{member}")
    assert undocumented == []
