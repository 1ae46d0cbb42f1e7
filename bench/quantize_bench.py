#!/usr/bin/python3
"""Times the module's quantize/dequantize against the plain numpy expression computing the same result.

Prints, per element count and type pair, the best of several runs for each and the ratio numpy / module
(above 1: the module is faster). Run with KELZORT_BUILD_DIR pointing at the build (default: build/).
"""
import os
import pathlib
import sys
import time

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(pathlib.Path(os.environ.get("KELZORT_BUILD_DIR", ROOT / "build")) / "python"))
import _pykelzort as kz  # noqa: E402

DTYPES = {"UINT8": np.uint8, "UINT16": np.uint16, "FLOAT32": np.float32}
ZP, SCALE, LO, HI = 3.0, 0.037, -5.0, 2000.0
REPEATS = 5


def best_of(fn):
    best = float("inf")
    for _ in range(REPEATS):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def low_bits(values, dtype):
    return values.astype(np.int32).astype(dtype)


def numpy_dequantize(src, dst_dtype):
    r = (src.astype(np.float32) - np.float32(ZP)) * np.float32(SCALE)
    return r if dst_dtype == np.float32 else low_bits(r, dst_dtype)


def numpy_quantize(src, dst_dtype):
    x = src.astype(np.float32)
    x = np.where(x >= np.float32(HI), np.float32(HI), np.where(np.float32(LO) > x, np.float32(LO), x))
    return low_bits(np.rint(x / np.float32(SCALE) + np.float32(ZP)), dst_dtype)


def source(name, n):
    rng = np.random.default_rng(1)
    if name == "FLOAT32":
        return (rng.standard_normal(n) * 300).astype(np.float32)
    return rng.integers(0, np.iinfo(DTYPES[name]).max + 1, n).astype(DTYPES[name])


def main():
    q = kz.QuantInfo(ZP, SCALE, LO, HI)
    rows = []
    for n in (1 << 20, 16 << 20):
        for op, pairs in (("dequantize", [("UINT8", "UINT8"), ("UINT8", "UINT16"), ("UINT8", "FLOAT32"),
                                          ("UINT16", "UINT16"), ("UINT16", "FLOAT32"), ("FLOAT32", "FLOAT32")]),
                          ("quantize", [("UINT8", "UINT8"), ("UINT16", "UINT8"), ("UINT16", "UINT16"),
                                        ("FLOAT32", "UINT8"), ("FLOAT32", "UINT16")])):
            for s, d in pairs:
                src = source(s, n)
                dst = np.empty(n, DTYPES[d])
                st, dt = getattr(kz.FormatType, s), getattr(kz.FormatType, d)
                if op == "dequantize":
                    module = best_of(lambda: kz.dequantize_output_buffer(src, dst, st, dt, n, q))
                    reference = numpy_dequantize(src, DTYPES[d])
                    plain = best_of(lambda: numpy_dequantize(src, DTYPES[d]))
                else:
                    module = best_of(lambda: kz.quantize_input_buffer(src, dst, st, dt, n, q))
                    reference = numpy_quantize(src, DTYPES[d])
                    plain = best_of(lambda: numpy_quantize(src, DTYPES[d]))
                same = np.array_equal(dst, reference)
                rows.append((n, op, f"{s}->{d}", module, plain, plain / module, same))
    print(f"{'elements':>9} {'operation':<10} {'types':<16} {'module ms':>10} {'numpy ms':>9} {'ratio':>7} same")
    for n, op, types, module, plain, ratio, same in rows:
        print(f"{n:>9} {op:<10} {types:<16} {module * 1e3:>10.2f} {plain * 1e3:>9.2f} {ratio:>7.2f} {same}")


if __name__ == "__main__":
    main()
