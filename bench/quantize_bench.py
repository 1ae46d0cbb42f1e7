#!/usr/bin/python3
"""Times the module's quantize/dequantize against numpy doing the same conversions into preallocated arrays
(`out=`, no allocation in the timed part), and against memcpy of the same bytes.

Prints, per element count and type pair, the median of several runs of each, numpy / module (above 1: the module
is faster) and the module's bandwidth (bytes read + bytes written per second) / memcpy's (np.copyto of the
destination's bytes, read + written). Run with KELZORT_BUILD_DIR pointing at the build (default: build/).
"""
import os
import pathlib
import statistics
import sys
import time

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(pathlib.Path(os.environ.get("KELZORT_BUILD_DIR", ROOT / "build")) / "python"))
import _pykelzort as kz  # noqa: E402

DTYPES = {"UINT8": np.uint8, "UINT16": np.uint16, "FLOAT32": np.float32}
ZP, SCALE, LO, HI = 3.0, 0.037, -5.0, 2000.0
REPEATS = 9


def median_time(fn):
    times = []
    for _ in range(REPEATS):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


class NumpyOut:
    """The module's conversions in numpy, writing only into arrays allocated once."""

    def __init__(self, n, dst_dtype):
        self.f32 = np.empty(n, np.float32)
        self.i32 = np.empty(n, np.int32)
        self.dst_dtype = dst_dtype

    def store(self, dst):
        # Integers keep the low bits of the signed 32-bit conversion, as the module does.
        if self.dst_dtype == np.float32:
            np.copyto(dst, self.f32)
        else:
            np.copyto(self.i32, self.f32, casting="unsafe")
            np.copyto(dst, self.i32, casting="unsafe")

    def dequantize(self, src, dst):
        target = dst if self.dst_dtype == np.float32 else self.f32
        np.subtract(src, np.float32(ZP), out=target, dtype=np.float32)
        np.multiply(target, np.float32(SCALE), out=target)
        if target is not dst:
            self.store(dst)

    def quantize(self, src, dst):
        np.clip(src, np.float32(LO), np.float32(HI), out=self.f32, dtype=np.float32)
        np.divide(self.f32, np.float32(SCALE), out=self.f32)
        np.add(self.f32, np.float32(ZP), out=self.f32)
        np.rint(self.f32, out=self.f32)
        self.store(dst)


def source(name, n):
    rng = np.random.default_rng(1)
    if name == "FLOAT32":
        return (rng.standard_normal(n) * 300).astype(np.float32)
    return rng.integers(0, np.iinfo(DTYPES[name]).max + 1, n).astype(DTYPES[name])


PAIRS = (("dequantize", [("UINT8", "UINT8"), ("UINT8", "UINT16"), ("UINT8", "FLOAT32"), ("UINT16", "UINT16"),
                         ("UINT16", "FLOAT32"), ("FLOAT32", "FLOAT32")]),
         ("quantize", [("UINT8", "UINT8"), ("UINT16", "UINT8"), ("UINT16", "UINT16"), ("FLOAT32", "UINT8"),
                       ("FLOAT32", "UINT16")]))


def main():
    q = kz.QuantInfo(ZP, SCALE, LO, HI)
    print(f"{'elements':>9} {'operation':<10} {'types':<16} {'module ms':>10} {'numpy ms':>9} {'numpy/module':>12} "
          f"{'module/memcpy':>13} same")
    for n in (1 << 20, 16 << 20):
        for op, pairs in PAIRS:
            for s, d in pairs:
                src = source(s, n)
                dst = np.empty(n, DTYPES[d])
                expected = np.empty(n, DTYPES[d])
                reference = NumpyOut(n, DTYPES[d])
                st, dt = getattr(kz.FormatType, s), getattr(kz.FormatType, d)
                if op == "dequantize":
                    module = median_time(lambda: kz.dequantize_output_buffer(src, dst, st, dt, n, q))
                    plain = median_time(lambda: reference.dequantize(src, expected))
                else:
                    module = median_time(lambda: kz.quantize_input_buffer(src, dst, st, dt, n, q))
                    plain = median_time(lambda: reference.quantize(src, expected))
                copy_from = np.empty(dst.nbytes, np.uint8)
                copy_to = np.empty(dst.nbytes, np.uint8)
                copy_from.fill(1)
                copy_to.fill(0)
                memcpy = median_time(lambda: np.copyto(copy_to, copy_from))
                # Bandwidth of each: bytes read plus bytes written, per second.
                module_bw = (src.nbytes + dst.nbytes) / module
                memcpy_bw = 2 * dst.nbytes / memcpy
                same = np.array_equal(dst, expected)
                print(f"{n:>9} {op:<10} {s + '->' + d:<16} {module * 1e3:>10.2f} {plain * 1e3:>9.2f} "
                      f"{plain / module:>12.2f} {module_bw / memcpy_bw:>13.2f} {same}")


if __name__ == "__main__":
    main()
