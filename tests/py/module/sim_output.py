"""The simulated device's output bytes as a function of a network's input frames (docs/simulated-runtime.md).

Every test that checks data integrity computes its expected outputs here, so a change of the function is one edit.
"""
import numpy as np

M32 = 0xFFFFFFFF


def _mix(h):
    h ^= h >> 16
    h = (h * 0x85EBCA6B) & M32
    h ^= h >> 13
    h = (h * 0xC2B2AE35) & M32
    h ^= h >> 16
    return h


def expected_output(input_frames, frame_index, output_index, size):
    """Bytes (uint8 array) of output `output_index` of a network for frame `frame_index`, whose input frames
    (device bytes, in the network's input order) are `input_frames`."""
    c = 2166136261
    for frame in input_frames:
        for byte in np.ascontiguousarray(frame).view(np.uint8).ravel().tolist():
            c = ((c ^ byte) * 16777619) & M32
    n = frame_index
    s = _mix(c ^ _mix(((n & M32) * 0x9E3779B1 & M32) ^ (n >> 32)) ^ (((output_index + 1) * 0x27D4EB2F) & M32))
    i = np.arange(size, dtype=np.uint64)
    pattern = (np.uint64(s) >> (np.uint64(8) * (i % np.uint64(4)))) ^ (i * np.uint64(0x3B)) ^ \
        ((i >> np.uint64(8)) * np.uint64(0x11))
    return (pattern & np.uint64(0xFF)).astype(np.uint8)
