#!/usr/bin/python3
"""Times the module's quantize/dequantize against numpy doing the same conversions into preallocated arrays
(`out=`, no allocation in the timed part), and against memcpy of the same bytes.

The three run in turn, so that each round meets the same load; prints, per element count and type pair, the median
times, and the median (min - max) over the rounds of numpy / module (above 1: the module is faster) and of the
module's bandwidth (bytes read + bytes written per second) / memcpy's (np.copyto of the destination's bytes, read +
written). No documented prediction or target: the figures compare the module with the two yardsticks. Run with
KELZORT_BUILD_DIR pointing at the build (default: build/); about 20 seconds.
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


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def rounds(*fns):
    """Times of each function, run in turn REPEATS times after one warm-up round."""
    for fn in fns:
        fn()
    return list(zip(*[[timed(fn) for fn in fns] for _ in range(REPEATS)]))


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
        # maximum and minimum rather than clip, the faster of numpy's two ways.
        np.maximum(src, np.float32(LO), out=self.f32, dtype=np.float32)
        np.minimum(self.f32, np.float32(HI), out=self.f32)
        np.divide(self.f32, np.float32(SCALE), out=self.f32)
        np.add(self.f32, np.float32(ZP), out=self.f32)
        np.rint(self.f32, out=self.f32)
        self.store(dst)


def spread(values):
    """'median (min-max)' of the rounds' ratios."""
    return f"{statistics.median(values):.2f} ({min(values):.2f}-{max(values):.2f})"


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
    print(f"{'elements':>9} {'operation':<10} {'types':<16} {'module ms':>10} {'numpy ms':>9} "
          f"{'numpy/module (min-max)':>22} {'module/memcpy (min-max)':>23} same")
    for n in (1 << 20, 16 << 20):
        for op, pairs in PAIRS:
            for s, d in pairs:
                src = source(s, n)
                dst = np.empty(n, DTYPES[d])
                expected = np.empty(n, DTYPES[d])
                reference = NumpyOut(n, DTYPES[d])
                st, dt = getattr(kz.FormatType, s), getattr(kz.FormatType, d)
                if op == "dequantize":
                    run_module = lambda: kz.dequantize_output_buffer(src, dst, st, dt, n, q)  # noqa: E731
                    run_numpy = lambda: reference.dequantize(src, expected)  # noqa: E731
                else:
                    run_module = lambda: kz.quantize_input_buffer(src, dst, st, dt, n, q)  # noqa: E731
                    run_numpy = lambda: reference.quantize(src, expected)  # noqa: E731
                copy_from = np.ones(dst.nbytes, np.uint8)
                copy_to = np.zeros(dst.nbytes, np.uint8)
                modules, plains, memcpys = rounds(run_module, run_numpy, lambda: np.copyto(copy_to, copy_from))
                module, plain = statistics.median(modules), statistics.median(plains)
                speedups = [p / m for p, m in zip(plains, modules)]
                # Bandwidth of each: bytes read plus bytes written, per second.
                versus_memcpy = [((src.nbytes + dst.nbytes) / m) / (2 * dst.nbytes / c)
                                 for m, c in zip(modules, memcpys)]
                same = np.array_equal(dst, expected)
                print(f"{n:>9} {op:<10} {s + '->' + d:<16} {module * 1e3:>10.2f} {plain * 1e3:>9.2f} "
                      f"{spread(speedups):>22} {spread(versus_memcpy):>23} {same}")


if __name__ == "__main__":
    main()
