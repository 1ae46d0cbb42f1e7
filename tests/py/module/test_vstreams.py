"""Virtual streams and InferVStreams moving numpy arrays through the simulated device."""
import threading

import numpy as np
import pytest

from models import (DTYPES, INPUTS, OUTPUTS, byte_mask_model, open_group, random_frames, typed_model, user_shape,
                    vstream_params)
from run_helpers import compose, group as group_of, network, stream
from sim_output import expected_output

TYPES = ["UINT8", "UINT16", "FLOAT32"]


def expected_frames(inputs, count, type_):
    """{output name: array of `count` expected frames} for input arrays of `count` frames each."""
    result = {}
    dtype = np.dtype(DTYPES[type_])
    for k, (name, shape, order) in enumerate(OUTPUTS):
        frames = []
        for n in range(count):
            size = int(np.prod(shape)) * dtype.itemsize
            raw = expected_output([inputs[i][n] for i, _, _ in INPUTS], n, k, size)
            frames.append(raw.view(dtype).reshape(user_shape(shape, order)))
        result[name] = np.stack(frames)
    return result


@pytest.fixture(params=TYPES)
def typed(request, kz, tmp_path):
    """(type name, group, input params, output params) of an activated typed model."""
    type_ = request.param
    vdevice, qim, (group,) = open_group(kz, typed_model(tmp_path, type_))
    inputs, outputs = vstream_params(kz, group, type_)
    with group.activate(kz.ActivateNetworkGroupParams.default()):
        yield type_, group, inputs, outputs
    vdevice.release()


def test_send_and_recv_move_frames_in_order(kz, typed):
    type_, group, input_params, output_params = typed
    frames = random_frames(np.random.default_rng(1), type_, 6)
    expected = expected_frames(frames, 6, type_)
    with group.InputVStreams(input_params) as inputs, group.OutputVStreams(output_params) as outputs:
        assert sorted(inputs.get_all_inputs()) == ["net/a", "net/b"]
        readers = {name: outputs.get_output_by_name(name) for name, _, _ in OUTPUTS}
        for name, shape, order in OUTPUTS:
            assert readers[name].shape == user_shape(shape, order)
            assert readers[name].dtype == np.dtype(DTYPES[type_])
        for n in range(6):
            for name, _, _ in INPUTS:
                inputs.get_input_by_name(name).send(frames[name][n])
            for name, _, _ in OUTPUTS:
                got = readers[name].recv()
                assert got.dtype == np.dtype(DTYPES[type_]) and got.flags.c_contiguous and got.flags.writeable
                np.testing.assert_array_equal(got.view(np.uint8), expected[name][n].view(np.uint8))


def test_infer_vstreams_fills_the_output_arrays(kz, typed):
    type_, group, input_params, output_params = typed
    frames = random_frames(np.random.default_rng(2), type_, 9)
    infer = kz.InferVStreams(group, input_params, output_params)
    outputs = {name: np.zeros([9] + infer.get_shape(name), DTYPES[type_]) for name, _, _ in OUTPUTS}
    infer.infer(frames, outputs, 9)
    for name, array in expected_frames(frames, 9, type_).items():
        np.testing.assert_array_equal(outputs[name].view(np.uint8), array.view(np.uint8))
    assert infer.get_host_dtype("net/a") == np.dtype(DTYPES[type_])
    assert infer.get_user_buffer_format("net/y").type == getattr(kz.FormatType, type_)


def test_sender_and_receiver_threads_do_not_stall_each_other(kz, tmp_path):
    """The device queue holds 4 frames: a blocked send that kept the interpreter lock would starve the receiver until
    the send timed out."""
    vdevice, _, (group,) = open_group(kz, typed_model(tmp_path))
    input_params, output_params = vstream_params(kz, group, "UINT8", timeout_ms=10000)
    frames = random_frames(np.random.default_rng(3), "UINT8", 40)
    expected = expected_frames(frames, 40, "UINT8")
    received, errors = [], []
    with group.activate(kz.ActivateNetworkGroupParams.default()), group.InputVStreams(input_params) as inputs, \
            group.OutputVStreams(output_params) as outputs:
        def send():
            try:
                for n in range(40):
                    for name, _, _ in INPUTS:
                        inputs.get_input_by_name(name).send(frames[name][n])
            except Exception as error:  # reported below
                errors.append(error)

        sender = threading.Thread(target=send)
        sender.start()
        for _ in range(40):
            received.append(outputs.get_output_by_name("net/x").recv())
            outputs.get_output_by_name("net/y").recv()
        sender.join()
    vdevice.release()
    assert errors == []
    np.testing.assert_array_equal(np.stack(received), expected["net/x"])



@pytest.fixture
def uint8_group(kz, tmp_path):
    vdevice, _, (group,) = open_group(kz, typed_model(tmp_path))
    with group.activate(kz.ActivateNetworkGroupParams.default()):
        yield group, vstream_params(kz, group, "UINT8")
    vdevice.release()


FRAME_A = np.arange(24, dtype=np.uint8).reshape(2, 3, 4)
REFUSED_FRAMES = [
    (FRAME_A.transpose(), ValueError, "C-contiguous"),
    (FRAME_A.ravel()[:23], ValueError, "holds 23 bytes but 24"),
    (FRAME_A.view(np.uint16), ValueError, "dtype"),
    (FRAME_A.astype(object), ValueError, "dtype"),
    (FRAME_A.tolist(), TypeError, ""),
]


@pytest.mark.parametrize("frame, error, text", REFUSED_FRAMES)
def test_send_refuses_arrays_that_are_not_one_frame(kz, uint8_group, frame, error, text):
    group, (input_params, output_params) = uint8_group
    with group.InputVStreams(input_params) as inputs, group.OutputVStreams(output_params) as outputs:
        with pytest.raises(error, match=text):
            inputs.get_input_by_name("net/a").send(frame)
        # Nothing reached the device: the next frames are still frame 0.
        read_only = FRAME_A.copy()
        read_only.flags.writeable = False
        inputs.get_input_by_name("net/a").send(read_only)
        inputs.get_input_by_name("net/b").send(np.ones(6, np.uint8))
        got = outputs.get_output_by_name("net/x").recv()
    np.testing.assert_array_equal(got, expected_output([FRAME_A, np.ones(6, np.uint8)], 0, 0, 8))


def test_infer_refuses_read_only_and_non_array_buffers(kz, uint8_group):
    group, (input_params, output_params) = uint8_group
    infer = kz.InferVStreams(group, input_params, output_params)
    frames = random_frames(np.random.default_rng(4), "UINT8", 2)
    outputs = {"net/x": np.full((2, 8), 7, np.uint8), "net/y": np.full((2, 2, 2, 3), 7, np.uint8)}
    outputs["net/y"].flags.writeable = False
    with pytest.raises(ValueError, match="^array is not writeable$"):
        infer.infer(frames, outputs, 2)
    assert (outputs["net/x"] == 7).all()
    with pytest.raises(TypeError):
        infer.infer({"net/a": frames["net/a"].tolist(), "net/b": frames["net/b"]}, outputs, 2)
    outputs["net/y"] = np.zeros((1, 2, 2, 3), np.uint8)
    with pytest.raises(ValueError, match="bytes"):
        infer.infer(frames, outputs, 2)
    outputs["net/y"] = np.zeros((2, 2, 2, 3), np.uint8)
    for count in (2**63 - 1, 2**63 + 5, 2**64 - 1):  # bytes beyond any size: refused before the runtime
        with pytest.raises(ValueError, match=f"^{count} frames of 24 bytes are more than memory can hold$"):
            infer.infer(frames, outputs, count)


def test_unknown_names(kz, uint8_group, capfd):
    group, (input_params, output_params) = uint8_group
    cases = [
        (lambda: group.InputVStreams(input_params).get_input_by_name("c"), "Input virtual stream for name=c not found"),
        (lambda: group.OutputVStreams(output_params).get_output_by_name("c"),
         "Output virtual stream for name=c not found"),
        (lambda: kz.InferVStreams(group, input_params, output_params).get_shape("c"), "Stream c not found"),
        (lambda: kz.InferVStreams(group, input_params, output_params).get_host_dtype("c"), ""),
    ]
    for call, message in cases:
        capfd.readouterr()
        with pytest.raises(kz.KelzoRTStatusException, match="^61$"):
            call()
        assert capfd.readouterr().err == message


def test_streams_outlive_their_set_and_infer_vstreams_release(kz, uint8_group):
    group, (input_params, output_params) = uint8_group
    with group.InputVStreams(input_params) as inputs, group.OutputVStreams(output_params) as outputs:
        a, b = inputs.get_input_by_name("net/a"), inputs.get_input_by_name("net/b")
        x = outputs.get_output_by_name("net/x")
        inputs.clear()
    assert inputs.get_all_inputs() == {} and outputs.get_all_outputs() == {}
    a.send(FRAME_A)
    b.send(np.ones(6, np.uint8))
    first = x.recv()
    del a, b, x, inputs, outputs
    np.testing.assert_array_equal(first, expected_output([FRAME_A, np.ones(6, np.uint8)], 0, 0, 8))

    infer = kz.InferVStreams(group, input_params, output_params)
    infer.release()
    infer.release(1, 2)
    with pytest.raises(kz.KelzoRTStatusException, match="^8$"):
        infer.get_shape("net/a")


def test_infer_output_of_no_whole_number_of_elements_takes_an_array_of_its_bytes(kz, tmp_path):
    """Detections with a byte mask in FLOAT32: frames of 1002 bytes, which no float32 array holds exactly."""
    vdevice, _, (group,) = open_group(kz, byte_mask_model(tmp_path))
    inputs = group.make_input_vstream_params("", kz.FormatType.UINT8, 5000, 4)
    outputs = group.make_output_vstream_params("", kz.FormatType.AUTO, 5000, 4)
    with group.activate(kz.ActivateNetworkGroupParams.default()):
        infer = kz.InferVStreams(group, inputs, outputs)
        assert (infer.get_shape("mask/det"), infer.get_host_dtype("mask/det")) == ([250], np.float32)
        frames = {"mask/in": np.zeros((2, 2, 2, 3), np.uint8)}
        with pytest.raises(ValueError, match="holds 2000 bytes but 2004 are needed .*1002 bytes.*uint8"):
            infer.infer(frames, {"mask/det": np.zeros((2, 250), np.float32)}, 2)
        for array in (np.full((2, 1002), 0xAB, np.uint8), np.full((2, 501), 0xABAB, np.uint16)):
            infer.infer(frames, {"mask/det": array}, 2)
            for frame in array.view(np.uint8):
                # A detection count, 38-byte detections, then room left zero: the whole frame arrived.
                count = int.from_bytes(frame[:2].tobytes(), "little")
                assert count <= 26 and not frame[2 + 38 * count:].any()
    vdevice.release()


def rgb4_model(directory):
    """A group "rgb" whose output "rgb/out" is 2 x 3 x 3 in RGB4: rows of 9 bytes padded to 12, a frame of 24 bytes
    that its shape [2, 3, 3] does not cover."""
    net = network("rgb/main", [stream("rgb/in", [2, 2, 3])], [stream("rgb/out", [2, 3, 3], order="RGB4")])
    return compose(directory, "rgb4.qim", [group_of("rgb", [net])])


def first_output(kz, path, read):
    """`read`(group, input params, output params) on a freshly configured and activated group, whose network's
    next frame is then its frame 0."""
    vdevice, _, (group,) = open_group(kz, path)
    try:
        inputs = group.make_input_vstream_params("", kz.FormatType.UINT8, 5000, 4)
        outputs = group.make_output_vstream_params("", kz.FormatType.AUTO, 5000, 4)
        with group.activate(kz.ActivateNetworkGroupParams.default()):
            return read(group, inputs, outputs)
    finally:
        vdevice.release()


def detections_end_in_zeros(frame):
    """A detection count, 38-byte detections, then room left zero."""
    count = int.from_bytes(frame[:2].tobytes(), "little")
    return count <= 26 and not frame[2 + 38 * count:].any()


# (model, its input, its output, the output's shape and dtype, the bytes of its frame, a check of those bytes)
UNCOVERED_FRAMES = [
    (byte_mask_model, "mask/in", "mask/det", [250], np.float32, 1002, detections_end_in_zeros),
    # The device's 18 bytes, then the host frame's room left zero.
    (rgb4_model, "rgb/in", "rgb/out", [2, 3, 3], np.uint8, 24,
     lambda frame: np.array_equal(frame[:18], expected_output([np.arange(12, dtype=np.uint8)], 0, 0, 18)) and
     not frame[18:].any()),
]


@pytest.mark.parametrize("model, name_in, name_out, shape, dtype, size, device_bytes", UNCOVERED_FRAMES)
def test_recv_gives_the_whole_frame_that_its_shape_does_not_cover(kz, tmp_path, model, name_in, name_out, shape,
                                                                  dtype, size, device_bytes):
    """Detections with a byte mask in FLOAT32 (no whole number of float32) and an RGB4 frame with padded rows come
    as a row of their bytes, as the device sent them and as infer gives them."""
    path = model(tmp_path)
    frame = np.arange(12, dtype=np.uint8).reshape(2, 2, 3)

    def receive(group, inputs, outputs):
        with group.InputVStreams(inputs) as senders, group.OutputVStreams(outputs) as receivers:
            receiver = receivers.get_output_by_name(name_out)
            assert (receiver.shape, receiver.dtype) == (shape, np.dtype(dtype))
            senders.get_input_by_name(name_in).send(frame)
            return receiver.recv()

    def infer(group, inputs, outputs):
        array = np.zeros((1, size), np.uint8)
        kz.InferVStreams(group, inputs, outputs).infer({name_in: frame[np.newaxis]}, {name_out: array}, 1)
        return array[0]

    received = first_output(kz, path, receive)
    assert (received.dtype, received.shape, received.flags.c_contiguous) == (np.uint8, (size,), True)
    np.testing.assert_array_equal(received, first_output(kz, path, infer))
    assert device_bytes(received)


def test_stream_sets_list_their_streams_by_name(kz, tmp_path):
    names = ["s/k", "s/c", "s/zz", "s/a", "s/B", "s/m", "s/é", "s/q"]
    net = network("s/main", [stream(n, [1, 1, 2], order="NC") for n in names],
                  [stream(n + "_out", [1, 1, 2], order="NC") for n in names])
    vdevice, _, (group,) = open_group(kz, compose(tmp_path, "many.qim", [group_of("s", [net])]))
    inputs, outputs = vstream_params(kz, group, "UINT8")
    assert list(group.InputVStreams(inputs).get_all_inputs()) == sorted(names)
    assert list(group.OutputVStreams(outputs).get_all_outputs()) == sorted(n + "_out" for n in names)
    vdevice.release()
