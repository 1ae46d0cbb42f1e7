import pytest

FUNCTIONS = [
    "get_status_message", "convert_nms_with_byte_mask_buffer_to_detections", "dequantize_output_buffer_in_place",
    "dequantize_output_buffer", "quantize_input_buffer", "is_qp_valid", "get_format_data_bytes", "get_dtype",
]
VALUE_TYPES = """
PcieDeviceInfo UdpScan PcieScan PowerMeasurementData KelzoRectangle KelzoDetectionWithByteMask DeviceArchitecture
DvmTypes PowerMeasurementTypes SamplingPeriod AveragingFactor MeasurementBufferIndex Notification
NotificationMessageParameters OvercurrentAlertState TemperatureZone RxErrorNotificationMessage DebugNotificationMessage
HealthMonitorDataflowShutdownNotificationMessage HealthMonitorTemperatureAlarmNotificationMessage
HealthMonitorOvercurrentAlertNotificationMessage HealthMonitorLcuEccErrorNotificationMessage
HealthMonitorCpuEccNotificationMessage HealthMonitoClockChangedNotificationMessage NotificationId WatchdogMode
FirmwareVersion BoardInformation CoreInformation FirmwareUserConfigInformation Endianness SensorConfigTypes
I2CSlaveConfig ResetDeviceMode StreamDirection ImageShape NmsShape NmsInfo FormatType FormatOrder FormatFlags
TransformMode KelzoFormat QuantInfo MipiPixelsPerClock MipiClockSelection MipiDataTypeRx MipiIspImageInOrder
MipiIspImageOutDataType IspLightFrequency MipiIspParams MipiCommonParams TransformParams EthOutputStreamParams
EthInputStreamParams PcieOutputStreamParams PcieInputStreamParams IntegratedInputStreamParams
IntegratedOutputStreamParams MipiInputStreamParams StreamInterface VStreamStatsFlags PipelineElemStatsFlags
VStreamParams LatencyMeasurementFlags PowerMode ActivateNetworkGroupParams SchedulingAlgorithm VDeviceParams
StreamParameters NetworkParameters ConfigureParams TemperatureInfo CacheInfo ThrottlingLevel HealthInformation
ExtendedDeviceInformation BootSource FwLoggerInterface FwLoggerLevel SupportedFeatures sockaddr_in KelzoRTException
KelzoRTCustomException KelzoRTStatusException CpuId SleepState KelzoRTDefaults NetworkGroupInfo VStreamInfo StreamInfo
KelzoSocketDefs
""".split()
# The device and inference classes, in their fixed order (the first registrar adds two).
CLASSES = ["ActivatedApp", "ActivatedNetworkGroup", "AsyncInferJob", "ConfiguredInferModelInferStream",
           "ConfiguredInferModelBindings", "ConfiguredInferModel", "ConfiguredNetworkGroup", "Device", "Qim",
           "InferModelInferStream", "InferModel", "InferVStreams", "InputVStream", "InputVStreams", "NetworkRateLimiter",
           "OutputVStream", "OutputVStreams", "VDevice"]


def test_registration_order(kz):
    assert len(VALUE_TYPES) == 92
    names = [name for name in vars(kz) if not (name.startswith("__") and name.endswith("__"))]
    assert names == FUNCTIONS + VALUE_TYPES + CLASSES
    # The importer adds __file__ and friends afterwards; of the module's own names __version__ comes last.
    every = list(vars(kz))
    assert every.index("__version__") > every.index(CLASSES[-1])
    assert kz.__version__ == "4.19.0"


def test_functions_registered_before_their_types_name_runtime_types(kz):
    assert "kelzo_quant_info_t" in kz.is_qp_valid.__doc__
    assert "kelzo_format_type_t" in kz.get_dtype.__doc__


@pytest.mark.parametrize("version", ["4.18.0", "4.19.1", "5.19.0", "4.20.0"])
def test_import_refuses_other_runtime_versions(run_python, version):
    r = run_python("import _pykelzort", KELZORT_SIM_VERSION=version)
    assert r.returncode != 0
    assert "ImportError" in r.stderr
    assert f"libkelzort version ({version}) does not match pykelzort version (4.19.0)" in r.stderr


def test_import_fails_when_version_query_fails(run_python):
    r = run_python("import _pykelzort", KELZORT_SIM_VERSION="fail")
    assert r.returncode != 0
    assert "ImportError: Failed to get libkelzort version" in r.stderr


def test_import_needs_no_numpy(run_python):
    r = run_python("import sys; import _pykelzort; print('numpy' in sys.modules)")
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "False"


def test_exception_types(kz):
    names = ["KelzoRTException", "KelzoRTCustomException", "KelzoRTStatusException"]
    for name in names:
        cls = getattr(kz, name)
        assert cls.__bases__ == (Exception,)
        assert cls.__module__ == "_pykelzort"
        assert cls.__name__ == name
    assert not issubclass(kz.KelzoRTStatusException, kz.KelzoRTException)
    assert not issubclass(kz.KelzoRTCustomException, kz.KelzoRTException)


# Every status the runtime knows, plus numbers it has no text for.
KNOWN_STATUSES = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 26, 27, 30, 34, 40, 43, 57,
                  60, 61, 63, 65, 66]


@pytest.mark.parametrize("status", KNOWN_STATUSES + [200, 255])
def test_every_failing_status_becomes_status_exception(kz, monkeypatch, status):
    monkeypatch.setenv("KELZORT_SIM_RATE_LIMIT_FAIL", str(status))
    with pytest.raises(kz.KelzoRTStatusException) as raised:
        kz.NetworkRateLimiter.set_rate_limit("127.0.0.1", 5000, 1000)
    assert str(raised.value) == str(status)
    assert raised.value.args == (str(status),)
    text = kz.get_status_message(status)
    if status in KNOWN_STATUSES:
        assert text.startswith("KELZO_") and text
    else:
        assert text == ""


def test_status_message_of_success(kz):
    assert kz.get_status_message(0) == "KELZO_SUCCESS"
    with pytest.raises(TypeError):
        kz.get_status_message(-1)
    with pytest.raises(TypeError):
        kz.get_status_message(1.0)


def test_custom_exception_is_not_caught_as_base(kz):
    info = kz.VStreamInfo.__new__(kz.VStreamInfo)
    info.__setstate__(("a", "n", kz.StreamDirection.H2D, kz.KelzoFormat(), kz.ImageShape(), kz.QuantInfo()))
    with pytest.raises(kz.KelzoRTCustomException, match="^nms_shape is availale only on nms order vstreams$"):
        try:
            info.nms_shape
        except kz.KelzoRTException:  # must not match: the Python types are siblings
            pytest.fail("caught as KelzoRTException")


def test_get_dtype_and_format_sizes(kz):
    import numpy as np
    assert kz.get_dtype(kz.FormatType.UINT8) == np.dtype("uint8")
    assert kz.get_dtype(kz.FormatType.UINT16) == np.dtype("uint16")
    assert kz.get_dtype(kz.FormatType.FLOAT32) == np.dtype("float32")
    with pytest.raises(kz.KelzoRTStatusException, match="^Invalid format type.$"):
        kz.get_dtype(kz.FormatType.AUTO)
    with pytest.raises(TypeError):
        kz.get_dtype(1)
    fmt = kz.KelzoFormat()
    for format_type, size in [("AUTO", 1), ("UINT8", 1), ("UINT16", 2), ("FLOAT32", 4)]:
        fmt.type = getattr(kz.FormatType, format_type)
        assert kz.get_format_data_bytes(fmt) == size
