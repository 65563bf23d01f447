"""zelmora.positions() and zelmora.one_fix() against real services started by the tests, NMEA
logs replayed and fixed positions; their errors, Ctrl-C and the interpreter's exit."""

import calendar
import datetime
import gc
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import zelmora
from conftest import DATA, PATIENCE, SATELLITES, USED, epoch, wait_closed

SAMPLE = DATA / "sample-walk.nmea"


def first_fixes(iterator, count):
    fixes = []
    for fix in iterator:
        fixes.append(fix)
        if len(fixes) == count:
            break
    return fixes


def log_epochs(path):
    """(time in seconds since the epoch, latitude, longitude) of each GGA with a fix in an NMEA
    log whose RMCs all carry one date, read here on its own, not by the library."""
    lines = path.read_text().splitlines()
    date = next(line.split(",")[9] for line in lines if line.startswith("$GPRMC"))
    day = datetime.datetime.strptime(date, "%d%m%y").replace(tzinfo=datetime.timezone.utc)
    out = []
    for line in lines:
        f = line.split(",")
        if f[0] != "$GPGGA" or f[6] == "0":
            continue
        t = day + datetime.timedelta(hours=int(f[1][0:2]), minutes=int(f[1][2:4]),
                                     seconds=float(f[1][4:]))
        lat = (int(f[2][:2]) + float(f[2][2:]) / 60) * (1 if f[3] == "N" else -1)
        lon = (int(f[4][:3]) + float(f[4][3:]) / 60) * (1 if f[5] == "E" else -1)
        out.append((t.timestamp(), lat, lon))
    return out


# --- A real gpsd ------------------------------------------------------------------------------


def test_fixes_from_a_real_gpsd_with_its_sky(gpsd):
    gpsd.feed(47.25, -1.5, sky=True)
    with zelmora.positions(gpsd.setting, timeout=PATIENCE) as stream:
        fixes = first_fixes(stream, 4)
    assert len(fixes) == 4
    for fix in fixes:
        assert fix.latitude == pytest.approx(47.25, abs=1e-6)
        assert fix.longitude == pytest.approx(-1.5, abs=1e-6)
        assert fix.altitude == pytest.approx(545.4)
        assert fix.mode == "3d"
        assert fix.speed == pytest.approx(22.4 * 1852 / 3600, rel=1e-3)
        assert fix.course == pytest.approx(84.4)
        assert abs(fix.timestamp - time.time()) < 60
        assert f"127.0.0.1:{gpsd.port}" in fix.source
    assert [f.timestamp for f in fixes] == sorted(set(f.timestamp for f in fixes))
    # gpsd's sky of a cycle is whole once the next cycle begins: from the second fix on, each
    # carries the sky of a cycle before it.
    skies = [f.sky for f in fixes[1:]]
    assert all(s is not None for s in skies), skies
    for fix, sky in zip(fixes[1:], skies):
        assert sky.time < fix.timestamp
        assert sky.visible == len(SATELLITES)
        assert sky.used == len(USED)
        assert sorted(s.id for s in sky.satellites) == [n for n, *_ in SATELLITES]
        assert {s.id for s in sky.satellites if s.used} == set(USED)
    assert stream.closed
    with pytest.raises(StopIteration):
        next(stream)


def test_a_gpsd_that_goes_away_raises_location_error_and_the_stream_goes_on(gpsd):
    gpsd.feed(47.25, -1.5)
    stream = zelmora.positions(gpsd.setting, timeout=PATIENCE)
    assert next(stream).latitude == pytest.approx(47.25, abs=1e-6)
    gpsd.process.kill()
    gpsd.process.wait(PATIENCE)
    with pytest.raises(zelmora.LocationError) as raised:
        while True:
            next(stream)
    assert raised.value.domain == "zelmora.location"
    assert raised.value.code == 2  # the service failed or went away
    assert f"127.0.0.1:{gpsd.port}" in str(raised.value)
    assert not stream.closed
    stream.close()


# --- Replays and fixed positions ----------------------------------------------------------------


def test_a_log_replayed_at_full_speed_gives_each_fix_and_ends():
    expected = log_epochs(SAMPLE)
    fixes = list(zelmora.positions(f"nmea:{SAMPLE}?speed=max", timeout=PATIENCE))
    assert [(f.timestamp, round(f.latitude, 7), round(f.longitude, 7)) for f in fixes] == [
        (t, round(lat, 7), round(lon, 7)) for t, lat, lon in expected]
    first = fixes[0]
    assert first.timestamp == calendar.timegm((2026, 6, 14, 9, 30, 0))
    assert first.altitude == pytest.approx(168.0)
    assert first.satellites_used == 8
    assert first.hdop == pytest.approx(0.9)
    assert first.quality == "gps"
    assert first.speed == pytest.approx(2.72 * 1852 / 3600)
    assert first.course == pytest.approx(20.0)
    assert first.climb is None and first.sky is None
    assert first.source == f"nmea:{SAMPLE}"


def test_a_replayed_cycle_brings_its_own_sky(tmp_path):
    start = datetime.datetime(2026, 12, 22, 16, 31, 29, tzinfo=datetime.timezone.utc)
    log = tmp_path / "sky.nmea"
    log.write_text("".join(
        line + "\r\n" for i in range(3)
        for line in epoch(start + datetime.timedelta(seconds=i), 48.5, -2.25, sky=True)))
    # Paced (a replay at full speed converts the positions alone), 3 cycles in 3 ms.
    fixes = list(zelmora.positions(f"nmea:{log}?speed=1000", timeout=PATIENCE))
    assert len(fixes) == 3
    for fix in fixes:
        sky = fix.sky
        assert sky is not None and sky.time == fix.timestamp
        assert sky.hdop == pytest.approx(0.9)
        assert [(s.system, s.id, s.elevation, s.azimuth, s.snr, s.used)
                for s in sky.satellites] == [
            ("GPS", n, e, a, s, n in USED) for n, e, a, s in SATELLITES]
        assert fix.pdop == pytest.approx(1.8) and fix.vdop == pytest.approx(1.5)


def test_a_reader_that_falls_behind_loses_no_fix(tmp_path):
    start = datetime.datetime(2026, 12, 22, 16, 0, 0, tzinfo=datetime.timezone.utc)
    count = 6000  # more than the stream keeps waiting for its reader
    log = tmp_path / "long.nmea"
    log.write_text("".join(
        line + "\r\n" for i in range(count)
        for line in epoch(start + datetime.timedelta(seconds=i), 48.5, -2.25 + i * 1e-5)))
    stream = zelmora.positions(f"nmea:{log}?speed=max", timeout=PATIENCE)
    time.sleep(0.3)  # the replay runs ahead while nobody reads
    times = [fix.timestamp for fix in stream]
    assert times == [start.timestamp() + i for i in range(count)]


@pytest.mark.parametrize("setting, latitude, longitude, altitude, accuracy", [
    ("fixed:48.5,-2.25", 48.5, -2.25, None, 0.0),
    ("fixed:-33.75,151.125,12,65", -33.75, 151.125, None, 65.0),
])
def test_a_fixed_position_gives_one_fix_and_ends(setting, latitude, longitude, altitude,
                                                  accuracy):
    before = time.time()
    fixes = list(zelmora.positions(setting, timeout=PATIENCE))
    assert len(fixes) == 1
    (fix,) = fixes
    assert (fix.latitude, fix.longitude) == (latitude, longitude)
    # The library counts a fixed altitude only with a vertical accuracy, which fixed: has not.
    assert fix.altitude == altitude and fix.vertical_accuracy is None
    assert fix.horizontal_accuracy == accuracy
    assert fix.quality == "manual" and fix.speed is None and fix.course is None
    assert before - 1 <= fix.timestamp <= time.time() + 1
    one = zelmora.one_fix(setting, timeout=PATIENCE)
    assert (one.latitude, one.longitude) == (latitude, longitude)


def test_the_machine_setting_is_used_when_none_is_given(monkeypatch):
    monkeypatch.setenv("ZELMORA_LOCATION", "fixed:10.5,20.25")
    assert (zelmora.one_fix(timeout=PATIENCE).latitude, next(zelmora.positions()).longitude) == (
        10.5, 20.25)


def test_one_fix_answers_from_the_last_fix_within_its_maximum_age():
    setting = "fixed:1.5,2.5"
    first = zelmora.one_fix(setting, timeout=PATIENCE)
    time.sleep(0.01)
    assert zelmora.one_fix(setting, timeout=PATIENCE, maximum_age=3600).timestamp == \
        first.timestamp
    assert zelmora.one_fix(setting, timeout=PATIENCE).timestamp > first.timestamp


# --- Errors -------------------------------------------------------------------------------------


@pytest.mark.parametrize("setting, code, words", [
    ("bogus:x", 3, "unknown location backend"),
    ("nmea:/nonexistent/walk.nmea", 4, "/nonexistent/walk.nmea"),
])
def test_a_failing_setting_raises_location_error(setting, code, words):
    with pytest.raises(zelmora.LocationError) as raised:
        list(zelmora.positions(setting, timeout=PATIENCE))
    assert (raised.value.code, raised.value.domain) == (code, "zelmora.location")
    assert words in str(raised.value)
    with pytest.raises(zelmora.LocationError) as raised:
        zelmora.one_fix(setting, timeout=PATIENCE)
    assert (raised.value.code, raised.value.domain) == (code, "zelmora.location")
    assert isinstance(raised.value, Exception) and words in str(raised.value)


def test_a_service_that_gives_no_fix_times_out(silent_server):
    setting = f"gpsd://127.0.0.1:{silent_server.port}"
    stream = zelmora.positions(setting, timeout=0.3)
    with pytest.raises(TimeoutError) as raised:
        next(stream)
    assert setting in str(raised.value)
    with pytest.raises(TimeoutError):  # each next() waits its own timeout
        next(stream)
    stream.close()
    with pytest.raises(TimeoutError):
        zelmora.one_fix(setting, timeout=0.3)


@pytest.mark.parametrize("call", [
    lambda: zelmora.positions("fixed:1,2", timeout=-1),
    lambda: zelmora.positions("fixed:1,2", timeout=float("nan")),
    lambda: zelmora.one_fix("fixed:1,2", timeout=float("inf")),
    lambda: zelmora.one_fix("fixed:1,2", maximum_age=-0.5),
])
def test_bad_durations_raise_value_error(call):
    with pytest.raises(ValueError):
        call()


@pytest.mark.parametrize("stop", ["close", "with", "del"])
def test_ending_the_iterator_stops_the_backend(silent_server, stop):
    stream = zelmora.positions(f"nmea+tcp://127.0.0.1:{silent_server.port}")
    connection = silent_server.accept()
    if stop == "close":
        stream.close()
        stream.close()
    elif stop == "with":
        with stream:
            pass
    else:
        del stream
        gc.collect()
    assert wait_closed(connection), "the backend kept its connection after the iterator ended"


def test_a_thread_runs_while_another_waits_for_a_fix(silent_server):
    """Waits let go of the GIL: while one thread waits in next(), another runs Python."""
    stream = zelmora.positions(f"gpsd://127.0.0.1:{silent_server.port}", timeout=PATIENCE)
    waiting = threading.Thread(target=lambda: list(stream))
    waiting.start()
    time.sleep(0.1)  # into the wait
    ran = threading.Event()
    threading.Thread(target=lambda: (sum(range(100000)), ran.set())).start()
    # Were the GIL held through the wait, the other thread would run only at its timeout.
    assert ran.wait(PATIENCE / 2) and waiting.is_alive()
    stream.close()
    waiting.join(PATIENCE)
    assert not waiting.is_alive()


def test_closing_from_another_thread_ends_a_waiting_next(silent_server):
    stream = zelmora.positions(f"gpsd://127.0.0.1:{silent_server.port}")
    ended = []

    def wait():
        with pytest.raises(StopIteration):
            next(stream)
        ended.append(True)
    waiter = threading.Thread(target=wait)
    waiter.start()
    time.sleep(0.2)  # into the wait
    stream.close()
    waiter.join(PATIENCE)
    assert ended == [True] and not waiter.is_alive()


# --- Signals and the interpreter's exit ------------------------------------------------------------


def run_python(source, signal_after_ready=None):
    """Runs source in a new interpreter; with signal_after_ready, sends that signal once the
    program has printed 'ready'. Answers (return code, stdout, stderr); never waits long."""
    process = subprocess.Popen(
        [sys.executable, "-c", textwrap.dedent(source)], stdout=subprocess.PIPE,
        stderr=subprocess.PIPE, text=True)
    try:
        if signal_after_ready is not None:
            ready = process.stdout.readline()
            assert ready.strip() == "ready", (ready, process.stderr.read())
            time.sleep(0.2)  # into the wait
            process.send_signal(signal_after_ready)
        out, err = process.communicate(timeout=PATIENCE)
    except BaseException:
        process.kill()
        process.communicate(timeout=PATIENCE)
        raise
    return process.returncode, out, err


WAITS = {
    "positions": "for fix in zelmora.positions(SETTING): pass",
    "one_fix": "zelmora.one_fix(SETTING, timeout=None)",
}


@pytest.mark.parametrize("wait", sorted(WAITS))
def test_ctrl_c_while_waiting_raises_keyboard_interrupt(silent_server, wait):
    code, out, err = run_python(f"""
        import signal
        signal.signal(signal.SIGINT, signal.default_int_handler)  # whatever the parent ignores
        import zelmora
        SETTING = "gpsd://127.0.0.1:{silent_server.port}"
        zelmora.one_fix("fixed:1,2")  # the module's threads run
        print("ready", flush=True)
        try:
            {WAITS[wait]}
        except KeyboardInterrupt:
            print("interrupted", flush=True)
            raise
        """, signal_after_ready=signal.SIGINT)
    assert "interrupted" in out, err
    assert err.rstrip().endswith("KeyboardInterrupt"), err
    assert code == -signal.SIGINT


def test_sigterm_still_ends_the_interpreter_while_it_waits(silent_server):
    code, out, err = run_python(f"""
        import zelmora
        print("ready", flush=True)
        for fix in zelmora.positions("gpsd://127.0.0.1:{silent_server.port}"): pass
        """, signal_after_ready=signal.SIGTERM)
    assert code == -signal.SIGTERM, (out, err)


def test_the_interpreter_exits_cleanly_with_iterators_open(silent_server):
    code, out, err = run_python(f"""
        import threading, zelmora
        SETTING = "nmea+tcp://127.0.0.1:{silent_server.port}"
        kept = zelmora.positions(SETTING)
        waiting = zelmora.positions(SETTING)
        def wait():
            for fix in waiting: pass  # ends at the exit
        threading.Thread(target=wait, daemon=True).start()
        replay = zelmora.positions("nmea:{SAMPLE}?speed=max")
        print(next(replay).latitude)
        """)
    assert (code, err) == (0, "")
    assert out.startswith("45.76")


def test_a_child_made_by_fork_has_threads_of_its_own():
    # The fork comes once the parent's threads wait with nothing to do (the stream connected,
    # the request answered): a thread caught in the middle of its work at a fork may hold a lock
    # that the child then never gets, whatever the module does.
    code, out, err = run_python("""
        import os, socket, sys, zelmora
        server = socket.create_server(("127.0.0.1", 0))
        stream = zelmora.positions("nmea+tcp://127.0.0.1:%d" % server.getsockname()[1])
        server.settimeout(10)
        connection, _ = server.accept()
        zelmora.one_fix("fixed:1,2")
        child = os.fork()
        if child == 0:
            try:
                next(stream)
                sys.exit("the parent's stream gave something")
            except RuntimeError as error:
                assert "forked" in str(error), error
            fix = zelmora.one_fix("fixed:3,4", timeout=5)
            assert (fix.latitude, fix.longitude) == (3, 4)
            assert [f.latitude for f in zelmora.positions("fixed:5,6", timeout=5)] == [5]
            sys.exit(0)  # through atexit, as a child that returns normally does
        _, status = os.waitpid(child, 0)
        print("child", os.waitstatus_to_exitcode(status))
        print(zelmora.one_fix("fixed:7,8").latitude)
        """)
    assert (code, err) == (0, ""), err
    assert out.split() == ["child", "0", "7.0"]
