/*
 * Checks small runtime helpers: element byte sizes, the NMS frame size, device-id conversion, the
 * default virtual-device params and the capacity bounds the ethernet scan keeps.
 */
#include "kelzort/defaults.hpp"
#include "kelzort/kelzort_common.hpp"
#include "kelzort/types.h"

#include <gtest/gtest.h>

#include <string>

using kelzort::KelzoRTCommon;

TEST(KelzoRTCommon, FormatDataBytes)
{
    kelzo_format_t format{};
    // A value-initialised format counts 1 byte per element.
    EXPECT_EQ(1, KelzoRTCommon::get_format_data_bytes(format));
    format.type = KELZO_FORMAT_TYPE_UINT16;
    EXPECT_EQ(2, KelzoRTCommon::get_format_data_bytes(format));
    format.type = KELZO_FORMAT_TYPE_FLOAT32;
    EXPECT_EQ(4, KelzoRTCommon::get_format_data_bytes(format));
    EXPECT_EQ(5u, KelzoRTCommon::BBOX_PARAMS);
}

TEST(KelzoRTCommon, NmsFrameSizeSaturatesInsteadOfWrapping)
{
    kelzo_nms_info_t info{};
    info.number_of_classes = 80;
    info.max_bboxes_per_class = 100;
    info.bbox_size = 10;
    info.chunks_per_frame = 1;
    // 80 × (2 + 100 × 10) = 80160 bytes with one chunk per frame.
    EXPECT_EQ(80u * (2u + 100u * 10u), KelzoRTCommon::get_nms_hw_frame_size(info));
    info.number_of_classes = UINT32_MAX;
    info.max_bboxes_per_class = UINT32_MAX;
    info.bbox_size = UINT32_MAX;
    info.chunks_per_frame = UINT32_MAX;
    // A product that does not fit in 32 bits is reported as UINT32_MAX.
    EXPECT_EQ(UINT32_MAX, KelzoRTCommon::get_nms_hw_frame_size(info));
}

TEST(KelzoRTCommon, DeviceIdsFitTheirRecordOrAreRefused)
{
    // 31 characters is the longest id accepted; 32 characters, an empty string and an embedded NUL
    // are refused.
    const std::string longest(31, 'a');
    auto id = KelzoRTCommon::to_device_id(longest);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(longest, std::string(id->id));
    EXPECT_EQ(KELZO_INVALID_ARGUMENT, KelzoRTCommon::to_device_id(std::string(32, 'a')).status());
    EXPECT_EQ(KELZO_INVALID_ARGUMENT, KelzoRTCommon::to_device_id("").status());
    EXPECT_EQ(KELZO_INVALID_ARGUMENT, KelzoRTCommon::to_device_id(std::string("a\0b", 3)).status());
    auto ids = KelzoRTCommon::to_device_ids_vector({"0000:01:00.0", std::string(40, 'x')});
    // One bad id fails the whole list.
    EXPECT_EQ(KELZO_INVALID_ARGUMENT, ids.status());
}

TEST(KelzoRTDefaults, VDeviceParams)
{
    const auto params = kelzort::KelzoRTDefaults::get_vdevice_params();
    EXPECT_EQ(1u, params.device_count);
    EXPECT_EQ(nullptr, params.device_ids);
    EXPECT_STREQ("UNIQUE", params.group_id);
    EXPECT_FALSE(params.multi_process_service);
}

TEST(EthernetScan, WritesNoMoreThanItsCapacity)
{
    kelzo_eth_device_info_t infos[2]{};
    size_t count = 99;
    // A capacity of 0 succeeds and resets count from 99 to 0.
    EXPECT_EQ(KELZO_SUCCESS, kelzo_scan_ethernet_devices(nullptr, infos, 0, &count, 100));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(KELZO_NOT_FOUND, kelzo_scan_ethernet_devices("no-such-if0", infos, 2, &count, 100));
    // A null count pointer is refused.
    EXPECT_EQ(KELZO_INVALID_ARGUMENT, kelzo_scan_ethernet_devices(nullptr, infos, 2, nullptr, 100));
}
