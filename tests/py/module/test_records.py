import math
import os
import pickle
import weakref

import pytest

U8, U16, U32 = 255, 65535, 4294967295


def vstream_info(kz, name="conv1", network="net", order="NHWC", shape=(2, 3, 4), direction="D2H"):
    fmt = kz.KelzoFormat()
    fmt.type = kz.FormatType.UINT8
    fmt.order = getattr(kz.FormatOrder, order)
    nms = order in ("KELZO_NMS", "KELZO_NMS_WITH_BYTE_MASK")
    geometry = kz.NmsShape.__new__(kz.NmsShape) if nms else kz.ImageShape(*shape)
    if nms:
        geometry.__setstate__(shape)
    info = kz.VStreamInfo.__new__(kz.VStreamInfo)
    info.__setstate__((name, network, getattr(kz.StreamDirection, direction), fmt, geometry,
                       kz.QuantInfo(1.0, 2.0, 3.0, 4.0)))
    return info


# (what to build, attribute path, lowest value, highest value)
INTEGER_FIELDS = [
    (lambda kz: kz.ImageShape(), "height", 0, U32),
    (lambda kz: kz.ImageShape(), "features", 0, U32),
    (lambda kz: kz.NmsInfo(), "chunks_per_frame", 0, U32),
    (lambda kz: kz.PcieDeviceInfo(), "func", 0, U32),
    (lambda kz: kz.CacheInfo(), "cache_size", 0, U32),
    (lambda kz: kz.CacheInfo(), "write_offset_delta", -2**31, 2**31 - 1),
    (lambda kz: kz.I2CSlaveConfig(), "slave_address", 0, U16),
    (lambda kz: kz.I2CSlaveConfig(), "bus_index", 0, U8),
    (lambda kz: kz.EthOutputStreamParams(), "device_port", 0, U16),
    (lambda kz: kz.EthInputStreamParams(), "frames_per_sync", 0, U32),
    (lambda kz: kz.EthInputStreamParams().host_address, "sin_port", 0, U16),
    (lambda kz: kz.MipiInputStreamParams(), "mipi_rx_id", 0, U8),
    (lambda kz: kz.MipiInputStreamParams().mipi_common_params, "number_of_lanes", 0, U8),
    (lambda kz: kz.MipiInputStreamParams().mipi_common_params, "data_rate", 0, U32),
    (lambda kz: kz.MipiInputStreamParams().isp_params, "crop_output_width_pixels", 0, U16),
    (lambda kz: kz.VStreamParams(), "timeout_ms", 0, U32),
    (lambda kz: kz.NetworkParameters(), "batch_size", 0, U16),
    (lambda kz: kz.ConfigureParams(), "batch_size", 0, U16),
]


@pytest.mark.parametrize("make, field, low, high", INTEGER_FIELDS)
def test_integer_fields_take_their_range_only(kz, make, field, low, high):
    record = make(kz)
    assert getattr(record, field) == 0
    for value in (low, high):
        setattr(record, field, value)
        assert getattr(record, field) == value
    for bad in (low - 1, high + 1, 1.0, "1", None):
        with pytest.raises(TypeError):
            setattr(record, field, bad)
        assert getattr(record, field) == high


@pytest.mark.parametrize("make, field", [
    (lambda kz: kz.NmsShape(), "number_of_classes"),
    (lambda kz: kz.VStreamParams(), "vstream_stats_flags"),
    (lambda kz: kz.VStreamParams(), "pipeline_elements_stats_flags"),
    (lambda kz: vstream_info(kz), "format"),
    (lambda kz: vstream_info(kz), "name"),
])
def test_read_only_members(kz, make, field):
    record = make(kz)
    with pytest.raises(AttributeError):
        setattr(record, field, getattr(record, field))


@pytest.mark.parametrize("name", [
    "PowerMeasurementData", "KelzoRectangle", "KelzoDetectionWithByteMask", "Notification", "FirmwareVersion",
    "BoardInformation", "MipiCommonParams", "MipiIspParams", "StreamParameters", "TemperatureInfo",
    "HealthInformation", "ExtendedDeviceInformation", "SupportedFeatures", "sockaddr_in", "KelzoRTDefaults",
    "KelzoSocketDefs", "NetworkGroupInfo", "VStreamInfo", "StreamInfo", "NetworkRateLimiter", "ThrottlingLevel",
    "ActivatedApp", "ActivatedNetworkGroup", "InputVStream", "OutputVStream", "InferModel", "InferModelInferStream",
    "ConfiguredInferModel", "ConfiguredInferModelBindings", "ConfiguredInferModelInferStream", "AsyncInferJob",
])
def test_classes_without_constructor(kz, name):
    with pytest.raises(TypeError):
        getattr(kz, name)()


# (enumeration, member, value)
ENUM_VALUES = [
    ("FormatOrder", "YYUV", 15), ("FormatOrder", "NV21", 14), ("FormatOrder", "12_BIT_BAYER_RGB", 8),
    ("FormatOrder", "KELZO_NMS_WITH_BYTE_MASK", 20), ("FormatFlags", "TRANSPOSED", 2), ("DvmTypes", "AUTO", 2**31 - 1),
    ("PowerMeasurementTypes", "AUTO", 2**31 - 1), ("SensorConfigTypes", "KELZO4_ISP", -2**31),
    ("MipiClockSelection", "SELECTION_AUTOMATIC", 63), ("MipiDataTypeRx", "RGB_888", 36),
    ("MipiIspImageOutDataType", "YUV_422", 30), ("StreamInterface", "INTEGRATED", 3), ("BootSource", "FLASH", 2),
    ("FwLoggerLevel", "FATAL", 5), ("NotificationId", "HEALTH_MONITOR_CLOCK_CHANGED_EVENT", 10),
    ("SamplingPeriod", "PERIOD_1100us", 4), ("AveragingFactor", "AVERAGE_1024", 7),
    ("LatencyMeasurementFlags", "CLEAR_AFTER_GET", 2), ("PowerMode", "ULTRA_PERFORMANCE", 1),
    ("ResetDeviceMode", "FORCED_SOFT", 3), ("SleepState", "SLEEP_STATE_AWAKE", 1),
]


@pytest.mark.parametrize("enum, member, value", ENUM_VALUES)
def test_enumeration_values_and_pickling(kz, enum, member, value):
    cls = getattr(kz, enum)
    item = cls.__members__[member]
    assert int(item) == value and item.value == value and item == value and hash(item) == value
    assert cls(value) == item
    restored = pickle.loads(pickle.dumps(item))
    assert restored == item and type(restored) is cls


@pytest.mark.parametrize("enum", ["FormatType", "FormatOrder", "DvmTypes", "SensorConfigTypes", "NotificationId"])
def test_enumerations_take_every_signed_32_bit_number_only(kz, enum):
    cls = getattr(kz, enum)
    for value in (-1, -2**31, 2**31 - 1, 1000):
        assert int(cls(value)) == value
    for value in (2**31, 2**32 - 1, -2**31 - 1):
        with pytest.raises(TypeError):
            cls(value)


@pytest.mark.parametrize("enum, count", [("FormatOrder", 21), ("MipiClockSelection", 24), ("FwLoggerLevel", 6)])
def test_enumeration_sizes(kz, enum, count):
    assert len(getattr(kz, enum).__members__) == count


def test_enumeration_order_and_arithmetic(kz):
    assert list(kz.MipiIspImageOutDataType.__members__) == ["RGB_888", "YUV_422"]
    assert list(kz.StreamInterface.__members__) == ["PCIe", "INTEGRATED", "ETH", "MIPI"]
    assert kz.FwLoggerInterface.PCIE | kz.FwLoggerInterface.UART == 3
    assert kz.FwLoggerInterface.UART & 3 == 2
    assert kz.FwLoggerInterface.PCIE < kz.FwLoggerInterface.UART
    assert kz.FormatFlags.TRANSPOSED | 1 == 3
    with pytest.raises(TypeError):
        kz.CpuId.CPU0 | kz.CpuId.CPU1
    assert kz.MipiDataTypeRx.RGB_888.value == kz.MipiIspImageOutDataType.RGB_888.value


def format_of(kz, type_, order, flags):
    fmt = kz.KelzoFormat()
    fmt.type, fmt.order, fmt.flags = getattr(kz.FormatType, type_), getattr(kz.FormatOrder, order), \
        getattr(kz.FormatFlags, flags)
    return fmt


def test_format_equality_views_and_pickling(kz):
    a, b = kz.KelzoFormat(), kz.KelzoFormat()
    assert a.equals(b) and not (a == b)
    b.flags = kz.FormatFlags.TRANSPOSED
    assert not a.equals(b)
    fmt = format_of(kz, "FLOAT32", "NHWC", "TRANSPOSED")
    state = fmt.__getstate__()
    assert state == (kz.FormatType.FLOAT32, kz.FormatOrder.NHWC, kz.FormatFlags.TRANSPOSED)
    assert pickle.loads(pickle.dumps(fmt)).equals(fmt)
    with pytest.raises(TypeError):
        fmt.type = 1
    transform = kz.TransformParams()
    assert transform.transform_mode == kz.TransformMode.NO_TRANSFORM
    view = transform.user_buffer_format
    view.order = kz.FormatOrder.NHWC
    assert transform.user_buffer_format.order == kz.FormatOrder.NHWC
    transform.user_buffer_format = fmt
    fmt.type = kz.FormatType.UINT8
    assert transform.user_buffer_format.type == kz.FormatType.FLOAT32


# (class, state, value of the round trip's state)
PICKLE_CASES = [
    ("ImageShape", (2, 3, 4)),
    ("ImageShape", (0, U32, 7)),
    ("NmsShape", (80, 100, 1024)),
    ("QuantInfo", (0.5, 2.0, -64.0, 63.5)),
    ("TemperatureInfo", (40.5, 41.0, U16)),
    ("PowerMeasurementData", (1.5, 2.0, 0.25, 3.0, U32)),
]


@pytest.mark.parametrize("name, state", PICKLE_CASES)
def test_pickle_round_trip(kz, name, state):
    cls = getattr(kz, name)
    obj = cls.__new__(cls)
    obj.__setstate__(state)
    restored = pickle.loads(pickle.dumps(obj))
    assert restored is not obj
    assert restored.__getstate__() == state


# (class, state, error)
BAD_STATES = [
    ("ImageShape", (2, 3), IndexError),
    ("ImageShape", (2, 3, -1), RuntimeError),
    ("ImageShape", (2, 3, 4.0), RuntimeError),
    ("ImageShape", [2, 3, 4], TypeError),
    ("KelzoFormat", (1, 1, 0), RuntimeError),
    ("QuantInfo", (1.0, 2.0, 3.0), IndexError),
    ("QuantInfo", (1.0, "x", 3.0, 4.0), RuntimeError),
    ("TemperatureInfo", (40.5, 41.0, 65536), RuntimeError),
    ("TemperatureInfo", (40.5, 41.0, 3.0), RuntimeError),
    ("TemperatureInfo", (40.5, 41.0), IndexError),
    ("PowerMeasurementData", (1.0, 2.0, 3.0, 4.0), RuntimeError),
    ("PowerMeasurementData", (1.0, 2.0, 3.0, 4.0, -1), RuntimeError),
    ("VStreamParams", (None, 0, 0, 0, 0), TypeError),
]


@pytest.mark.parametrize("name, state, error", BAD_STATES)
def test_bad_states_are_refused(kz, name, state, error):
    cls = getattr(kz, name)
    with pytest.raises(error):
        cls.__new__(cls).__setstate__(state)


def test_extra_state_items_are_ignored_and_second_setstate_changes_nothing(kz):
    shape = kz.ImageShape.__new__(kz.ImageShape)
    shape.__setstate__((2, 3, 4, 5))
    assert shape.__getstate__() == (2, 3, 4)
    shape.__setstate__((7, 7, 7))
    assert shape.__getstate__() == (2, 3, 4)
    temp = kz.TemperatureInfo.__new__(kz.TemperatureInfo)
    temp.__setstate__((40.5, 41.0, 3, 9))
    assert temp.sample_count == 3
    with pytest.raises(RuntimeError, match="Invalid power measurement data state!"):
        kz.PowerMeasurementData.__new__(kz.PowerMeasurementData).__setstate__((1.0,) * 4 + (1, 2))


def test_float32_and_nan_equality(kz):
    q = kz.QuantInfo(0.1, 1, 2, 3)
    assert q.qp_zp == pytest.approx(0.10000000149011612, abs=0) and q.qp_scale == 1.0
    a, b = (kz.TemperatureInfo.__new__(kz.TemperatureInfo) for _ in range(2))
    a.__setstate__((40.0, 41.0, 7))
    b.__setstate__((40.0, 41.0, 7))
    assert a.equals(b)
    nan = kz.TemperatureInfo.__new__(kz.TemperatureInfo)
    nan.__setstate__((math.nan, 41.0, 7))
    assert not nan.equals(nan)
    p = kz.PowerMeasurementData.__new__(kz.PowerMeasurementData)
    p.__setstate__((math.nan, 0.0, 0.0, 0.0, 1))
    assert not p.equals(p)
    with pytest.raises(AttributeError):
        p.total_number_of_samples = 2


def test_vstream_params_state_and_views(kz):
    params = kz.VStreamParams()
    state = params.__getstate__()
    assert len(state) == 5 and state[0].equals(kz.KelzoFormat()) and state[1:3] == (0, 0)
    assert state[3] == kz.VStreamStatsFlags.NONE and state[4] == kz.PipelineElemStatsFlags.NONE
    params.user_buffer_format.type = kz.FormatType.FLOAT32
    params.timeout_ms, params.queue_size = 1000, 4
    restored = pickle.loads(pickle.dumps(params))
    assert (restored.user_buffer_format.type, restored.timeout_ms, restored.queue_size) == \
        (kz.FormatType.FLOAT32, 1000, 4)
    six = kz.VStreamParams.__new__(kz.VStreamParams)
    six.__setstate__(params.__getstate__() + ("extra",))
    assert six.timeout_ms == 1000
    with pytest.raises(IndexError):
        kz.VStreamParams.__new__(kz.VStreamParams).__setstate__(params.__getstate__()[:4])
    assert kz.VStreamStatsFlags(3) == 3


# (record, member a caller holds a view of, its place in the state): the state is a copy even then.
STATE_COPIES = [
    (lambda kz: kz.VStreamParams(), "user_buffer_format", 0),
    (lambda kz: vstream_info(kz), "format", 3),
    (lambda kz: vstream_info(kz), "quant_info", 5),
]


@pytest.mark.parametrize("make, member, index", STATE_COPIES)
def test_state_is_a_copy_even_of_a_member_a_caller_views(kz, make, member, index):
    record = make(kz)
    view = getattr(record, member)
    state = record.__getstate__()
    before = view.__getstate__()
    assert state[index] is not view
    if member == "quant_info":
        state[index].qp_scale = 99.0
    else:
        state[index].order = kz.FormatOrder.RGB4
    assert view.__getstate__() == before and getattr(record, member).__getstate__() == before
    fmt = kz.KelzoFormat()
    held = fmt.type
    assert fmt.__getstate__()[0] is not held


def test_replaced_configure_maps_are_kept_only_for_their_views(kz, run_python):
    params = kz.ConfigureParams()
    params.network_params_by_name = {"a": kz.NetworkParameters()}
    view = params.network_params_by_name["a"]
    owner = weakref.ref(params)
    params.network_params_by_name = {}
    del params
    assert owner() is None  # the view keeps the replaced map, not the params
    view.batch_size = 3
    assert view.batch_size == 3
    # Maps replaced while nobody views them are freed: no growth over many assignments.
    r = run_python("""
import resource, _pykelzort as kz
params, entry = kz.ConfigureParams(), {"n%d" % i: kz.NetworkParameters() for i in range(8)}
def rss(): return int(open("/proc/self/statm").read().split()[1]) * resource.getpagesize()
for _ in range(20000): params.network_params_by_name = entry
start = rss()
for _ in range(200000): params.network_params_by_name = entry
print(rss() - start)
""", ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=0")  # else ASan holds freed memory
    assert r.returncode == 0, r.stderr
    assert int(r.stdout) < 4 * 2**20


# (order, geometry, shape)
VSTREAM_SHAPES = [
    ("NHW", (2, 3, 4), (2, 3)),
    ("NC", (2, 3, 4), (4,)),
    ("NHWC", (2, 3, 4), (2, 3, 4)),
    ("AUTO", (480, 640, 3), (480, 640, 3)),
    ("KELZO_NMS", (80, 100, 0), (80, 5, 100)),
    ("KELZO_NMS_WITH_BYTE_MASK", (80, 100, 1024), (80, 100, 1024)),
]


@pytest.mark.parametrize("order, geometry, shape", VSTREAM_SHAPES)
def test_vstream_info_shapes_and_round_trip(kz, order, geometry, shape):
    info = vstream_info(kz, order=order, shape=geometry)
    assert info.shape == shape
    nms = order.startswith("KELZO_NMS")
    if nms:
        assert info.nms_shape.__getstate__() == geometry
    else:
        with pytest.raises(kz.KelzoRTCustomException, match="vstreams$"):
            info.nms_shape
    restored = pickle.loads(pickle.dumps(info))
    assert restored.__getstate__()[4].__getstate__() == geometry
    assert (restored.name, restored.network_name, restored.direction, restored.shape) == \
        ("conv1", "net", kz.StreamDirection.D2H, shape)
    assert restored.format.equals(info.format)
    assert restored.quant_info.__getstate__() == (1.0, 2.0, 3.0, 4.0)


def test_vstream_info_views_and_repr(kz):
    info = vstream_info(kz, order="NHWC")
    view = info.format
    del info  # the view keeps the info alive
    view.order = kz.FormatOrder.NC
    info = vstream_info(kz, order="NHWC")
    info.format.order = kz.FormatOrder.NC
    assert info.shape == (4,)
    assert repr(info) == 'VStreamInfo("conv1")' and len(repr(info)) == 20


def test_vstream_info_state_kind_must_match_order(kz):
    state = list(vstream_info(kz, order="NHWC").__getstate__())
    state[3].order = kz.FormatOrder.KELZO_NMS
    with pytest.raises(RuntimeError):
        kz.VStreamInfo.__new__(kz.VStreamInfo).__setstate__(tuple(state))
    state[3].order = kz.FormatOrder.NHWC
    with pytest.raises(IndexError):
        kz.VStreamInfo.__new__(kz.VStreamInfo).__setstate__(tuple(state[:5]))


# Names at the limits of their fixed fields: (field index, length that fits, text builder)
NAME_LIMITS = [
    (0, 127, lambda n: "v" * n),
    (1, 259, lambda n: "n" * n),
    (0, 127, lambda n: ("\u00e9" * (n // 2)) + "x"),  # two-byte characters: the limit is in bytes
]


@pytest.mark.parametrize("index, limit, text", NAME_LIMITS)
def test_unpickled_names_are_bounded_by_their_fields(kz, index, limit, text):
    state = list(vstream_info(kz).__getstate__())
    state[index] = text(limit)
    assert len(state[index].encode()) == limit
    info = kz.VStreamInfo.__new__(kz.VStreamInfo)
    info.__setstate__(tuple(state))
    assert (info.name, info.network_name)[index] == state[index]
    assert info.__getstate__()[index] == state[index]
    state[index] = state[index] + "z"
    with pytest.raises(ValueError):
        kz.VStreamInfo.__new__(kz.VStreamInfo).__setstate__(tuple(state))


def test_unpickled_name_stops_at_nul_and_accepts_bytes(kz):
    state = list(vstream_info(kz).__getstate__())
    state[0] = b"abc\0" + b"x" * 500
    info = kz.VStreamInfo.__new__(kz.VStreamInfo)
    info.__setstate__(tuple(state))
    assert info.name == "abc"


def test_vdevice_params(kz):
    params = kz.VDeviceParams()
    assert (params.device_ids, params.device_count, params.scheduling_algorithm, params.multi_process_service,
            params.group_id) == ([], 0, 0, False, "")
    params.device_ids = ["0000:01:00.0", "0000:02:00.0"]
    assert params.device_count == 2 and params.device_ids == ["0000:01:00.0", "0000:02:00.0"]
    params.device_count = 1
    assert params.device_ids == ["0000:01:00.0"]
    params.device_count = 2
    with pytest.raises(kz.KelzoRTStatusException, match="^2$"):
        params.device_count = 3
    assert params.device_count == 2
    with pytest.raises(TypeError):
        params.device_ids = ("a",)
    with pytest.raises(kz.KelzoRTStatusException, match="^2$"):
        params.device_ids = ["ok", "x" * 32]
    assert params.device_ids == ["0000:01:00.0", "0000:02:00.0"]
    params.device_ids = ["x" * 31]
    assert params.device_ids == ["x" * 31]
    params.scheduling_algorithm = kz.SchedulingAlgorithm.ROUND_ROBIN
    assert params.scheduling_algorithm == 1 and type(params.scheduling_algorithm) is int
    with pytest.raises(TypeError):
        params.scheduling_algorithm = 1
    group = "group" + "1"
    params.group_id = group
    del group
    assert params.group_id == "group1"
    default = kz.VDeviceParams.default()
    assert default.scheduling_algorithm == 0 and default.group_id == "UNIQUE" and default.device_ids == []


def test_configure_params_dicts(kz):
    params = kz.ConfigureParams()
    assert params.stream_params_by_name == {} and params.network_params_by_name == {}
    assert params.power_mode == kz.PowerMode.PERFORMANCE
    b, a = kz.NetworkParameters(), kz.NetworkParameters()
    a.batch_size = 8
    params.network_params_by_name = {"b": b, "a": a}
    a.batch_size = 9  # copied in: the original is not tied to params
    read = params.network_params_by_name
    assert list(read) == ["a", "b"] and read["a"].batch_size == 8
    view = read["a"]
    view.batch_size = 16
    del read["a"]
    assert params.network_params_by_name["a"].batch_size == 16
    params.network_params_by_name = {}
    assert view.batch_size == 16  # an entry of the replaced map stays readable, never freed under the view
    with pytest.raises(TypeError):
        params.network_params_by_name = {"x": 1}
    with pytest.raises(TypeError):
        params.stream_params_by_name = {"x": kz.NetworkParameters()}


def test_nested_views_write_through(kz):
    mipi = kz.MipiInputStreamParams()
    common = mipi.mipi_common_params
    common.img_width_pixels = 640
    assert mipi.mipi_common_params.img_width_pixels == 640
    mipi.isp_params.crop_enable = 1
    assert mipi.isp_params.crop_enable is True
    with pytest.raises(TypeError):
        mipi.isp_params.img_out_data_type = kz.MipiDataTypeRx.RGB_888
    eth = kz.EthOutputStreamParams()
    eth.host_address.sin_port = 22401
    assert eth.host_address.sin_port == 22401
    i2c = kz.I2CSlaveConfig()
    endianness = i2c.endianness
    assert endianness == kz.Endianness.BIG_ENDIAN and i2c.should_hold_bus is False
    i2c.endianness = kz.Endianness.LITTLE_ENDIAN
    assert endianness == kz.Endianness.LITTLE_ENDIAN
    with pytest.raises(TypeError):
        i2c.endianness = 1
    i2c.should_hold_bus = None
    assert i2c.should_hold_bus is False
    cache = kz.CacheInfo(1024, 16, -8)
    assert (cache.cache_size, cache.current_read_offset, cache.write_offset_delta) == (1024, 16, -8)
    with pytest.raises(TypeError):
        kz.CacheInfo(-1, 0, 0)


def test_constants(kz):
    d, s = kz.KelzoRTDefaults, kz.KelzoSocketDefs
    assert d.KELZO_INFINITE() == d.PCIE_ANY_DOMAIN() == 4294967295
    assert (d.KELZO_DEFAULT_ETH_CONTROL_PORT(), d.BBOX_PARAMS(), d.DEVICE_BASE_INPUT_STREAM_PORT(),
            d.DEVICE_BASE_OUTPUT_STREAM_PORT(), d.KELZO_UNIQUE_VDEVICE_GROUP_ID()) == (22401, 5, 32401, 32501, "UNIQUE")
    assert (s.MAX_UDP_PAYLOAD_SIZE(), s.MIN_UDP_PAYLOAD_SIZE(), s.MAX_UDP_PADDED_PAYLOAD_SIZE(),
            s.MIN_UDP_PADDED_PAYLOAD_SIZE(), s.MAX_ALIGNED_UDP_PAYLOAD_SIZE_RTP()) == (1456, 24, 1448, 24, 1472)
    with pytest.raises(TypeError):
        d.BBOX_PARAMS(1)


def test_pcie_discovery(kz):
    info = kz.PcieDeviceInfo._parse("0000:01:00.0")
    assert (info.domain, info.bus, info.device, info.func) == (0, 1, 0, 0)
    assert str(info) == "0000:01:00.0"
    other = kz.PcieDeviceInfo._parse("0000:01:00.0")
    assert info != other  # identity comparison
    with pytest.raises(kz.KelzoRTStatusException):
        kz.PcieDeviceInfo._parse("not an address")
    found = kz.PcieScan().scan_devices()
    assert [str(d) for d in found] == ["0000:01:00.0"]


def test_udp_scan(kz):
    scanner = kz.UdpScan()
    assert scanner.scan_devices(None, 100) == []
    assert scanner.scan_devices("lo", 100) == []
    with pytest.raises(kz.KelzoRTStatusException, match="^61$"):
        scanner.scan_devices("no-such-interface0", 100)
    for bad in (-1, 2**32, 1.5):
        with pytest.raises(TypeError):
            scanner.scan_devices(None, bad)


@pytest.mark.parametrize("make", [lambda kz: kz.NmsInfo(), lambda kz: kz.TransformParams(),
                                  lambda kz: kz.CacheInfo(), lambda kz: kz.EthInputStreamParams()])
def test_records_without_state_do_not_pickle(kz, make):
    with pytest.raises(TypeError):
        pickle.dumps(make(kz))


# Every class of the module: an instance made by __new__ alone is built as a call without arguments builds it,
# refused like such a call, or, for records that unpickling fills through __setstate__, all zeros until then.
NEW_WITHOUT_INIT = r'''
import _pykelzort as kz

def plain(value, depth=0):
    if isinstance(value, (bool, int, float, str, bytes)) or hasattr(type(value), "__members__"):
        return int(value) if hasattr(type(value), "__members__") else value
    if isinstance(value, (list, tuple)):
        return [plain(v, depth) for v in value]
    if isinstance(value, dict):
        return {k: plain(v, depth) for k, v in value.items()}
    return snapshot(value, depth + 1) if depth < 2 else type(value).__name__

def snapshot(obj, depth=0):
    values = {}
    for name in dir(obj):
        if name.startswith("_"):
            continue
        try:
            value = getattr(obj, name)
            values[name] = plain(value() if callable(value) else value, depth)
        except Exception as error:
            values[name] = type(error).__name__
    return values

def zeros(values):
    if isinstance(values, dict):
        return all(zeros(v) for v in values.values())
    if isinstance(values, list):
        return all(zeros(v) for v in values)
    return values in (0, "", b"", False, "TypeError", "KelzoRTCustomException", "KelzoRTStatusException")

for name in sorted(dir(kz)):
    cls = getattr(kz, name)
    if not isinstance(cls, type) or issubclass(cls, BaseException) or hasattr(cls, "__members__"):
        continue
    try:
        made = cls()
    except TypeError:
        made = None
    try:
        bare = cls.__new__(cls)
    except TypeError:
        assert made is None, name
        continue
    if made is not None:
        assert snapshot(bare) == snapshot(made), name
    else:
        assert "__setstate__" in vars(cls) and zeros(snapshot(bare)), name
    print(name)
'''


def test_instances_made_without_init_are_built_or_refused(run_python):
    r = run_python(NEW_WITHOUT_INIT)
    assert r.returncode == 0, r.stderr
    checked = r.stdout.split()
    for name in ("ConfigureParams", "VDeviceParams", "NetworkParameters", "VStreamParams", "TemperatureInfo",
                 "ConfiguredNetworkGroup"):
        assert name in checked
    assert "KelzoDetectionWithByteMask" not in checked


def test_instance_made_by_new_with_arguments_holds_them(kz):
    cache = kz.CacheInfo.__new__(kz.CacheInfo, 1024, 16, -8)
    assert (cache.cache_size, cache.current_read_offset, cache.write_offset_delta) == (1024, 16, -8)
    cache.__init__(1, 1, 1)  # a second __init__ changes nothing, as for any built instance
    assert cache.cache_size == 1024
    with pytest.raises(TypeError):
        kz.CacheInfo.__new__(kz.CacheInfo, "x")
    with pytest.raises(TypeError):
        kz.CacheInfo.__new__(kz.QuantInfo)

    class Named(kz.CacheInfo):
        def __init__(self, label):
            super().__init__()
            self.label = label

    named = Named("c")
    assert named.label == "c" and named.cache_size == 0
