"""Helpers shared by the tests of zelmora._core."""

import os
import shutil
import subprocess

import numpy as np
import pytest


def require_program(name):
    """The path of program `name`; skips the test when it is missing (fails under
    ZELMORA_NO_SKIP=1, as CI runs)."""
    path = shutil.which(name)
    if path is None:
        message = f"{name} is not installed"
        if os.environ.get("ZELMORA_NO_SKIP") == "1":
            pytest.fail(message + " (ZELMORA_NO_SKIP=1)")
        pytest.skip(message)
    return path


def run_lines(program, arguments, lines):
    """The output lines of `program` fed `lines` on its standard input."""
    result = subprocess.run([program, *arguments], input="\n".join(lines) + "\n",
                            capture_output=True, text=True, check=True, timeout=30)
    return result.stdout.splitlines()


def resident_bytes():
    """This process's resident set size in bytes."""
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


# Every kind of argument that is not a one-dimensional contiguous float64 array, made from one
# that is: what the NumPy bindings must refuse with TypeError instead of converting.
WRONG_KINDS = {
    "float32": lambda a: a.astype(np.float32),
    "int64": lambda a: a.astype(np.int64),
    "object": lambda a: a.astype(object),
    "big-endian float64": lambda a: a.astype(">f8"),
    "2-D": lambda a: a.reshape(1, -1),
    "0-D": lambda a: np.array(a[0]),
    "strided slice": lambda a: np.concatenate([a, a])[::2],
    "list": lambda a: a.tolist(),
    "tuple": lambda a: tuple(a),
    "memoryview": lambda a: memoryview(a),
    "masked": lambda a: np.ma.masked_less(a, 0.0),
    "None": lambda a: None,
}
