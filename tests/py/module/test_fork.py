"""The child of a fork and the objects it inherits. The parent's threads are not in the child, and a lock one of them
held stays held there: the child leaves those objects alone (a call on one raises status 8) and exits normally,
whatever the parent had running; objects the child makes itself work normally."""
import textwrap

import pytest

from models import OPEN_MODEL, typed_model

# In the parent, besides a model of FAST (unpaced) and one of SLOW (a frame takes 2 s): a group of SLOW with its
# virtual streams, on a virtual device without a scheduler, and a device.
SETUP = OPEN_MODEL + """
import os, sys
SECONDS_5 = datetime.timedelta(seconds=5)
SECONDS_30 = datetime.timedelta(seconds=30)
vdevice, model, bindings = open_model(FAST)
slow_vdevice, slow_model, slow_bindings = open_model(SLOW)
streams_vdevice = kz.VDevice.create(kz.VDeviceParams.default())
qim = kz.Qim.create_from_file(SLOW)
group, = streams_vdevice.configure(qim, qim.create_configure_params(kz.StreamInterface.PCIe))
activation = group.activate(kz.ActivateNetworkGroupParams.default())
activation.__enter__()
outputs = group.OutputVStreams(group.make_output_vstream_params("", kz.FormatType.UINT8, 30000, 4))
device = kz.Device.create("0000:01:00.0")

def in_thread(body):
    def call():
        try:
            body()
        except kz.KelzoRTStatusException:  # the model or group is stopped as the parent exits
            pass
    threading.Thread(target=call, daemon=True).start()
    time.sleep(0.05)  # into its wait

def flow_jobs(count):
    delivered = threading.Semaphore(0)
    def launch():
        while True:
            model.wait_for_async_ready(SECONDS_5, 1)
            model.run_async([bindings], lambda status: delivered.release())
    in_thread(launch)
    for _ in range(count):
        delivered.acquire()
"""

FORK = """
pid = os.fork()
if 0 == pid:
    {child}
    sys.exit(3)  # through the interpreter's exit and the module's exit hooks
for _ in range(3000):
    done, status = os.waitpid(pid, os.WNOHANG)
    if done:
        print("child", os.waitstatus_to_exitcode(status), flush=True)
        break
    time.sleep(0.01)
else:
    os.kill(pid, 9)
    print("child hangs", flush=True)
"""

# What the parent does as it forks.
PARENT = {
    "after a job": "model.run_async([bindings], id).wait(SECONDS_5)",
    "with jobs flowing": "flow_jobs(200)",
    "inside a callback": "entered = threading.Event()\n"
                         "model.run_async([bindings], lambda status: (entered.set(), threading.Event().wait(1)))\n"
                         "model.run_async([bindings], id)\n"
                         "entered.wait()",
    "in AsyncInferJob.wait": "job = slow_model.run_async([slow_bindings], id)\nin_thread(lambda: job.wait(SECONDS_30))",
    "in run": "in_thread(lambda: slow_model.run(slow_bindings, SECONDS_30))",
    "in recv": "in_thread(outputs.get_output_by_name('net/x').recv)",
}


def program(tmp_path, parent, child="pass"):
    models = {}
    for name, timing in [("FAST", {}), ("SLOW", {"fps": 1, "latency_us": 2_000_000})]:
        folder = tmp_path / name.lower()
        folder.mkdir()
        models[name] = str(typed_model(folder, **timing))
    return "\n".join(f"{name} = {path!r}" for name, path in models.items()) + SETUP + parent + "\n" + \
        FORK.format(child=textwrap.indent(child, "    ").lstrip())


@pytest.mark.parametrize("parent", list(PARENT))
def test_child_exits_whatever_the_parent_runs(run_python, tmp_path, parent):
    result = run_python(program(tmp_path, PARENT[parent]), KELZORT_SIM_STATE_DIR=str(tmp_path / "state"))
    assert (result.returncode, result.stdout) == (0, "child 3\n"), result.stderr


# Calls on what the child inherited, made while the parent's jobs flow.
INHERITED_CALLS = """
job = slow_model.run_async([slow_bindings], id)
flow_jobs(200)
calls = {
    "run_async": lambda: model.run_async([bindings], id),
    "wait_for_async_ready": lambda: model.wait_for_async_ready(SECONDS_5, 1),
    "run": lambda: model.run(bindings, SECONDS_5),
    "shutdown": model.shutdown,
    "AsyncInferJob.wait": lambda: job.wait(SECONDS_5),
    "VDevice.configure": lambda: vdevice.configure(qim, qim.create_configure_params(kz.StreamInterface.PCIe)),
    "create_infer_model": lambda: vdevice.create_infer_model_from_file(FAST, ""),
    "wait_for_activation": lambda: group.wait_for_activation(5000),
    "recv": outputs.get_output_by_name("net/x").recv,
    "Device.identify": device.identify,
}
"""
IN_THE_CHILD = """
for name, call in calls.items():
    try:
        call()
        print(name, "returned", flush=True)
    except kz.KelzoRTStatusException as error:
        print(name, error, flush=True)
_, new_model, new_bindings = open_model(FAST)
statuses = []
new_model.run_async([new_bindings], statuses.append).wait(SECONDS_5)
print("a new model", statuses, flush=True)
"""


def test_calls_on_what_the_child_inherited_raise_8_and_new_objects_work(run_python, tmp_path):
    result = run_python(program(tmp_path, INHERITED_CALLS, IN_THE_CHILD), KELZORT_SIM_STATE_DIR=str(tmp_path / "state"))
    names = ["run_async", "wait_for_async_ready", "run", "shutdown", "AsyncInferJob.wait", "VDevice.configure",
             "create_infer_model", "wait_for_activation", "recv", "Device.identify"]
    assert result.stdout.splitlines() == [f"{name} 8" for name in names] + ["a new model [0]", "child 3"], \
        result.stderr
