"""Services the tests run for themselves: a gpsd on free loopback ports fed NMEA over UDP, a
TCP server that accepts and never says a word, and NMEA sentences of the tests' own making."""

import datetime
import os
import shutil
import socket
import subprocess
import threading
import time
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
DATA = REPO / "data"

# How long a service may take to come up or go away on a loaded machine; it usually takes
# milliseconds.
PATIENCE = 10.0


def require_program(name):
    """The program's path; skips the test, naming the program, when it is not installed (a
    failure instead when ZELMORA_NO_SKIP=1, as in CI)."""
    path = shutil.which(name) or (f"/usr/sbin/{name}" if os.access(f"/usr/sbin/{name}", os.X_OK)
                                  else None)
    if path:
        return path
    why = f"{name} is not installed"
    if os.environ.get("ZELMORA_NO_SKIP") == "1":
        pytest.fail(why + " (ZELMORA_NO_SKIP=1)")
    pytest.skip(why)


def free_port(kind=socket.SOCK_STREAM):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def checksummed(body):
    """'$BODY*HH' for a sentence body without '$' and checksum."""
    sum_ = 0
    for c in body.encode("ascii"):
        sum_ ^= c
    return f"${body}*{sum_:02X}"


def nmea_angle(degrees, width, positive, negative):
    a = abs(degrees)
    whole = int(a)
    return f"{whole:0{width}d}{(a - whole) * 60:07.4f},{positive if degrees >= 0 else negative}"


# Four GPS satellites, 4, 5 and 9 used in the fix; elevation, azimuth and SNR of each.
SATELLITES = [(4, 40, 83, 46), (5, 17, 308, 41), (9, 7, 344, 39), (12, 77, 123, 45)]
USED = [4, 5, 9]


def epoch(when, latitude, longitude, sky=False):
    """The sentences of one cycle at `when` (aware UTC datetime): GGA and RMC of a 3D fix
    (HDOP 0.9, 8 satellites, 545.4 m) and, with sky, a GSA and a GSV before the RMC."""
    hms = when.strftime("%H%M%S.") + f"{when.microsecond // 10000:02d}"
    dmy = when.strftime("%d%m%y")
    lat = nmea_angle(latitude, 2, "N", "S")
    lon = nmea_angle(longitude, 3, "E", "W")
    out = [checksummed(f"GPGGA,{hms},{lat},{lon},1,08,0.9,545.4,M,46.9,M,,")]
    if sky:
        used = ",".join(f"{n:02d}" for n in USED) + "," * (12 - len(USED))
        out.append(checksummed(f"GPGSA,A,3,{used},1.8,0.9,1.5"))
        sats = ",".join(f"{n:02d},{e:02d},{a:03d},{s:02d}" for n, e, a, s in SATELLITES)
        out.append(checksummed(f"GPGSV,1,1,{len(SATELLITES):02d},{sats}"))
    out.append(checksummed(f"GPRMC,{hms},A,{lat},{lon},022.4,084.4,{dmy},003.1,W"))
    return out


def _accepts(family, address, port):
    with socket.socket(family, socket.SOCK_STREAM) as s:
        s.settimeout(1.0)
        try:
            s.connect((address, port))
            return True
        except OSError as error:
            # A machine without an IPv6 loopback never gets gpsd there.
            return family == socket.AF_INET6 and error.errno in (99, 101, 97)


class Gpsd:
    """A gpsd of the test's own whose receiver is a UDP feed on another free port."""

    def __init__(self, directory):
        program = require_program("gpsd")
        self.port = free_port()
        self.feed_port = free_port(socket.SOCK_DGRAM)
        self.log_path = directory / "gpsd.log"
        self._feed = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen(
                [program, "-N", "-n", "-b", "-S", str(self.port), "-F",
                 str(directory / "gpsd.ctl"), f"udp://127.0.0.1:{self.feed_port}"],
                stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + PATIENCE
        while not (_accepts(socket.AF_INET, "127.0.0.1", self.port)
                   and _accepts(socket.AF_INET6, "::1", self.port)):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                pytest.fail(f"gpsd did not come up on port {self.port}: {self.output()}")
            time.sleep(0.005)
        self._feeding = None
        self._stop_feeding = threading.Event()

    @property
    def setting(self):
        return f"gpsd://127.0.0.1:{self.port}"

    def output(self):
        return self.log_path.read_text(errors="replace")

    def send(self, sentence):
        self._feed.sendto((sentence + "\r\n").encode("ascii"), ("127.0.0.1", self.feed_port))

    def feed(self, latitude, longitude, period=0.1, sky=False):
        """Sends a cycle at the current time every `period` seconds until stop() (gpsd keeps
        nothing for clients that come later, so the feed runs from before they connect)."""
        def run():
            while not self._stop_feeding.is_set():
                now = datetime.datetime.now(datetime.timezone.utc)
                for sentence in epoch(now, latitude, longitude, sky=sky):
                    self.send(sentence)
                self._stop_feeding.wait(period)
        self._feeding = threading.Thread(target=run, daemon=True)
        self._feeding.start()

    def stop(self):
        self._stop_feeding.set()
        if self._feeding:
            self._feeding.join(PATIENCE)
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(PATIENCE)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(PATIENCE)
        self._feed.close()


@pytest.fixture
def gpsd(tmp_path):
    instance = Gpsd(tmp_path)
    yield instance
    instance.stop()


class SilentServer:
    """A TCP server on a free loopback port that accepts and never writes: a service that
    answers the connection and then gives no fix."""

    def __init__(self):
        self._socket = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._socket.bind(("127.0.0.1", 0))
        self._socket.listen(8)
        self.port = self._socket.getsockname()[1]
        self.connections = []

    def accept(self, timeout=PATIENCE):
        """The next connection; fails the test when none comes in time."""
        self._socket.settimeout(timeout)
        try:
            connection, _ = self._socket.accept()
        except socket.timeout:
            pytest.fail(f"nobody connected to port {self.port} within {timeout} s")
        self.connections.append(connection)
        return connection

    def close(self):
        for connection in self.connections:
            connection.close()
        self._socket.close()


@pytest.fixture
def silent_server():
    server = SilentServer()
    yield server
    server.close()


def wait_closed(connection, timeout=PATIENCE):
    """Whether the peer closed `connection` within timeout (what it sent is read and dropped)."""
    connection.settimeout(0.1)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            if connection.recv(4096) == b"":
                return True
        except socket.timeout:
            continue
        except ConnectionResetError:
            return True
    return False
