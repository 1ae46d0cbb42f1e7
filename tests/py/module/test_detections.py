import struct

import numpy as np
import pytest


def detection(y_min, x_min, y_max, x_max, score, class_id, mask, mask_size=None, address=0xDEADBEEF):
    size = len(mask) if mask_size is None else mask_size
    return struct.pack("<5fHQQ", y_min, x_min, y_max, x_max, score, class_id, size, address) + bytes(mask)


def buffer_of(*records, count=None, tail=b""):
    body = struct.pack("<H", len(records) if count is None else count) + b"".join(records) + tail
    return np.frombuffer(bytearray(body), dtype=np.uint8)


def test_two_detections_decode(kz):
    buf = buffer_of(detection(0.1, 0.2, 0.3, 0.4, 0.9, 65535, [7, 8, 9]), detection(1, 2, 3, 4, 0.5, 3, []))
    first, second = kz.convert_nms_with_byte_mask_buffer_to_detections(buf)
    assert first.class_id == 65535 and first.mask_size == 3
    assert first.score == pytest.approx(0.9)
    box = first.box
    assert (box.y_min, box.x_min, box.y_max, box.x_max) == pytest.approx((0.1, 0.2, 0.3, 0.4))
    mask = first.mask()
    assert mask.dtype == np.uint8 and mask.tolist() == [7, 8, 9]
    mask[:] = 0
    buf[:] = 0  # the detection owns copies
    assert first.mask().tolist() == [7, 8, 9]
    assert second.mask().tolist() == [] and second.mask().dtype == np.uint8
    assert (second.box.y_max, second.class_id) == (3.0, 3)
    with pytest.raises(AttributeError):
        first.score = 1.0
    with pytest.raises(TypeError):
        kz.KelzoDetectionWithByteMask()


def test_box_view_keeps_detection_alive(kz):
    buf = buffer_of(detection(1, 2, 3, 4, 0.5, 1, [1]))
    box = kz.convert_nms_with_byte_mask_buffer_to_detections(buf)[0].box
    assert box.x_max == 4.0


def test_zero_count_ignores_the_rest(kz):
    assert kz.convert_nms_with_byte_mask_buffer_to_detections(buffer_of(count=0, tail=b"\xff" * 10)) == []


def test_any_dtype_is_read_as_bytes(kz):
    raw = buffer_of(detection(1, 2, 3, 4, 0.5, 1, [5, 6]), tail=b"\0" * 6)
    as_u16 = raw.view(np.uint16)
    assert kz.convert_nms_with_byte_mask_buffer_to_detections(as_u16)[0].mask().tolist() == [5, 6]


@pytest.mark.parametrize("case", ["count beyond records", "record cut short", "mask beyond end", "huge mask size",
                                  "one byte"])
def test_truncated_buffers_raise(kz, case):
    record = detection(1, 2, 3, 4, 0.5, 1, [1, 2, 3])
    buf = {
        "count beyond records": buffer_of(record, count=2),
        "record cut short": np.frombuffer(bytearray(buffer_of(record).tobytes()[:20]), np.uint8),
        "mask beyond end": np.frombuffer(bytearray(buffer_of(record).tobytes()[:-1]), np.uint8),
        "huge mask size": buffer_of(detection(1, 2, 3, 4, 0.5, 1, [], mask_size=2**64 - 1)),
        "one byte": np.zeros(1, np.uint8),
    }[case]
    with pytest.raises(ValueError, match="truncated|bytes but"):
        kz.convert_nms_with_byte_mask_buffer_to_detections(buf)


def test_layout_and_writeability_are_checked(kz):
    raw = buffer_of(detection(1, 2, 3, 4, 0.5, 1, [1, 2, 3]))
    read_only = np.frombuffer(raw.tobytes(), np.uint8)
    with pytest.raises(ValueError, match="^array is not writeable$"):
        kz.convert_nms_with_byte_mask_buffer_to_detections(read_only)
    doubled = np.repeat(raw, 2)[::2]
    with pytest.raises(ValueError, match="contiguous"):
        kz.convert_nms_with_byte_mask_buffer_to_detections(doubled)
    with pytest.raises(ValueError, match="contiguous"):
        kz.convert_nms_with_byte_mask_buffer_to_detections(raw[::-1])
    with pytest.raises(TypeError):
        kz.convert_nms_with_byte_mask_buffer_to_detections(list(raw))
