import numpy as np
import pytest

DTYPES = {"UINT8": np.uint8, "UINT16": np.uint16, "FLOAT32": np.float32}
DEQUANTIZE_PAIRS = [("UINT8", "UINT8"), ("UINT8", "UINT16"), ("UINT8", "FLOAT32"), ("UINT16", "UINT16"),
                    ("UINT16", "FLOAT32"), ("FLOAT32", "FLOAT32")]
QUANTIZE_PAIRS = [("UINT8", "UINT8"), ("UINT16", "UINT8"), ("UINT16", "UINT16"), ("FLOAT32", "UINT8"),
                  ("FLOAT32", "UINT16")]
PARAMS = {"identity": (0.0, 1.0, 0.0, 0.0), "affine": (128.0, 0.5, -64.0, 63.5), "wide": (3.0, 0.037, -5.0, 2000.0)}


def low_bits(values, dtype):
    return values.astype(np.int64).astype(np.int32).astype(dtype)


def dequantize_reference(src, dst_dtype, params):
    zp, scale = np.float32(params[0]), np.float32(params[1])
    if params[0] == 0.0 and params[1] == 1.0:
        return src.astype(dst_dtype)
    r = (src.astype(np.float32) - zp) * scale
    return r if dst_dtype == np.float32 else low_bits(np.trunc(r), dst_dtype)


def quantize_reference(src, dst_dtype, params):
    zp, scale, lo, hi = (np.float32(p) for p in params)
    x = src.astype(np.float32)
    if params[0] == 0.0 and params[1] == 1.0:
        return low_bits(np.rint(x), dst_dtype)
    x = np.where(x >= hi, hi, np.where(lo > x, lo, x)).astype(np.float32)
    return low_bits(np.rint(x / scale + zp), dst_dtype)


def source_values(name, n=4099):
    rng = np.random.default_rng(7)
    if name == "FLOAT32":
        return (rng.standard_normal(n) * 300).astype(np.float32)
    return rng.integers(0, np.iinfo(DTYPES[name]).max + 1, n).astype(DTYPES[name])


def quant(kz, params):
    return kz.QuantInfo(*params)


@pytest.mark.parametrize("params", PARAMS.values(), ids=PARAMS.keys())
@pytest.mark.parametrize("src_name, dst_name", DEQUANTIZE_PAIRS)
def test_dequantize_matches_numpy(kz, src_name, dst_name, params):
    src = source_values(src_name)
    expected = dequantize_reference(src, DTYPES[dst_name], params)
    dst = np.zeros(src.size, DTYPES[dst_name])
    kz.dequantize_output_buffer(src, dst, getattr(kz.FormatType, src_name), getattr(kz.FormatType, dst_name),
                                src.size, quant(kz, params))
    np.testing.assert_array_equal(dst, expected)
    # In place: the buffer holds count elements of the wider type; the source sits at its start.
    wide = max(src.itemsize, dst.itemsize)
    buffer = np.zeros(src.size * wide, np.uint8)
    buffer[:src.nbytes] = src.view(np.uint8)
    kz.dequantize_output_buffer_in_place(buffer, getattr(kz.FormatType, src_name), getattr(kz.FormatType, dst_name),
                                         src.size, quant(kz, params))
    np.testing.assert_array_equal(buffer[:dst.nbytes].view(DTYPES[dst_name]), expected)


@pytest.mark.parametrize("params", PARAMS.values(), ids=PARAMS.keys())
@pytest.mark.parametrize("src_name, dst_name", QUANTIZE_PAIRS)
def test_quantize_matches_numpy(kz, src_name, dst_name, params):
    src = source_values(src_name)
    dst = np.zeros(src.size, DTYPES[dst_name])
    kz.quantize_input_buffer(src, dst, getattr(kz.FormatType, src_name), getattr(kz.FormatType, dst_name), src.size,
                             quant(kz, params))
    np.testing.assert_array_equal(dst, quantize_reference(src, DTYPES[dst_name], params))


@pytest.mark.parametrize("params, values, expected", [
    ((128.0, 0.5, -64.0, 63.5), [1.25, 0.75, 100.0, -100.0], [130, 130, 255, 0]),
    ((0.0, 1.0, 0.0, 0.0), [2.5, 3.5, -1.0, 256.0], [2, 4, 255, 0]),
])
def test_quantize_rounds_half_to_even_and_limits(kz, params, values, expected):
    src = np.array(values, np.float32)
    dst = np.zeros(len(values), np.uint8)
    kz.quantize_input_buffer(src, dst, kz.FormatType.FLOAT32, kz.FormatType.UINT8, len(values), kz.QuantInfo(*params))
    assert dst.tolist() == expected


def test_dequantize_edge_values(kz):
    q = kz.QuantInfo(128.0, 0.5, 0.0, 0.0)
    src = np.array([200, 0], np.uint8)
    out = np.zeros(2, np.float32)
    kz.dequantize_output_buffer(src, out, kz.FormatType.UINT8, kz.FormatType.FLOAT32, 2, q)
    assert out.tolist() == [36.0, -64.0]
    out16 = np.zeros(2, np.uint16)
    kz.dequantize_output_buffer(src, out16, kz.FormatType.UINT8, kz.FormatType.UINT16, 2, q)
    assert out16.tolist() == [36, 65472]


def test_quantize_keeps_callers_rounding_mode(kz):
    import ctypes
    libm = ctypes.CDLL("libm.so.6")
    FE_UPWARD = 0x800
    saved = libm.fegetround()
    libm.fesetround(FE_UPWARD)
    try:
        src, dst = np.array([2.5], np.float32), np.zeros(1, np.uint8)
        kz.quantize_input_buffer(src, dst, kz.FormatType.FLOAT32, kz.FormatType.UINT8, 1, kz.QuantInfo(0, 1, 0, 0))
        assert dst[0] == 2
        assert libm.fegetround() == FE_UPWARD
    finally:
        libm.fesetround(saved)


def test_unsupported_pairs(kz, capfd):
    F = kz.FormatType
    src, dst = np.zeros(4, np.uint8), np.zeros(4, np.uint16)
    with pytest.raises(kz.KelzoRTStatusException, match="^2$"):
        kz.quantize_input_buffer(src, dst, F.UINT8, F.UINT16, 4, kz.QuantInfo())
    assert capfd.readouterr().err == \
        "Input quantization isn't supported from src format type uint8 to dst format type = uint16"
    with pytest.raises(kz.KelzoRTStatusException, match="^2$"):
        kz.dequantize_output_buffer_in_place(dst, F.UINT16, F.UINT8, 4, kz.QuantInfo())
    assert capfd.readouterr().err.startswith("Output quantization isn't supported from src dormat type uint16")
    with pytest.raises(kz.KelzoRTStatusException, match="^Invalid format type.$"):
        kz.dequantize_output_buffer(dst, src, F.UINT16, F.AUTO, 4, kz.QuantInfo())
    assert capfd.readouterr().err == ""
    with pytest.raises(kz.KelzoRTStatusException, match="^2$"):
        kz.quantize_input_buffer(src, dst, F.AUTO, F.UINT8, 4, kz.QuantInfo())
    assert capfd.readouterr().err.startswith("Input quantization isn't supported for src format type = ")
    assert not dst.any() and not src.any()


def test_is_qp_valid(kz):
    assert not kz.is_qp_valid(kz.QuantInfo(-0.0, 0.0, -0.0, 0.0))
    assert kz.is_qp_valid(kz.QuantInfo(0.0, 0.0, 0.0, 1.0))
    assert kz.is_qp_valid(kz.QuantInfo(float("nan"), 0.0, 0.0, 0.0))


def test_argument_conversions_are_strict(kz):
    F = kz.FormatType
    buf = np.zeros(4, np.float32)
    for args in [([0, 0, 0, 0], F.UINT8, F.FLOAT32, 1, kz.QuantInfo()),
                 (buf, 1, F.FLOAT32, 1, kz.QuantInfo()),
                 (buf, F.UINT8, F.FLOAT32, -1, kz.QuantInfo()),
                 (buf, F.UINT8, F.FLOAT32, 2**32, kz.QuantInfo()),
                 (buf, F.UINT8, F.FLOAT32, 1.0, kz.QuantInfo()),
                 (buf, kz.StreamDirection.H2D, F.FLOAT32, 1, kz.QuantInfo())]:
        with pytest.raises(TypeError):
            kz.dequantize_output_buffer_in_place(*args)


def make_bad_arrays():
    base = np.zeros(64, np.uint8)
    read_only = np.zeros(64, np.uint8)
    read_only.flags.writeable = False
    return {
        "read-only": (read_only, ValueError, "array is not writeable"),
        "reversed": (base[::-1], ValueError, "contiguous"),
        "strided": (base[::2], ValueError, "contiguous"),
        "too small": (np.zeros(3, np.uint8), ValueError, "bytes but"),
        "objects": (np.array([0] * 64, dtype=object), ValueError, "objects"),
    }


@pytest.mark.parametrize("case", make_bad_arrays().keys())
@pytest.mark.parametrize("position", ["in place", "source", "destination"])
def test_bad_arrays_are_refused_untouched(kz, case, position):
    bad, error, text = make_bad_arrays()[case]
    before = bad.copy()
    F, q = kz.FormatType, kz.QuantInfo(1.0, 2.0, 0.0, 100.0)
    good = np.arange(64, dtype=np.uint8)
    with pytest.raises(error, match=text):
        if position == "in place":
            kz.dequantize_output_buffer_in_place(bad, F.UINT8, F.UINT8, 4, q)
        elif position == "source":
            kz.dequantize_output_buffer(bad, good, F.UINT8, F.UINT8, 4, q)
        else:
            kz.quantize_input_buffer(good, bad, F.UINT8, F.UINT8, 4, q)
    np.testing.assert_array_equal(bad, before)
    assert (good == np.arange(64)).all()


def test_count_is_checked_against_the_wider_type(kz):
    F = kz.FormatType
    buf = np.zeros(10, np.uint8)  # 10 source bytes but 40 needed for 10 floats
    with pytest.raises(ValueError, match="40 are needed"):
        kz.dequantize_output_buffer_in_place(buf, F.UINT8, F.FLOAT32, 10, kz.QuantInfo(0, 1, 0, 0))
    out = np.zeros(4, np.float32)
    with pytest.raises(ValueError, match="destination"):
        kz.dequantize_output_buffer(np.zeros(5, np.uint8), out, F.UINT8, F.FLOAT32, 5, kz.QuantInfo())
    kz.dequantize_output_buffer(np.zeros(0, np.uint8), np.zeros(0, np.float32), F.UINT8, F.FLOAT32, 0, kz.QuantInfo())


def test_multidimensional_contiguous_arrays_are_fine(kz):
    src = np.arange(24, dtype=np.uint8).reshape(2, 3, 4)
    dst = np.zeros((2, 3, 4), np.float32)
    kz.dequantize_output_buffer(src, dst, kz.FormatType.UINT8, kz.FormatType.FLOAT32, 24, kz.QuantInfo(0, 1, 0, 0))
    np.testing.assert_array_equal(dst, src.astype(np.float32))
    with pytest.raises(ValueError, match="contiguous"):
        kz.dequantize_output_buffer(src, dst.T, kz.FormatType.UINT8, kz.FormatType.FLOAT32, 24, kz.QuantInfo())


def misaligned(values):
    """The same elements one byte off their alignment."""
    raw = np.zeros(values.nbytes + 1, np.uint8)
    shifted = raw[1:].view(values.dtype)
    shifted[:] = values
    assert not shifted.flags.aligned or values.itemsize == 1
    return shifted


# (function, source type, destination type, parameters, source values, expected): results outside the signed
# 32-bit range, and NaN, keep the low bits of INT32_MIN (zero) whichever path the elements take.
OUT_OF_RANGE = [
    ("dequantize", "UINT16", "UINT16", (0.0, 1e9), [0, 1, 2, 3, 65535], [0, 0xCA00, 0x9400, 0, 0]),
    ("dequantize", "UINT16", "UINT16", (1.0, 3e9), [1, 0, 2], [0, 0, 0]),
    ("dequantize", "UINT8", "UINT16", (0.0, -1e9), [1, 2, 3], [0x3600, 0x6C00, 0]),
    ("dequantize", "UINT8", "FLOAT32", (128.0, 0.5), [200, 0], [36.0, -64.0]),
    ("quantize", "FLOAT32", "UINT16", (0.0, 1.0), [1.5, 3e9, -3e9, float("nan"), 65580.0], [2, 0, 0, 0, 44]),
    ("quantize", "FLOAT32", "UINT8", (0.0, 1e-9), [2.0, 3.0, 0.25], [0, 0, 128]),
]


@pytest.mark.parametrize("function, src_name, dst_name, params, values, expected", OUT_OF_RANGE)
def test_every_path_gives_the_same_results(kz, function, src_name, dst_name, params, values, expected):
    src_type, dst_type = getattr(kz.FormatType, src_name), getattr(kz.FormatType, dst_name)
    q = kz.QuantInfo(params[0], params[1], -1e30, 1e30)
    convert = kz.dequantize_output_buffer if function == "dequantize" else kz.quantize_input_buffer
    src, n = np.array(values, DTYPES[src_name]), len(values)
    paths = {"separate": (src.copy(), np.zeros(n, DTYPES[dst_name])),
             "misaligned": (misaligned(src), misaligned(np.zeros(n, DTYPES[dst_name])))}
    if np.dtype(DTYPES[dst_name]).itemsize <= src.itemsize:
        # The destination over the source's own bytes: each element is read before anything overwrites it.
        shared = src.copy()
        paths["shared memory"] = (shared, shared.view(np.uint8).view(DTYPES[dst_name])[:n])
    for path, (source, destination) in paths.items():
        convert(source, destination, src_type, dst_type, n, q)
        assert destination.tolist() == expected, path
    if function == "dequantize":
        buffer = np.zeros(n * max(src.itemsize, np.dtype(DTYPES[dst_name]).itemsize), np.uint8)
        buffer[:src.nbytes] = src.view(np.uint8)
        kz.dequantize_output_buffer_in_place(buffer, src_type, dst_type, n, q)
        assert buffer[:n * np.dtype(DTYPES[dst_name]).itemsize].view(DTYPES[dst_name]).tolist() == expected
