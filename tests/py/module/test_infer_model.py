"""InferModel, ConfiguredInferModel, bindings, run, run_async and the callback thread."""
import datetime
import gc
import signal
import sys
import threading
import weakref

import numpy as np
import pytest

from interpreter_helpers import CTRL_C_HEARD, interrupt_until_it_ends, signal_state, start_python
from models import DTYPES, INPUTS, OPEN_MODEL, OUTPUTS, byte_mask_model, random_frames, typed_model, user_shape
from sim_output import expected_output

TYPES = ["UINT8", "UINT16", "FLOAT32"]
SECONDS_5 = datetime.timedelta(seconds=5)


def round_robin(kz):
    params = kz.VDeviceParams.default()
    params.scheduling_algorithm = kz.SchedulingAlgorithm.ROUND_ROBIN
    return kz.VDevice.create(params)


def configured(kz, path, vdevice=None):
    vdevice = vdevice or round_robin(kz)
    model = vdevice.create_infer_model_from_file(str(path), "")
    return vdevice, model, model.configure()


def bind(bindings, frames, n, type_):
    """Binds frame n of every input and fresh output arrays; returns the output arrays by name."""
    for name, _, _ in INPUTS:
        bindings.input(name).set_buffer(np.ascontiguousarray(frames[name][n]))
    outputs = {}
    for name, shape, order in OUTPUTS:
        outputs[name] = np.zeros(user_shape(shape, order), DTYPES[type_])
        bindings.output(name).set_buffer(outputs[name])
    return outputs


def check_outputs(outputs, frames, n, type_, fired=None):
    """Outputs of input frame n, fired as the model's frame `fired` (n by default)."""
    for k, (name, shape, _) in enumerate(OUTPUTS):
        size = int(np.prod(shape)) * np.dtype(DTYPES[type_]).itemsize
        want = expected_output([frames[i][n] for i, _, _ in INPUTS], n if fired is None else fired, k, size)
        np.testing.assert_array_equal(outputs[name].view(np.uint8).ravel(), want)


def test_infer_model_describes_its_edges(kz, tmp_path):
    path = typed_model(tmp_path)
    vdevice = round_robin(kz)
    model = vdevice.create_infer_model_from_buffer(path.read_bytes(), "net")
    assert model.get_input_names() == ["net/a", "net/b"]
    assert [edge.name() for edge in model.outputs()] == ["net/x", "net/y"]
    assert model.input("net/a").shape() == [2, 3, 4] and model.output("net/x").shape() == [8]
    with pytest.raises(kz.KelzoRTStatusException, match="^2$"):
        model.input("")  # two inputs: no unnamed one
    with pytest.raises(kz.KelzoRTStatusException, match="^61$"):
        model.output("net/z")
    # Every handle of an edge shares it.
    model.input("net/a").set_format_type(kz.FormatType.FLOAT32)
    assert model.inputs()[0].format().type == kz.FormatType.FLOAT32
    for call in (lambda: model.set_batch_size(65536), lambda: model.set_power_mode(None),
                 lambda: vdevice.create_infer_model_from_buffer(bytearray(path.read_bytes()), "")):
        with pytest.raises(TypeError):
            call()
    vdevice.release()
    for call in (lambda: vdevice.create_infer_model_from_file(str(path), ""),
                 lambda: vdevice.create_infer_model_from_buffer(path.read_bytes(), "")):
        with pytest.raises(kz.KelzoRTStatusException, match="^8$"):
            call()


@pytest.mark.parametrize("type_", TYPES)
def test_run_fills_the_bound_outputs(kz, tmp_path, type_):
    vdevice, model, configured_model = configured(kz, typed_model(tmp_path, type_))
    frames = random_frames(np.random.default_rng(5), type_, 3)
    bindings = configured_model.create_bindings()
    for n in range(3):
        outputs = bind(bindings, frames, n, type_)
        configured_model.run(bindings, SECONDS_5)
        check_outputs(outputs, frames, n, type_)
    del configured_model
    vdevice.release()


def test_configured_model_without_scheduler_needs_activation(kz, tmp_path):
    no_scheduler = kz.VDevice.create(kz.VDeviceParams.default())
    vdevice, model, configured_model = configured(kz, typed_model(tmp_path), no_scheduler)
    frames = random_frames(np.random.default_rng(10), "UINT8", 1)
    bindings = configured_model.create_bindings()
    outputs = bind(bindings, frames, 0, "UINT8")
    assert configured_model.get_async_queue_size() == 4
    with pytest.raises(kz.KelzoRTStatusException, match="^43$"):
        configured_model.run(bindings, SECONDS_5)
    with pytest.raises(kz.KelzoRTStatusException, match="^6$"):
        configured_model.set_scheduler_threshold(2)
    configured_model.activate()
    configured_model.run(bindings, SECONDS_5)
    configured_model.deactivate()
    check_outputs(outputs, frames, 0, "UINT8")
    configured_model.shutdown()
    with pytest.raises(kz.KelzoRTStatusException, match="^63$"):
        configured_model.run(bindings, SECONDS_5)
    del configured_model
    vdevice.release()


@pytest.mark.parametrize("type_", TYPES)
def test_run_async_callbacks_once_in_order_on_one_thread(kz, tmp_path, type_):
    vdevice, model, configured_model = configured(kz, typed_model(tmp_path, type_))
    count = 24
    frames = random_frames(np.random.default_rng(6), type_, count)
    calls, jobs, all_outputs = [], [], []
    for n in range(count):
        bindings = configured_model.create_bindings()
        all_outputs.append(bind(bindings, frames, n, type_))
        configured_model.wait_for_async_ready(SECONDS_5, 1)
        jobs.append(configured_model.run_async([bindings], lambda status, n=n: calls.append(
            (n, status, threading.get_ident()))))
    jobs[-1].wait(SECONDS_5)
    assert [(n, status) for n, status, _ in calls] == [(n, 0) for n in range(count)]
    threads = {thread for _, _, thread in calls}
    assert len(threads) == 1 and threading.get_ident() not in threads
    for n in range(count):
        check_outputs(all_outputs[n], frames, n, type_)
    del configured_model
    vdevice.release()


def test_run_async_sets_keep_their_own_arrays(kz, tmp_path):
    """Sets given together, one set given twice, a tuple, and launches that fail midway: every job fills the
    arrays bound at its launch, and each set still fills its own arrays afterwards."""
    vdevice, model, configured_model = configured(kz, typed_model(tmp_path))
    frames = random_frames(np.random.default_rng(14), "UINT8", 2)
    sets = [configured_model.create_bindings() for _ in range(2)]
    outputs = [bind(bindings, frames, n, "UINT8") for n, bindings in enumerate(sets)]
    statuses = []
    configured_model.run_async(sets, statuses.append).wait(SECONDS_5)
    for n in range(2):
        check_outputs(outputs[n], frames, n, "UINT8")
    twice = bind(sets[1], frames, 0, "UINT8")
    configured_model.run_async((sets[1], sets[1]), statuses.append).wait(SECONDS_5)
    check_outputs(twice, frames, 0, "UINT8", fired=3)
    no_outputs, no_inputs = configured_model.create_bindings(), configured_model.create_bindings()
    for name, _, _ in INPUTS:
        no_outputs.input(name).set_buffer(np.ascontiguousarray(frames[name][1]))
    for name, shape, order in OUTPUTS:
        no_inputs.output(name).set_buffer(np.zeros(user_shape(shape, order), np.uint8))
    for failing, status in ((no_outputs, "6"), (no_inputs, "2")):
        with pytest.raises(kz.KelzoRTStatusException, match=f"^{status}$"):
            configured_model.run_async([sets[0], failing], statuses.append)
    for array in outputs[0].values():
        array[...] = 0
    configured_model.run(sets[0], SECONDS_5)
    check_outputs(outputs[0], frames, 0, "UINT8", fired=4)
    for array in outputs[0].values():
        array[...] = 0
    configured_model.run_async([sets[0]], statuses.append).wait(SECONDS_5)
    check_outputs(outputs[0], frames, 0, "UINT8", fired=5)
    assert statuses == [0, 0, 0]
    del configured_model
    vdevice.release()


def test_raising_callback_is_reported_and_the_next_job_runs(kz, tmp_path, monkeypatch):
    vdevice, model, configured_model = configured(kz, typed_model(tmp_path))
    frames = random_frames(np.random.default_rng(7), "UINT8", 2)
    reported, called = [], []
    monkeypatch.setattr(sys, "unraisablehook", lambda info: reported.append(info.exc_value))

    def raising(status):
        raise RuntimeError("callback failed")

    jobs = []
    for n, callback in enumerate([raising, called.append]):
        bindings = configured_model.create_bindings()
        bind(bindings, frames, n, "UINT8")
        jobs.append(configured_model.run_async([bindings], callback))
    jobs[0].wait(SECONDS_5)
    jobs[1].wait(SECONDS_5)
    assert [str(error) for error in reported] == ["callback failed"]
    assert called == [0]
    del configured_model
    vdevice.release()


def test_bound_arrays_live_until_their_job_completes(kz, tmp_path):
    vdevice, model, configured_model = configured(kz, typed_model(tmp_path))
    frames = random_frames(np.random.default_rng(8), "UINT8", 1)
    bindings = configured_model.create_bindings()
    outputs = bind(bindings, frames, 0, "UINT8")
    watched = [weakref.ref(outputs["net/x"]), weakref.ref(outputs["net/y"])]
    release, seen = threading.Event(), []

    def callback(status):
        release.wait(5)  # the job is not over until its callback returns
        seen.append(bytes(watched[0]()))

    job = configured_model.run_async([bindings], callback)
    del outputs
    bind(bindings, frames, 0, "UINT8")  # rebinding drops the bindings' own references
    gc.collect()
    assert all(ref() is not None for ref in watched)
    with pytest.raises(kz.KelzoRTStatusException, match="^4$"):
        job.wait(datetime.timedelta(milliseconds=10))
    release.set()
    job.wait(SECONDS_5)
    gc.collect()
    assert all(ref() is None for ref in watched)
    assert seen == [bytes(expected_output([frames[i][0] for i, _, _ in INPUTS], 0, 0, 8))]
    del configured_model
    vdevice.release()


def test_job_objects_dropped_at_once_still_deliver_and_go(kz, tmp_path):
    """A loop that keeps no job object: every callback comes, in order, with its outputs, and every job object is
    gone once its job is delivered."""
    vdevice, model, configured_model = configured(kz, typed_model(tmp_path))
    count = 100
    frames = random_frames(np.random.default_rng(9), "UINT8", count)
    calls, gone, outputs = [], [], []
    for n in range(count):
        bindings = configured_model.create_bindings()
        outputs.append(bind(bindings, frames, n, "UINT8"))
        configured_model.wait_for_async_ready(SECONDS_5, 1)
        gone.append(weakref.ref(configured_model.run_async([bindings], lambda status, n=n: calls.append((n, status)))))
    last = configured_model.create_bindings()
    bind(last, frames, 0, "UINT8")
    configured_model.wait_for_async_ready(SECONDS_5, 1)  # a busy host may still hold a full queue
    configured_model.run_async([last], lambda status: None).wait(SECONDS_5)
    assert calls == [(n, 0) for n in range(count)]
    for n in (0, count // 2, count - 1):
        check_outputs(outputs[n], frames, n, "UINT8")
    gc.collect()
    assert not [n for n, job in enumerate(gone) if job() is not None]
    del configured_model
    vdevice.release()


def test_dropping_the_model_delivers_queued_completions(kz, tmp_path):
    vdevice, model, configured_model = configured(kz, typed_model(tmp_path))
    frames = random_frames(np.random.default_rng(9), "UINT8", 1)
    called = []
    bindings = configured_model.create_bindings()
    bind(bindings, frames, 0, "UINT8")
    for _ in range(4):
        configured_model.wait_for_async_ready(SECONDS_5, 1)
        configured_model.run_async([bindings], lambda status: (threading.Event().wait(0.05), called.append(status)))
    del configured_model
    assert len(called) == 4 and set(called) <= {0, 63}
    vdevice.release()


def test_callbacks_start_the_next_jobs_of_their_model(kz, tmp_path):
    # Each callback launches the next job from the callback thread, with the interpreter lock held there; every
    # job's outputs come from its own frame, though their staging memory is used again from job to job.
    vdevice, model, configured_model = configured(kz, typed_model(tmp_path))
    count = 40
    frames = random_frames(np.random.default_rng(12), "UINT8", count)
    outputs, statuses, done = [], [], threading.Event()

    def launch(n):
        bindings = configured_model.create_bindings()
        outputs.append(bind(bindings, frames, n, "UINT8"))
        configured_model.run_async([bindings], lambda status: chained(n, status))

    def chained(n, status):
        statuses.append(status)
        if n + 1 < count:
            launch(n + 1)
        else:
            done.set()

    launch(0)
    assert done.wait(10)
    assert statuses == [0] * count
    for n in range(count):
        check_outputs(outputs[n], frames, n, "UINT8")
    del configured_model
    vdevice.release()


def test_waiting_inside_a_callback_for_a_job_of_its_model_not_yet_delivered(kz, tmp_path):
    """The one callback thread delivers the job waited for only once the waiting callback returns: refused at once."""
    vdevice, model, configured_model = configured(kz, typed_model(tmp_path))
    bindings = configured_model.create_bindings()
    bind(bindings, random_frames(np.random.default_rng(12), "UINT8", 1), 0, "UINT8")
    jobs, outcomes, submitted = [], {}, threading.Event()

    def wait_for(label, job):
        try:
            job.wait(datetime.timedelta(seconds=20))
            outcomes[label] = "returned"
        except kz.KelzoRTStatusException as error:
            outcomes[label] = str(error)

    def first(status):
        submitted.wait(5)
        wait_for("current", jobs[0])
        wait_for("later", jobs[1])

    jobs.append(configured_model.run_async([bindings], first))
    jobs.append(configured_model.run_async([bindings], lambda status: wait_for("earlier", jobs[0])))
    submitted.set()
    jobs[1].wait(SECONDS_5)
    assert outcomes == {"current": "6", "later": "6", "earlier": "returned"}
    del configured_model
    vdevice.release()


# Every form of a timeout before now, however far: each is over at once.
PAST_TIMEOUTS = [datetime.timedelta(seconds=-1), datetime.timedelta(microseconds=-1), datetime.timedelta.min,
                 datetime.timedelta(days=-10**6), -1.0, -1e300, float("-inf")]


def test_timeouts_in_the_past_time_out_at_once(kz, tmp_path):
    """Frames that take 10 s on the device: no job ends during the calls, so each wait gives 4 or waits."""
    vdevice, model, configured_model = configured(kz, typed_model(tmp_path, fps=1000, latency_us=10_000_000))
    bindings = configured_model.create_bindings()
    bind(bindings, random_frames(np.random.default_rng(18), "UINT8", 1), 0, "UINT8")
    statuses = []
    job = configured_model.run_async([bindings], statuses.append)
    full = configured_model.get_async_queue_size()
    calls = {
        "run": lambda timeout: configured_model.run(bindings, timeout),
        "wait_for_async_ready": lambda timeout: configured_model.wait_for_async_ready(timeout, full),
        "AsyncInferJob.wait": job.wait,
    }
    for timeout in PAST_TIMEOUTS:
        for name, call in calls.items():
            with pytest.raises(kz.KelzoRTStatusException, match="^4$"):
                call(timeout)
        configured_model.set_scheduler_timeout(timeout)
    del configured_model  # ends the jobs
    with pytest.raises(kz.KelzoRTStatusException, match="^63$"):
        job.wait(SECONDS_5)
    assert statuses == [63]
    vdevice.release()


def test_timeouts_beyond_any_wait_never_end_and_nan_is_refused(kz, tmp_path):
    vdevice, model, configured_model = configured(kz, typed_model(tmp_path, fps=1000))
    bindings = configured_model.create_bindings()
    bind(bindings, random_frames(np.random.default_rng(13), "UINT8", 1), 0, "UINT8")
    for timeout in (datetime.timedelta.max, float("inf"), 1e300, 2.0**63):
        configured_model.set_scheduler_timeout(timeout)  # a device turn that never ends
        configured_model.run(bindings, timeout)
        configured_model.wait_for_async_ready(timeout, 1)
        configured_model.run_async([bindings], id).wait(timeout)
    nan = float("nan")
    for call in (lambda: configured_model.run(bindings, nan), lambda: configured_model.wait_for_async_ready(nan, 1),
                 lambda: configured_model.set_scheduler_timeout(nan)):
        with pytest.raises(ValueError, match="NaN"):
            call()
    job = configured_model.run_async([bindings], id)
    with pytest.raises(ValueError, match="NaN"):
        job.wait(nan)
    job.wait(SECONDS_5)
    del configured_model
    vdevice.release()


def test_output_of_no_whole_number_of_elements_takes_a_buffer_of_its_bytes(kz, tmp_path):
    """Detections with a byte mask: a frame of 1002 bytes in FLOAT32, which no float32 array holds exactly."""
    vdevice, model, configured_model = configured(kz, byte_mask_model(tmp_path))
    assert model.output("mask/det").shape() == [250]
    bindings = configured_model.create_bindings()
    bindings.input("mask/in").set_buffer(np.zeros((2, 2, 3), np.uint8))
    for wrong in (np.zeros(250, np.float32), np.zeros(251, np.float32), np.zeros(1001, np.uint8)):
        with pytest.raises(ValueError, match="but 1002 are needed .*uint8"):
            bindings.output("mask/det").set_buffer(wrong)
    received = []
    for buffer in (np.full(1002, 0xAB, np.uint8), np.full(501, 0xABAB, np.uint16)):
        bindings.output("mask/det").set_buffer(buffer)
        configured_model.run(bindings, SECONDS_5)
        synchronous = buffer.view(np.uint8).copy()
        buffer[:] = 0xAB
        configured_model.run_async([bindings], received.append).wait(SECONDS_5)
        for frame in (synchronous, buffer.view(np.uint8)):
            # A detection count, 38-byte detections, then room left zero: the whole frame arrived.
            count = int.from_bytes(frame[:2].tobytes(), "little")
            assert count <= 26 and not frame[2 + 38 * count:].any()
    assert received == [0, 0]
    del configured_model
    vdevice.release()

def script(path, body):
    """A program for a fresh interpreter: `model` configured from `path` on a round-robin virtual device, with
    `bindings` of zero-filled arrays, then `body`."""
    return OPEN_MODEL + f"vdevice, model, bindings = open_model({str(path)!r})\n" + body


def test_dropping_the_model_inside_its_callback(run_python, tmp_path):
    body = """
holder, statuses, submitted = [model], [], threading.Event()
def drop(status):
    submitted.wait(5)
    statuses.append(status)
    holder.clear()  # the last reference to the model
jobs = [model.run_async([bindings], drop), model.run_async([bindings], statuses.append)]
del model
submitted.set()
try:
    jobs[1].wait(datetime.timedelta(seconds=5))
except kz.KelzoRTStatusException as error:  # shut down with the model: still waits for its callback
    assert str(error) == "63"
print(statuses, holder)
"""
    result = run_python(script(typed_model(tmp_path), body), KELZORT_SIM_STATE_DIR=str(tmp_path / "state"))
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() in ("[0, 0] []", "[0, 63] []")


def test_exit_with_callbacks_pending(run_python, tmp_path):
    """The interpreter exits while the model, left to the end, still has slow callbacks queued."""
    body = """
for _ in range(12):
    model.wait_for_async_ready(datetime.timedelta(seconds=5), 1)
    model.run_async([bindings], lambda status: (time.sleep(0.01), print("delivered", status, flush=True)))
"""
    result = run_python(script(typed_model(tmp_path), body), KELZORT_SIM_STATE_DIR=str(tmp_path / "state"))
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert len(lines) == 12 and set(lines) <= {"delivered 0", "delivered 63"}


# How a wait for a callback that never returns is left: what the program does once the callback runs (the
# module's exit hook runs after those registered later), the signal sent, and the exit status.
STUCK_WAITS = {
    "Ctrl-C at exit": ("atexit.register(print, 'waiting', flush=True)", signal.SIGINT, -signal.SIGINT),
    "Ctrl-C at the model's drop": ("print('waiting', flush=True)\ndel model", signal.SIGINT, -signal.SIGINT),
    "another raising handler at exit": (
        "signal.signal(signal.SIGUSR1, raising)\natexit.register(print, 'waiting', flush=True)", signal.SIGUSR1, 1),
}


@pytest.mark.parametrize("case", list(STUCK_WAITS))
def test_waiting_for_a_callback_that_never_returns_ends_at_a_raising_signal_handler(tmp_path, case):
    then, number, status = STUCK_WAITS[case]
    body = f"""
import atexit
entered = threading.Event()
def stuck(status):
    entered.set()
    threading.Event().wait()
def raising(*args):
    raise RuntimeError("handler")
model.run_async([bindings], stuck)
assert entered.wait(30)
{then}
"""
    process = start_python(CTRL_C_HEARD + script(typed_model(tmp_path), body),
                           KELZORT_SIM_STATE_DIR=str(tmp_path / "state"))
    try:
        assert process.stdout.readline() == "waiting\n"
        assert interrupt_until_it_ends(process, number) == status, signal_state(process.pid)
        errors = process.stderr.read()
        assert errors.endswith("Stopped waiting for a run_async callback that has not returned\n"), errors
        assert ("RuntimeError: handler" in errors) == (status == 1)
    finally:
        process.kill()
        process.communicate()


def test_the_calls_of_a_launching_loop_take_every_form_of_their_arguments(kz, tmp_path):
    """Plain positional calls take a fast way in; conversions and unbound calls take the general binding."""
    vdevice, model, configured_model = configured(kz, typed_model(tmp_path))
    bindings = configured_model.create_bindings()
    bind(bindings, random_frames(np.random.default_rng(17), "UINT8", 1), 0, "UINT8")
    statuses = []
    for count in (1, np.uint32(1), True):
        configured_model.wait_for_async_ready(SECONDS_5, count)
    configured_model.wait_for_async_ready(5.0, 1)
    for call in (configured_model.run_async, lambda *args: kz.ConfiguredInferModel.run_async(configured_model, *args)):
        for sets in ([bindings], (bindings,), [bindings, bindings]):
            call(sets, statuses.append).wait(SECONDS_5)
    assert statuses == [0] * 6
    assert kz.ConfiguredInferModel.run_async.__doc__.startswith("run_async(self: _pykelzort.ConfiguredInferModel")
    del configured_model
    vdevice.release()


def test_refusals(kz, tmp_path):
    vdevice, model, configured_model = configured(kz, typed_model(tmp_path))
    bindings = configured_model.create_bindings()
    read_only = np.zeros((2, 3, 4), np.uint8)
    read_only.flags.writeable = False
    frame = np.zeros((2, 3, 4), np.uint8)
    cases = [
        (lambda: configured_model.run_async([bindings], None), TypeError, ""),
        (lambda: bindings.input("net/a").set_buffer(frame.tolist()), TypeError, ""),
        (lambda: bindings.input("net/a").set_buffer(read_only), ValueError, "^array is not writeable$"),
        (lambda: bindings.input("net/a").set_buffer(frame.transpose()), ValueError, "C-contiguous"),
        (lambda: bindings.input("net/a").set_buffer(frame.astype(np.float32)), ValueError, "dtype"),
        (lambda: bindings.input("net/a").set_buffer(np.zeros((0, 3), np.uint8)), ValueError, "0 bytes"),
        (lambda: configured_model.set_scheduler_priority(256), TypeError, ""),
        (lambda: configured_model.run(bindings, "5"), TypeError, ""),
        (lambda: configured_model.run_async(bindings, id), TypeError, ""),
        (lambda: configured_model.run_async([bindings], id, 1), TypeError, ""),
        (lambda: configured_model.run_async(sets=[bindings], callback=id), TypeError, ""),
        (lambda: configured_model.run_async([None], id), TypeError, ""),
        (lambda: kz.ConfiguredInferModel.run_async(bindings, [bindings], id), TypeError, ""),
        (lambda: configured_model.wait_for_async_ready(SECONDS_5, -1), TypeError, ""),
        (lambda: configured_model.wait_for_async_ready("5", 1), TypeError, ""),
        (lambda: configured_model.wait_for_async_ready(SECONDS_5), TypeError, ""),
    ]
    for call, error, text in cases:
        with pytest.raises(error, match=text):
            call()
    with pytest.raises(kz.KelzoRTStatusException, match="^2$"):
        configured_model.run(bindings, SECONDS_5)  # slots without buffers
    with pytest.raises(kz.KelzoRTStatusException, match="^61$"):
        bindings.output("net/z")
    del configured_model
    vdevice.release()
