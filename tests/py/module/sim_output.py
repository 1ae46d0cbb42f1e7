"""The simulated device's output bytes as a function of a network's input frames (docs/simulated-runtime.md).

Every test that checks data integrity computes its expected outputs here, so a change of the function is one edit.
"""
import numpy as np

from run_helpers import GOLDEN as G, MASK64 as M64, frame_hash_value as _frame_hash, mix as _mix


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
