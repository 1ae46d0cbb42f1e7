"""What a device's release ends, one active group per device whichever object configured it, and calls of one
object from two threads."""
import datetime
import pickle
import threading
import time

import numpy as np
import pytest

from models import DTYPES, INPUTS, OUTPUTS, open_group, random_frames, typed_model, user_shape, vstream_params
from sim_output import expected_output

PCIE = "0000:01:00.0"
OTHER = "0000:02:00.0"

# Another process configures the default device: it prints the status, 0 when the device was free.
CONFIGURE_ELSEWHERE = """
import _pykelzort as kz
qim = kz.Qim.create_from_file({path!r})
try:
    kz.Device.create({device!r}).configure(qim, {{}})
    print(0)
except kz.KelzoRTStatusException as error:
    print(error)
"""


def configure_elsewhere(run_python, path, device=PCIE):
    done = run_python(CONFIGURE_ELSEWHERE.format(path=str(path), device=device))
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()


def open_owner(kz, kind, path):
    """A Device or a VDevice (without scheduling) on the default device, with the model's one group configured."""
    qim = kz.Qim.create_from_file(str(path))
    if kind == "device":
        owner = kz.Device.create(PCIE)
        (group,) = owner.configure(qim, {})
        return owner, group
    owner, _, (group,) = open_group(kz, path)
    return owner, group


@pytest.mark.parametrize("kind", ["device", "vdevice"])
def test_release_ends_everything_made_from_its_groups(kz, run_python, tmp_path, kind):
    path = typed_model(tmp_path)
    owner, group = open_owner(kz, kind, path)
    input_params, output_params = vstream_params(kz, group, "UINT8")
    copy = pickle.loads(pickle.dumps(group))
    app = group.activate(kz.ActivateNetworkGroupParams.default())
    activated = app.__enter__()
    inputs, outputs = group.InputVStreams(input_params), group.OutputVStreams(output_params)
    a, b = inputs.get_input_by_name("net/a"), inputs.get_input_by_name("net/b")
    x = outputs.get_output_by_name("net/x")
    infer = kz.InferVStreams(copy, input_params, output_params)
    frames = random_frames(np.random.default_rng(4), "UINT8", 1)
    a.send(frames["net/a"][0])
    b.send(frames["net/b"][0])
    assert x.recv().shape == (8,)
    assert configure_elsewhere(run_python, path) == "30"  # this process uses the device

    owner.release()
    one = {name: np.zeros([1] + user_shape(shape, order), np.uint8) for name, shape, order in OUTPUTS}
    calls = [group.get_name, copy.get_name, copy.__getstate__, lambda: pickle.dumps(copy), app.__enter__,
             activated.get_invalid_frames_count, lambda: group.wait_for_activation(0),
             lambda: inputs.get_input_by_name("net/a"), outputs.get_all_outputs, inputs.clear,
             lambda: a.send(frames["net/a"][0]), a.flush, x.recv, lambda: x.shape, lambda: x.set_nms_iou_threshold(0.5),
             lambda: infer.infer(frames, one, 1), lambda: infer.get_shape("net/a"),
             lambda: kz.InferVStreams(copy, input_params, output_params), lambda: copy.InputVStreams(input_params)]
    for call in calls:
        with pytest.raises(kz.KelzoRTStatusException, match="^8$"):
            call()
    # Leaving the blocks stays quiet, so an error inside them is what propagates.
    app.__exit__(None, None, None)
    inputs.__exit__()
    infer.release()
    # Nothing of the device can move a frame any more, and the device is free for other processes at once.
    assert configure_elsewhere(run_python, path) == "0"


def test_release_ends_a_blocked_call_on_another_thread_first(kz, run_python, tmp_path):
    path = typed_model(tmp_path)
    vdevice, _, (group,) = open_group(kz, path)
    _, output_params = vstream_params(kz, group, "UINT8", timeout_ms=60000)
    errors = []
    with group.activate(kz.ActivateNetworkGroupParams.default()), group.OutputVStreams(output_params) as outputs:
        reader = outputs.get_output_by_name("net/x")

        def receive():
            try:
                reader.recv()  # no input comes: blocks until the release ends it
            except kz.KelzoRTStatusException as error:
                errors.append(str(error))

        thread = threading.Thread(target=receive)
        thread.start()
        time.sleep(0.2)  # most likely blocked by now; a release before the read gives the same end
        vdevice.release()
        thread.join(30)
        assert not thread.is_alive()
    assert errors == ["8"]
    assert configure_elsewhere(run_python, path) == "0"


@pytest.mark.parametrize("second", ["device", "vdevice"])
def test_one_active_group_per_device_whichever_object_configured_it(kz, device_set, tmp_path, second):
    device_set({"id": PCIE}, {"id": OTHER})
    qim = kz.Qim.create_from_file(str(typed_model(tmp_path)))
    params = kz.ActivateNetworkGroupParams.default()
    first = kz.Device.create(PCIE)
    (mine,) = first.configure(qim, {})
    if second == "device":
        same, elsewhere = kz.Device.create(PCIE), kz.Device.create(OTHER)
    else:
        same, elsewhere = kz.VDevice.create_from_ids([PCIE]), kz.VDevice.create_from_ids([OTHER])
    (theirs,) = same.configure(qim, {})
    (independent,) = elsewhere.configure(qim, {})
    with mine.activate(params):
        with pytest.raises(kz.KelzoRTStatusException, match="^6$"):
            theirs.activate(params).__enter__()
        with independent.activate(params) as activated:
            assert activated is not None
    with theirs.activate(params) as activated:
        assert activated is not None
        with pytest.raises(kz.KelzoRTStatusException, match="^6$"):
            mine.activate(params).__enter__()
    for owner in (first, same, elsewhere):
        owner.release()


def test_infer_from_two_threads_never_mixes_their_frames(kz, tmp_path):
    vdevice, _, (group,) = open_group(kz, typed_model(tmp_path))
    infer = kz.InferVStreams(group, *vstream_params(kz, group, "UINT8"))
    count, rounds = 30, 3
    results, errors = [], []

    def work(seed):
        try:
            rng = np.random.default_rng(seed)
            for _ in range(rounds):
                frames = random_frames(rng, "UINT8", count)
                out = {name: np.zeros([count] + user_shape(shape, order), np.uint8) for name, shape, order in OUTPUTS}
                infer.infer(frames, out, count)
                results.append((frames, out))
        except Exception as error:  # reported below
            errors.append(error)

    with group.activate(kz.ActivateNetworkGroupParams.default()):
        threads = [threading.Thread(target=work, args=(seed,)) for seed in (5, 6)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    vdevice.release()
    assert errors == []
    # Whole exchanges one after another: each call's frames are numbered on from some multiple of `count`.
    x_size = int(np.prod(OUTPUTS[0][1])) * np.dtype(DTYPES["UINT8"]).itemsize
    for frames, out in results:
        inputs = [[frames[name][n] for name, _, _ in INPUTS] for n in range(count)]
        starts = [start for start in range(0, 2 * rounds * count, count)
                  if all(np.array_equal(out["net/x"][n], expected_output(inputs[n], start + n, 0, x_size))
                         for n in range(count))]
        assert len(starts) == 1


def test_release_stops_the_configured_infer_models_of_the_virtual_device(kz, run_python, tmp_path):
    path = typed_model(tmp_path)
    params = kz.VDeviceParams.default()
    params.scheduling_algorithm = kz.SchedulingAlgorithm.ROUND_ROBIN
    vdevice = kz.VDevice.create(params)
    model = vdevice.create_infer_model_from_file(str(path), "")
    configured = model.configure()
    bindings = configured.create_bindings()
    frames = random_frames(np.random.default_rng(7), "UINT8", 1)
    for name, _, _ in INPUTS:
        bindings.input(name).set_buffer(np.ascontiguousarray(frames[name][0]))
    for name, shape, order in OUTPUTS:
        bindings.output(name).set_buffer(np.zeros(user_shape(shape, order), np.uint8))
    timeout = datetime.timedelta(seconds=5)
    configured.run(bindings, timeout)
    assert configure_elsewhere(run_python, path) == "30"

    vdevice.release()
    for call in (lambda: configured.run(bindings, timeout), lambda: configured.run_async([bindings], lambda s: None),
                 lambda: configured.wait_for_async_ready(timeout, 1), configured.create_bindings, model.configure):
        with pytest.raises(kz.KelzoRTStatusException, match="^8$"):
            call()
    assert configure_elsewhere(run_python, path) == "0"
