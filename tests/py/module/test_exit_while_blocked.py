"""A daemon thread inside a call that lets the interpreter lock go while the interpreter exits: the call returns
while the interpreter finalizes, and the process still ends normally."""
import textwrap

import pytest

from models import typed_model

STREAMS = """
vdevice = kz.VDevice.create(kz.VDeviceParams.default())
group, = vdevice.configure(qim, qim.create_configure_params(kz.StreamInterface.PCIe))
inputs = group.make_input_vstream_params("", kz.FormatType.UINT8, 300, 4)
outputs = group.make_output_vstream_params("", kz.FormatType.UINT8, 300, 4)
"""
MODEL = """
params = kz.VDeviceParams.default()
params.scheduling_algorithm = kz.SchedulingAlgorithm.ROUND_ROBIN
vdevice = kz.VDevice.create(params)
model = vdevice.create_infer_model_from_file(PATH, "").configure()
bindings = model.create_bindings()
for name, shape in [("net/a", (2, 3, 4)), ("net/b", (6,)), ("net/x", (8,)), ("net/y", (2, 2, 3))]:
    slot = bindings.input(name) if name in ("net/a", "net/b") else bindings.output(name)
    slot.set_buffer(np.zeros(shape, np.uint8))
"""
ACTIVE = STREAMS + "activation = group.activate(kz.ActivateNetworkGroupParams.default())\nactivation.__enter__()\n"
FRAMES = "{'net/a': np.zeros(24, np.uint8), 'net/b': np.zeros(6, np.uint8)}, {'net/x': np.zeros(8, np.uint8), " \
    "'net/y': np.zeros(12, np.uint8)}"

# (set-up, call): each call blocks for about 0.3 s, long enough for the main thread to begin its exit and short
# enough to return while the finalizing thread sleeps in `Late.__del__`, once the interpreter finalizes. Before
# that the call has to ask for the interpreter lock back.
CALLS = {
    "recv": (ACTIVE + "stream = group.OutputVStreams(outputs).get_output_by_name('net/x')", "stream.recv()"),
    "InferVStreams.infer": (ACTIVE + "infer = kz.InferVStreams(group, inputs, outputs)",
                            f"infer.infer({FRAMES}, 1)"),
    "wait_for_activation": (STREAMS, "group.wait_for_activation(300)"),
    "run": (MODEL, "model.run(bindings, timedelta(seconds=0.3))"),
    "wait_for_async_ready": (MODEL + "for _ in range(model.get_async_queue_size()): model.run_async([bindings], id)",
                             "model.wait_for_async_ready(timedelta(seconds=0.3), 1)"),
    "AsyncInferJob.wait": (MODEL + "job = model.run_async([bindings], id)", "job.wait(timedelta(seconds=0.3))"),
}


def program(path, call):
    setup, blocking = CALLS[call]
    return textwrap.dedent("""
        import sys, threading, time, types
        from datetime import timedelta
        import numpy as np, _pykelzort as kz

        class Late:
            def __del__(self, sleep=time.sleep):
                sleep(1.5)

        # In a module of its own: the blocked thread's frame keeps this module's globals, and with them anything
        # held there, to the end.
        holder = types.ModuleType("late_holder")
        holder.late = Late()
        sys.modules["late_holder"] = holder
        del holder
        PATH = {path!r}
        qim = kz.Qim.create_from_file(PATH)
    """).format(path=str(path)) + setup + textwrap.dedent("""
        entered = threading.Event()
        def blocked():
            entered.set()
            try:
                {blocking}
            except kz.KelzoRTStatusException:
                pass
        threading.Thread(target=blocked, daemon=True).start()
        entered.wait()
        time.sleep(0.05)
        print("exiting", flush=True)
    """).format(blocking=blocking)


@pytest.mark.parametrize("call", list(CALLS))
def test_daemon_thread_blocked_at_exit(run_python, tmp_path, call):
    # A slow model: a frame takes 2 s on the device, so every wait above runs into its timeout.
    path = typed_model(tmp_path, latency_us=2_000_000)
    result = run_python(program(path, call), KELZORT_SIM_STATE_DIR=str(tmp_path / "state"))
    assert (result.returncode, result.stdout) == (0, "exiting\n"), result.stderr
    assert "terminate" not in result.stderr
