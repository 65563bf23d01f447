"""Helpers shared by the tests of zelmora._core."""

import os
import shutil
import subprocess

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
