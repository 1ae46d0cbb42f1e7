"""The simulated device's output bytes as a function of a network's input frames (docs/simulated-runtime.md).

Every test that checks data integrity computes its expected outputs here, so a change of the function is one edit.
"""
import numpy as np

M64 = (1 << 64) - 1
G = 0x9E3779B97F4A7C15


def _mix(x):
    x ^= x >> 33
    x = (x * 0xFF51AFD7ED558CCD) & M64
    x ^= x >> 33
    x = (x * 0xC4CEB9FE1A85EC53) & M64
    x ^= x >> 33
    return x


def _frame_hash(data):
    size = len(data)
    data += bytes(-size % 8)
    lanes = [(G * (k + 1)) & M64 for k in range(4)]
    for j in range(len(data) // 8):
        w = int.from_bytes(data[8 * j:8 * j + 8], "little")
        v = (w + (j + 1) * G) & M64
        lanes[j % 4] = (lanes[j % 4] + (v & 0xFFFFFFFF) * (v >> 32) + w) & M64
    return _mix(_mix(_mix(_mix(lanes[0] ^ size) ^ lanes[1]) ^ lanes[2]) ^ lanes[3])


def expected_output(input_frames, frame_index, output_index, size):
    """Bytes (uint8 array) of output `output_index` of a network for frame `frame_index`, whose input frames
    (device bytes, in the network's input order) are `input_frames`."""
    c = 0xCBF29CE484222325
    for frame in input_frames:
        c = _mix(c ^ _frame_hash(np.ascontiguousarray(frame).view(np.uint8).tobytes()))
    s = _mix(c ^ _mix((frame_index * G + output_index + 1) & M64))
    pattern = np.frombuffer(b"".join(_mix((s + m) & M64).to_bytes(8, "little") for m in range(32)), np.uint8)
    i = np.arange(size)
    blocks = np.array([((b * G) & M64) for b in range(size // 256 + 1)], dtype=np.uint64)
    block_bytes = (blocks[i // 256] >> (np.uint64(8) * (i % 8).astype(np.uint64))) & np.uint64(0xFF)
    return pattern[i % 256] ^ block_bytes.astype(np.uint8)
