import subprocess
import sys

import zelmora


def test_version_is_the_library_version():
    out = subprocess.run([sys.executable, "-c", "import zelmora; print(zelmora.__version__)"],
                         check=True, capture_output=True, text=True).stdout
    assert out.strip() == zelmora.__version__
    assert zelmora.__version__.count(".") == 2
