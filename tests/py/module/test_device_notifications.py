"""Device notifications: delivered to a Python callable on a runtime thread, removed cleanly, never deadlocking."""
import signal
import sys
import textwrap
import threading
import time

import pytest

from interpreter_helpers import CTRL_C_HEARD, interrupt_until_it_ends, signal_state, start_python

PCIE = "0000:01:00.0"
# A temperature alarm: zone red, sensor 1, 121.5 and 5.0 degrees (little-endian).
ALARM_BODY = "02000000" "01000000" "0000f342" "0000a040"


def wait_until(condition, seconds=10):
    deadline = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < deadline, "timed out"
        time.sleep(0.005)


def notifying_device(kz, device_set, interval_ms=0, body="00"):
    device_set({"id": PCIE, "notifications": [{"id": 1, "body": body, "delay_ms": 0, "interval_ms": interval_ms}]})
    return kz.Device.create(PCIE)


class Recorder:
    """Keeps what each call brought; the opaque object only by its id, so that it adds no reference."""
    def __init__(self):
        self.calls = []
        self.threads = set()

    def __call__(self, address, notification, opaque):
        self.threads.add(threading.get_ident())
        self.calls.append((address, notification, id(opaque)))


def references(*objects):
    return [sys.getrefcount(o) for o in objects]


def test_notification_reaches_the_callable_on_a_runtime_thread(kz, device_set):
    dev = notifying_device(kz, device_set, body=ALARM_BODY)
    recorder, opaque = Recorder(), object()
    dev.set_notification_callback(recorder, kz.NotificationId.HEALTH_MONITOR_TEMPERATURE_ALARM, opaque)
    wait_until(lambda: recorder.calls)
    address, notification, passed = recorder.calls[0]
    assert isinstance(address, int) and address != 0
    assert passed == id(opaque)
    assert notification.notification_id == kz.NotificationId.HEALTH_MONITOR_TEMPERATURE_ALARM
    assert notification.sequence == 0
    alarm = notification.body.health_monitor_temperature_alarm_notification
    assert (alarm.temperature_zone, alarm.alarm_ts_id) == (kz.TemperatureZone.TEMPERATURE_ZONE_RED, 1)
    assert (alarm.ts0_temperature, alarm.ts1_temperature) == (121.5, 5.0)
    assert threading.get_ident() not in recorder.threads
    assert device_set.calls("set_notification_callback") == [{"notification_id": 1}]


def test_references_held_only_while_registered(kz, device_set):
    dev = notifying_device(kz, device_set, interval_ms=2)
    recorder, opaque = Recorder(), object()
    before = references(recorder, opaque)
    dev.set_notification_callback(recorder, kz.NotificationId.HEALTH_MONITOR_TEMPERATURE_ALARM, opaque)
    wait_until(lambda: len(recorder.calls) >= 3)
    assert references(recorder, opaque) > before
    assert {call[2] for call in recorder.calls} == {id(opaque)}
    dev.remove_notification_callback(kz.NotificationId.HEALTH_MONITOR_TEMPERATURE_ALARM)
    # A callback still running keeps its copy until it returns; then nothing holds them and nothing is called.
    wait_until(lambda: references(recorder, opaque) == before)
    count = len(recorder.calls)
    time.sleep(0.02)
    assert len(recorder.calls) == count
    dev.remove_notification_callback(kz.NotificationId.HEALTH_MONITOR_TEMPERATURE_ALARM)  # none left: fine


def test_released_device_keeps_no_reference(kz, device_set):
    dev = notifying_device(kz, device_set)
    dev.release()
    callback, opaque = Recorder(), object()
    before = references(callback, opaque)
    with pytest.raises(kz.KelzoRTStatusException, match="^8$"):
        dev.set_notification_callback(callback, kz.NotificationId.HEALTH_MONITOR_TEMPERATURE_ALARM, opaque)
    assert references(callback, opaque) == before


def test_releasing_drops_the_registration(kz, device_set):
    dev = notifying_device(kz, device_set, interval_ms=2)
    recorder, opaque = Recorder(), object()
    before = references(recorder, opaque)
    dev.set_notification_callback(recorder, kz.NotificationId.HEALTH_MONITOR_TEMPERATURE_ALARM, opaque)
    wait_until(lambda: recorder.calls)
    dev.release()
    wait_until(lambda: references(recorder, opaque) == before)


def test_callable_errors_go_to_the_unraisable_hook(kz, device_set, monkeypatch):
    dev = notifying_device(kz, device_set, interval_ms=2)
    reported = []
    monkeypatch.setattr(sys, "unraisablehook", reported.append)
    calls = []

    def failing(*args):
        calls.append(args)
        raise ValueError("callback failed")

    dev.set_notification_callback(failing, kz.NotificationId.HEALTH_MONITOR_TEMPERATURE_ALARM, None)
    wait_until(lambda: len(calls) >= 2)  # the registration outlives a failing call
    dev.release()
    assert isinstance(reported[0].exc_value, ValueError)
    # None registers too, and its notifications go nowhere.
    dev = notifying_device(kz, device_set, interval_ms=1)
    dev.set_notification_callback(None, kz.NotificationId.HEALTH_MONITOR_TEMPERATURE_ALARM, None)
    time.sleep(0.02)
    dev.release()
    with pytest.raises(TypeError):
        dev.set_notification_callback(42, kz.NotificationId.HEALTH_MONITOR_TEMPERATURE_ALARM, None)


@pytest.mark.parametrize("ending", ["dev.remove_notification_callback(ALARM)", "dev.release()", "del dev"])
def test_ending_a_registration_while_its_callback_runs_never_deadlocks(run_python, device_set, tmp_path, ending):
    device_set({"id": PCIE, "notifications": [{"id": 1, "delay_ms": 0, "interval_ms": 1}]})
    # The callback runs (without the interpreter lock) until the registration has ended; then, with short
    # intervals, new callbacks keep wanting the lock while the main thread ends registrations that hold it.
    code = textwrap.dedent(f"""
        import threading, _pykelzort as kz
        ALARM = kz.NotificationId.HEALTH_MONITOR_TEMPERATURE_ALARM
        entered, ended = threading.Event(), threading.Event()
        def callback(*args):
            entered.set()
            ended.wait(30)
        dev = kz.Device.create("{PCIE}")
        dev.set_notification_callback(callback, ALARM, None)
        assert entered.wait(30)
        {ending}
        ended.set()
        for _ in range(50):
            dev = kz.Device.create("{PCIE}")
            dev.set_notification_callback(lambda *a: None, ALARM, None)
            {ending}
        print("done")
    """)
    r = run_python(code)
    assert (r.returncode, r.stdout) == (0, "done\n"), r.stderr


def test_exit_with_a_registration_and_its_callbacks_running(run_python, device_set):
    device_set({"id": PCIE, "notifications": [{"id": 1, "delay_ms": 0, "interval_ms": 1}]})
    code = textwrap.dedent(f"""
        import time, _pykelzort as kz
        def callback(*args):
            time.sleep(0.002)  # without the interpreter lock, as the exit begins
        dev = kz.Device.create("{PCIE}")
        dev.set_notification_callback(callback, kz.NotificationId.HEALTH_MONITOR_TEMPERATURE_ALARM, object())
        time.sleep(0.05)
        print("exiting")
    """)
    for _ in range(5):
        r = run_python(code)
        assert (r.returncode, r.stdout, r.stderr) == (0, "exiting\n", "")


def test_exit_waiting_for_a_callback_that_never_returns_ends_at_ctrl_c(device_set):
    device_set({"id": PCIE, "notifications": [{"id": 1, "delay_ms": 0}]})
    code = CTRL_C_HEARD + textwrap.dedent(f"""
        import atexit, threading
        import _pykelzort as kz
        entered = threading.Event()
        def callback(*args):
            entered.set()
            threading.Event().wait()
        dev = kz.Device.create("{PCIE}")
        dev.set_notification_callback(callback, kz.NotificationId.HEALTH_MONITOR_TEMPERATURE_ALARM, None)
        assert entered.wait(30)
        atexit.register(print, "exiting", flush=True)  # runs before the module's own exit hook
    """)
    process = start_python(code)
    try:
        assert process.stdout.readline() == "exiting\n"
        assert interrupt_until_it_ends(process) == -signal.SIGINT, signal_state(process.pid)
        assert "Exit stopped waiting for a notification callback that has not returned" in process.stderr.read()
    finally:
        process.kill()
        process.communicate()


def test_child_forked_while_a_callback_runs_exits(run_python, device_set):
    device_set({"id": PCIE, "notifications": [{"id": 1, "delay_ms": 0}]})
    code = textwrap.dedent(f"""
        import os, sys, threading, time, _pykelzort as kz
        entered, release = threading.Event(), threading.Event()
        def callback(*args):
            entered.set()
            release.wait(30)
        dev = kz.Device.create("{PCIE}")
        dev.set_notification_callback(callback, kz.NotificationId.HEALTH_MONITOR_TEMPERATURE_ALARM, None)
        assert entered.wait(30)
        pid = os.fork()
        if pid == 0:
            sys.exit(3)  # through the interpreter's exit, the module's exit hook included
        release.set()
        for _ in range(2000):
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                print("child", os.waitstatus_to_exitcode(status))
                break
            time.sleep(0.01)
        else:
            os.kill(pid, 9)
            print("child hangs")
    """)
    r = run_python(code)
    assert (r.returncode, r.stdout) == (0, "child 3\n"), r.stderr
