"""Model files and opened objects shared by the tests of the inference classes."""
import numpy as np

from run_helpers import compose, group, network, stream

DTYPES = {"UINT8": np.uint8, "UINT16": np.uint16, "FLOAT32": np.float32}

# One network with two inputs and two outputs of mixed orders: (name, shape, order).
INPUTS = [("net/a", [2, 3, 4], "NHWC"), ("net/b", [1, 1, 6], "NC")]
OUTPUTS = [("net/x", [1, 1, 8], "NC"), ("net/y", [2, 2, 3], "NHWC")]


def typed_model(directory, type_="UINT8", fps=0, latency_us=0):
    """A group "net" whose streams all carry `type_` on the device, so a user buffer of that type is copied as is."""
    net = network("net/main", [stream(n, s, type_, o) for n, s, o in INPUTS],
                  [stream(n, s, type_, o) for n, s, o in OUTPUTS])
    return compose(directory, f"typed_{type_.lower()}.qim", [group("net", [net], fps, latency_us)])


def user_shape(shape, order):
    return [shape[2]] if order == "NC" else list(shape)


def random_frames(rng, type_, count):
    """`count` frames for each input of typed_model, as {name: array of shape (count, *frame)}."""
    frames = {}
    for name, shape, order in INPUTS:
        dims = [count] + user_shape(shape, order)
        if type_ == "FLOAT32":
            frames[name] = rng.integers(0, 200, size=dims).astype(np.float32) / 4
        else:
            frames[name] = rng.integers(0, np.iinfo(DTYPES[type_]).max, size=dims, dtype=DTYPES[type_])
    return frames


def open_group(kz, path, scheduling=None):
    """A virtual device (scheduling NONE unless given) with the model's groups configured: (vdevice, qim, groups)."""
    params = kz.VDeviceParams.default()
    if scheduling is not None:
        params.scheduling_algorithm = scheduling
    vdevice = kz.VDevice.create(params)
    qim = kz.Qim.create_from_file(str(path))
    groups = vdevice.configure(qim, qim.create_configure_params(kz.StreamInterface.PCIe))
    return vdevice, qim, groups


def vstream_params(kz, group, type_, timeout_ms=5000):
    format_type = getattr(kz.FormatType, type_)
    return (group.make_input_vstream_params("", format_type, timeout_ms, 4),
            group.make_output_vstream_params("", format_type, timeout_ms, 4))


def byte_mask_model(directory):
    """A group "mask" whose output "mask/det" is detections with a byte mask: 2 classes of 13 boxes and a 12-byte
    mask, a host frame of 1002 bytes in its default FLOAT32 type, no whole number of elements."""
    det = stream("mask/det", None, "UINT16", "KELZO_NMS_WITH_BYTE_MASK",
                 nms={"number_of_classes": 2, "max_bboxes_per_class": 13, "bbox_size": 10,
                      "max_accumulated_mask_size": 12})
    del det["shape"]
    net = network("mask/main", [stream("mask/in", [2, 2, 3])], [det])
    return compose(directory, "byte_mask.qim", [group("mask", [net])])


# For a program run by a fresh interpreter: open_model(path) configures the model file of typed_model on a
# round-robin virtual device and binds zero-filled arrays to every edge of one bindings set.
OPEN_MODEL = """
import datetime, threading, time, numpy as np, _pykelzort as kz
def open_model(path):
    params = kz.VDeviceParams.default()
    params.scheduling_algorithm = kz.SchedulingAlgorithm.ROUND_ROBIN
    vdevice = kz.VDevice.create(params)
    model = vdevice.create_infer_model_from_file(str(path), "").configure()
    bindings = model.create_bindings()
    for name, shape in [("net/a", (2, 3, 4)), ("net/b", (6,)), ("net/x", (8,)), ("net/y", (2, 2, 3))]:
        slot = bindings.input(name) if name in ("net/a", "net/b") else bindings.output(name)
        slot.set_buffer(np.zeros(shape, np.uint8))
    return vdevice, model, bindings
"""
