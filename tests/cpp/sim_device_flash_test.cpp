// The simulated device's flash: what one device object writes, another (as another process would) reads back
// byte for byte; a refused or failed write leaves the previous image whole.
#include "kelzort/device.hpp"
#include "qim_test_helpers.hpp"
#include "sim_test_env.hpp"
#include "state/state_dir.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

using kelzort::Device;
using kelzort::MemoryView;
using Bytes = std::vector<uint8_t>;

namespace {

class DeviceFlashTest : public SimTest {
protected:
    // Each device keeps its flash files in its own directory, m_dir/state/<id>.
    std::string device_dir(const std::string &id = "0000:01:00.0") { return m_dir + "/state/" + id; }
};

// Appends the lowest width bytes of value, least significant first. For example, 0x0102 with width
// 2 appends 02 then 01.
void put_le(Bytes &bytes, uint64_t value, int width)
{
    for (int i = 0; i < width; ++i) {
        bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// A user configuration image with one entry per data block.
Bytes user_config(const std::vector<Bytes> &entries, uint32_t count_field = UINT32_MAX)
{
    // Layout: a 4-byte magic, a 4-byte version of 0 and a 4-byte entry count make a 12-byte
    // header. Each entry then has a 2-byte field of 1, a 2-byte id, a 4-byte data size and the
    // data itself.
    Bytes image;
    put_le(image, 0x1FF6A40B, 4);
    put_le(image, 0, 4);
    // UINT32_MAX means the real entry count is used. Any other value is written as is, so a test
    // can build an image whose count disagrees with its entries.
    put_le(image, (UINT32_MAX == count_field) ? entries.size() : count_field, 4);
    uint16_t id = 0;
    for (const auto &data : entries) {
        put_le(image, 1, 2);
        // Entry ids run from 0 in order.
        put_le(image, id++, 2);
        put_le(image, data.size(), 4);
        image.insert(image.end(), data.begin(), data.end());
    }
    return image;
}

Bytes bytes_of(kelzort::Expected<kelzort::Buffer> buffer)
{
    // Records a failed read without stopping the test, then returns no bytes so the comparisons
    // that follow fail visibly.
    EXPECT_TRUE(buffer) << buffer.status();
    return buffer ? Bytes(buffer->data(), buffer->data() + buffer->size()) : Bytes();
}

kelzo_status write_config(Device &device, const Bytes &image)
{
    return device.write_user_config(MemoryView(image.data(), image.size()));
}

} // namespace

TEST_F(DeviceFlashTest, UserConfigPersistsAcrossDeviceObjectsAndErasesToAnEmptyImage)
{
    // With no entries, the image is just the 12-byte header.
    const auto empty = user_config({});
    // Before any write, the stored image reads back as the empty image.
    EXPECT_EQ(empty, bytes_of(open_device()->read_user_config()));
    auto info = open_device()->examine_user_config();
    ASSERT_TRUE(info);
    EXPECT_EQ(0u, info->entry_count);
    EXPECT_EQ(12u, info->total_size);

    const auto image = user_config({{1, 2, 3, 4}, {}, {0xff}});
    // The writing object is a temporary, destroyed before the reader opens, so the data must have
    // reached the state directory.
    ASSERT_EQ(KELZO_SUCCESS, write_config(*open_device(), image));
    auto reader = open_device();
    EXPECT_EQ(image, bytes_of(reader->read_user_config()));
    info = reader->examine_user_config();
    ASSERT_TRUE(info);
    // The version field matches the 0 that user_config writes.
    EXPECT_EQ(0u, info->version);
    EXPECT_EQ(3u, info->entry_count);
    EXPECT_EQ(image.size(), info->total_size);
    // Another process sees it too, and its erase is seen here.
    EXPECT_EQ(0, run_in_child([&] { return static_cast<int>(open_device()->erase_user_config()); }));
    EXPECT_EQ(empty, bytes_of(reader->read_user_config()));
    EXPECT_EQ(KELZO_SUCCESS, reader->erase_user_config()); // erasing nothing succeeds
}

TEST_F(DeviceFlashTest, MalformedUserConfigImagesAreRefusedAndTheStoredOneStays)
{
    const auto stored = user_config({{7, 7}});
    auto device = open_device();
    ASSERT_EQ(KELZO_SUCCESS, write_config(*device, stored));

    // Flipping the lowest bit of the first byte is enough to break the magic.
    auto bad_magic = user_config({});
    bad_magic[0] ^= 1;
    auto trailing = user_config({{1}});
    trailing.push_back(0);
    // Removes the last data byte, so the entry's size field claims one byte more than is present.
    auto cut = user_config({{1, 2, 3}});
    cut.pop_back();
    const struct {
        const char *name;
        Bytes image;
    } cases[] = {
        {"shorter than the header", Bytes(11, 0)},
        {"bad magic", bad_magic},
        {"entry runs past the end", user_config({{1, 2}}, 2)},
        {"entry data cut short", cut},
        {"bytes after the entries", trailing},
        {"larger than the flash area", user_config({Bytes(0x8000, 1)})},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(KELZO_INVALID_ARGUMENT, write_config(*device, c.image)) << c.name;
    }
    // A null pointer with a 12-byte size is refused even though 12 bytes would make a valid
    // header.
    EXPECT_EQ(KELZO_INVALID_ARGUMENT, device->write_user_config(MemoryView(static_cast<void *>(nullptr), 12)));
    // After every refusal, the image stored first still reads back unchanged.
    EXPECT_EQ(stored, bytes_of(device->read_user_config()));
}

TEST_F(DeviceFlashTest, AnInterruptedFlashWriteLeavesThePreviousImageWhole)
{
    const auto stored = user_config({{1, 2, 3}});
    ASSERT_EQ(KELZO_SUCCESS, write_config(*open_device(), stored));

    // A file-size limit makes the write fail part way, as a full disk would.
    const int status = run_in_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // With a 16-byte file size limit, writing an image of over 1000 bytes fails part way.
        // Ignoring SIGXFSZ makes the write return an error instead of killing the child.
        const rlimit limit{16, 16};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::close(2); // the failure's message is expected
        return static_cast<int>(write_config(*open_device(), user_config({Bytes(1000, 0x5a)})));
    });
    // The child's exit value is the write's status, which must report a file operation failure.
    EXPECT_EQ(KELZO_FILE_OPERATION_FAILURE, status);
    EXPECT_EQ(stored, bytes_of(open_device()->read_user_config()));
    // Only the lock and the stored image remain, so no partly written file is left beside them.
    EXPECT_EQ((std::set<std::string>{".lock", "user_config.bin"}), dir_entries(device_dir()));
}

TEST_F(DeviceFlashTest, FirmwareSecondStageAndBoardImagesPersistByteForByte)
{
    // Before any write the board holds its factory configuration: board name, serial and part numbers.
    auto factory = bytes_of(open_device()->read_board_config());
    // The factory board configuration is 64 bytes.
    ASSERT_EQ(64u, factory.size());
    // The board name is NUL-terminated at the start of the image.
    EXPECT_EQ("Kelzo-SIM", std::string(reinterpret_cast<const char *>(factory.data())));
    // The serial number takes bytes 32 to 47.
    EXPECT_EQ("SIM0000000000001", std::string(factory.begin() + 32, factory.begin() + 48));

    // 70000 bytes, each derived from its index, so a shifted, truncated or reordered copy would
    // not compare equal.
    Bytes firmware(70000);
    for (size_t i = 0; i < firmware.size(); ++i) {
        firmware[i] = static_cast<uint8_t>(i * 31 + 7);
    }
    const Bytes second_stage{0, 1, 2, 0, 255};
    const Bytes board{9, 8, 7};
    auto writer = open_device();
    ASSERT_EQ(KELZO_SUCCESS, writer->firmware_update(MemoryView(firmware.data(), firmware.size()), false));
    ASSERT_EQ(KELZO_SUCCESS,
              writer->second_stage_update(second_stage.data(), static_cast<uint32_t>(second_stage.size())));
    ASSERT_EQ(KELZO_SUCCESS, writer->write_board_config(MemoryView(board.data(), board.size())));

    // A fresh device object reads back the written board configuration.
    EXPECT_EQ(board, bytes_of(open_device()->read_board_config()));
    // The firmware and second-stage images are checked directly as files in the device's
    // directory.
    EXPECT_EQ(firmware, qim_test::read_bytes(device_dir() + "/firmware.bin"));
    EXPECT_EQ(second_stage, qim_test::read_bytes(device_dir() + "/second_stage_boot.bin"));
    // Devices keep their flash apart.
    use_devices(R"({"devices": [{"id": "0000:01:00.0"}, {"id": "0000:02:00.0"}]})");
    // The second device still has a factory configuration of the same size, untouched by the first
    // device's write.
    EXPECT_EQ(factory.size(), bytes_of(open_device("0000:02:00.0")->read_board_config()).size());
}

TEST_F(DeviceFlashTest, BadImagesAreRefusedWithoutBeingRead)
{
    auto device = open_device();
    uint8_t small[16] = {1};
    // A view claiming 4 GiB over 16 bytes: refused before a byte is read (reading would crash).
    const MemoryView huge(small, uint64_t(1) << 32);
    const MemoryView null_view(static_cast<void *>(nullptr), 8);
    // A zero-length view is refused as well.
    const MemoryView empty(small, 0);
    EXPECT_EQ(KELZO_INVALID_ARGUMENT, device->firmware_update(huge, true));
    EXPECT_EQ(KELZO_INVALID_ARGUMENT, device->firmware_update(null_view, false));
    EXPECT_EQ(KELZO_INVALID_ARGUMENT, device->firmware_update(empty, false));
    EXPECT_EQ(KELZO_INVALID_ARGUMENT, device->second_stage_update(nullptr, 8));
    EXPECT_EQ(KELZO_INVALID_ARGUMENT, device->second_stage_update(small, 0));
    EXPECT_EQ(KELZO_INVALID_ARGUMENT, device->write_board_config(huge));
    EXPECT_EQ(KELZO_INVALID_ARGUMENT, device->write_board_config(null_view));
    // The device directory has no entries, not even a lock file, so no call reached the state
    // directory.
    EXPECT_EQ(std::set<std::string>{}, dir_entries(device_dir())); // nothing was written
}

TEST_F(DeviceFlashTest, FirmwareLogsAreWrittenAtEachOpenAndDrainedPerCpu)
{
    // The seeded CPU0 log is 300 bytes, longer than one 256-byte read.
    const std::string cpu0(300, 'a');
    use_devices(R"({"devices": [{"id": "0000:01:00.0", "firmware_log": {"cpu0": ")" + cpu0 +
                R"(", "cpu1": "core up\n"}}]})");
    auto device = open_device();
    // The buffer is filled with 0xee, and only the first count bytes reported by read_log are
    // returned.
    const auto read = [&](Device &from, kelzo_cpu_id_t cpu, size_t size) {
        Bytes buffer(size, 0xee);
        MemoryView view(buffer.data(), buffer.size());
        auto count = from.read_log(view, cpu);
        EXPECT_TRUE(count) << count.status();
        return std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count ? *count : 0));
    };
    EXPECT_EQ(std::string(256, 'a'), read(*device, KELZO_CPU_ID_0, 256));
    // 300 - 256 = 44 bytes remain for the second read.
    EXPECT_EQ(std::string(44, 'a'), read(*device, KELZO_CPU_ID_0, 256));
    // A drained queue reads as 0 bytes.
    EXPECT_EQ("", read(*device, KELZO_CPU_ID_0, 256));
    // Another process opens the device, which logs again, and drains CPU1's queue: here it is drained too.
    EXPECT_EQ(
        0, run_in_child([&] { return (read(*open_device(), KELZO_CPU_ID_1, 256) == "core up\ncore up\n") ? 0 : 1; }));
    // The child's drain also emptied the queue seen here, so the queue is shared through the
    // device state.
    EXPECT_EQ("", read(*device, KELZO_CPU_ID_1, 256));
    // The child's open also appended CPU0's 300 bytes again, and a 1000-byte view takes all of
    // them in one read.
    EXPECT_EQ(std::string(300, 'a'), read(*device, KELZO_CPU_ID_0, 1000));

    MemoryView null_view(static_cast<void *>(nullptr), 4);
    EXPECT_EQ(KELZO_INVALID_ARGUMENT, device->read_log(null_view, KELZO_CPU_ID_0).status());
    Bytes buffer(4);
    MemoryView view(buffer.data(), buffer.size());
    EXPECT_EQ(KELZO_INVALID_ARGUMENT, device->read_log(view, static_cast<kelzo_cpu_id_t>(2)).status());

    // A device can be made to over-report, so that callers' checks of the count can be tested.
    use_devices(R"({"devices": [{"id": "0000:01:00.0", "firmware_log": {"cpu0": "x"},
                                 "quirks": {"read_log_overcount": 3}}]})");
    auto liar = open_device();
    // The reported count is larger than the 4-byte view, while only the one real byte, 'x', is
    // written.
    EXPECT_EQ(7u, *liar->read_log(view, KELZO_CPU_ID_0));
    EXPECT_EQ('x', buffer[0]);
    // After the over-reported read, the queue is drained.
    EXPECT_EQ(0u, *liar->read_log(view, KELZO_CPU_ID_0));
}

TEST_F(DeviceFlashTest, ADrainWaitsForTheDeviceLockHeldByAnotherProcess)
{
    use_devices(R"({"devices": [{"id": "0000:01:00.0", "firmware_log": {"cpu0": "abc"}}]})");
    auto device = open_device();
    // locked tells the parent that the child holds the device lock; release tells the child to let
    // it go.
    int locked[2];
    int release[2];
    ASSERT_EQ(0, ::pipe(locked));
    ASSERT_EQ(0, ::pipe(release));
    const pid_t holder = ::fork();
    if (0 == holder) {
        // The child takes the device lock and keeps it until the release byte arrives.
        auto lock = kelzort::sim::DeviceLock::acquire("0000:01:00.0");
        char byte = 1;
        ::write(locked[1], &byte, 1);
        ::read(release[0], &byte, 1);
        ::_exit(0);
    }
    char byte = 0;
    // Blocks until the child holds the lock, so the drain below must contend with it.
    ASSERT_EQ(1, ::read(locked[0], &byte, 1));
    std::atomic<bool> done{false};
    std::thread reader([&] {
        Bytes buffer(8);
        MemoryView view(buffer.data(), buffer.size());
        EXPECT_EQ(3u, *device->read_log(view, KELZO_CPU_ID_0));
        done = true;
    });
    // Gives the reader time to finish if the drain did not wait for the lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done); // still waiting, however slow the machine
    ::write(release[1], &byte, 1);
    // Once the child is released, the drain completes with all three seeded bytes.
    reader.join();
    ::waitpid(holder, nullptr, 0);
    EXPECT_TRUE(done);
    for (int fd : {locked[0], locked[1], release[0], release[1]}) {
        ::close(fd);
    }
}

namespace {

// One section record of the sections-information buffer.
struct SectionRecord {
    // The fields are listed in the order of their byte offsets in the record.
    uint32_t sensor_type, config_size;
    uint16_t reset_config_lines;
    uint8_t is_free, no_reset_config;
    uint16_t height, width, fps, version;
    std::string name;
};

// Records are 120 bytes each, so record 2 starts at byte 240. Numbers are little-endian, with each
// u32 built from two u16 reads. The name begins at byte 20 and is read up to its NUL or 100 bytes.
SectionRecord section_record(const Bytes &info, size_t index)
{
    const uint8_t *r = info.data() + 120 * index;
    const auto u16 = [&](size_t at) { return static_cast<uint16_t>(r[at] | (r[at + 1] << 8)); };
    const auto u32 = [&](size_t at) { return static_cast<uint32_t>(u16(at) | (u16(at + 2) << 16)); };
    return {u32(0),
            u32(4),
            u16(8),
            r[10],
            r[11],
            u16(12),
            u16(14),
            u16(16),
            u16(18),
            std::string(reinterpret_cast<const char *>(r + 20), strnlen(reinterpret_cast<const char *>(r + 20), 100))};
}

} // namespace

TEST_F(DeviceFlashTest, SensorSectionsStoreListAndDumpTheirConfigurations)
{
    // The dump writes the first three fields in decimal and the last three as 8-digit hex, one
    // entry per line.
    const std::string canonical = "1,2,3,0x00003000,0x0000ffff,0x12345678\n"
                                  "0,4,255,0xffffffff,0x00000000,0x00000001\n"
                                  "7,1,0,0x00000010,0x000000ff,0x0000002a\n";
    // The input mixes blank lines, spaces, a CRLF ending, decimal and hex numbers, and a missing
    // final newline. It must still parse to the three entries above.
    const auto csv = m_folder.file("sensor.csv", "\n1, 2, 3, 0x3000, 65535, 305419896\r\n0,4,255,4294967295,0,1\n\n"
                                                 "7,1,0,16,0xFF,42");
    // Stored in section 2 with a reset configuration size of 30. At 15 bytes a line, that gives
    // the 2 reset lines checked below.
    ASSERT_EQ(KELZO_SUCCESS, open_device()->sensor_store_config(2, 1, 30, 1080, 1920, 30, csv, "front camera"));
    const auto isp_static = m_folder.file("static.csv", "1,1,1,1,1,1\n");
    const auto isp_runtime = m_folder.file("runtime.csv", "2,2,2,2,2,2\n");
    ASSERT_EQ(KELZO_SUCCESS, open_device()->store_isp_config(0, 480, 640, 60, isp_static, isp_runtime, "isp"));

    auto device = open_device();
    const auto info = bytes_of(device->sensor_get_sections_info());
    // 960 bytes = 8 section records × 120 bytes.
    ASSERT_EQ(960u, info.size());
    const auto camera = section_record(info, 2);
    EXPECT_EQ(1u, camera.sensor_type);
    EXPECT_EQ(45u, camera.config_size); // three lines of 15 bytes
    EXPECT_EQ(2u, camera.reset_config_lines);
    EXPECT_EQ(0u, camera.is_free);
    EXPECT_EQ(0u, camera.no_reset_config);
    EXPECT_EQ(1080u, camera.height);
    EXPECT_EQ(1920u, camera.width);
    EXPECT_EQ(30u, camera.fps);
    EXPECT_EQ(1u, camera.version);
    EXPECT_EQ("front camera", camera.name);
    const auto isp = section_record(info, 7);
    // The ISP configuration lands in section 7 with sensor type 0x80000000. Its 30 bytes are two
    // lines of 15.
    EXPECT_EQ(0x80000000u, isp.sensor_type);
    EXPECT_EQ(30u, isp.config_size);
    EXPECT_EQ(1u, isp.no_reset_config);
    // Section 0 was never written and is reported free.
    EXPECT_EQ(1u, section_record(info, 0).is_free);

    const auto dumped = m_dir + "/dumped.csv";
    ASSERT_EQ(KELZO_SUCCESS, device->sensor_dump_config(2, dumped));
    EXPECT_EQ(canonical, qim_test::read_text(dumped));
    // The dump is a valid input, and stores the same bytes again.
    ASSERT_EQ(KELZO_SUCCESS, device->sensor_store_config(3, 1, 30, 1080, 1920, 30, dumped, "front camera"));
    const auto again = bytes_of(device->sensor_get_sections_info());
    // Section 2's record (bytes 240 to 359) must equal section 3's record (bytes 360 to 479), name
    // included.
    EXPECT_TRUE(std::equal(info.begin() + 240, info.begin() + 360, again.begin() + 360));

    EXPECT_EQ(KELZO_SUCCESS, device->sensor_load_and_start_config(2));
    EXPECT_EQ(KELZO_SUCCESS, device->sensor_reset(2));
    EXPECT_EQ(KELZO_INVALID_OPERATION, device->sensor_reset(7)); // no reset configuration
    // An empty section reports not found.
    EXPECT_EQ(KELZO_NOT_FOUND, device->sensor_load_and_start_config(0));
    EXPECT_EQ(KELZO_NOT_FOUND, device->sensor_dump_config(0, dumped));
    // Only sections 0 to 7 exist, so 8 and 255 are refused as arguments for every section
    // operation.
    for (uint32_t section : {8u, 255u}) {
        EXPECT_EQ(KELZO_INVALID_ARGUMENT, device->sensor_load_and_start_config(section));
        EXPECT_EQ(KELZO_INVALID_ARGUMENT, device->sensor_reset(section));
        EXPECT_EQ(KELZO_INVALID_ARGUMENT, device->sensor_dump_config(section, dumped));
        EXPECT_EQ(KELZO_INVALID_ARGUMENT, device->sensor_store_config(section, 0, 0, 0, 0, 0, csv, "x"));
    }
}

TEST_F(DeviceFlashTest, BadSensorConfigurationsAreRefusedWithTheirPlace)
{
    auto device = open_device();
    const auto good = m_folder.file("good.csv", "1,2,3,4,5,6\n");
    // The configuration stored in section 1, which every bad store below must leave in place.
    ASSERT_EQ(KELZO_SUCCESS, device->sensor_store_config(1, 0, 0, 0, 0, 0, good, "kept"));
    const auto stored = bytes_of(device->sensor_get_sections_info());
    ::mkfifo((m_dir + "/fifo.csv").c_str(), 0600);

    const struct {
        std::string content_or_path; // a path when it starts with '/'
        std::string name;
        uint32_t reset_size;
        kelzo_status status;
        std::string message;
    } cases[] = {
        {"1,2,3,4,5\n", "x", 0, KELZO_INVALID_ARGUMENT, "line 1: expected 6 comma-separated numbers"},
        {"1,2,3,4,5,6\n\n1,2,3,4,5,6,7\n", "x", 0, KELZO_INVALID_ARGUMENT, "line 3: expected 6"},
        {"256,0,0,0,0,0\n", "x", 0, KELZO_INVALID_ARGUMENT, "line 1: operation '256' is not a number from 0 to 255"},
        {"0,0,0,4294967296,0,0\n", "x", 0, KELZO_INVALID_ARGUMENT, "address '4294967296'"},
        {"0,0,0,-1,0,0\n", "x", 0, KELZO_INVALID_ARGUMENT, "address '-1'"},
        {"0,0,0,0x,0,0\n", "x", 0, KELZO_INVALID_ARGUMENT, "address '0x'"},
        {"0,0,0,12ab,0,0\n", "x", 0, KELZO_INVALID_ARGUMENT, "address '12ab'"},
        {"\n \n", "x", 0, KELZO_INVALID_ARGUMENT, "holds no entry"},
        {"1,2,3,4,5,6\n", "x", 30, KELZO_INVALID_ARGUMENT, "reset configuration size 30 is larger"},
        {"1,2,3,4,5,6\n", std::string(100, 'n'), 0, KELZO_INVALID_ARGUMENT, "name longer than 99 bytes"},
        {"/missing.csv", "x", 0, KELZO_OPEN_FILE_FAILURE, "missing.csv"},
        {"/fifo.csv", "x", 0, KELZO_OPEN_FILE_FAILURE, "not a regular file"},
        {"/", "x", 0, KELZO_OPEN_FILE_FAILURE, "is a directory"},
    };
    for (const auto &c : cases) {
        // A path from the case is taken under m_dir, and "/" alone names m_dir itself. Anything
        // else becomes the content of a file written for the case.
        const auto path =
            ('/' == c.content_or_path[0]) ? m_dir + c.content_or_path : m_folder.file("bad.csv", c.content_or_path);
        // The refusal's message goes to stderr, so it is captured to check where the error was
        // found.
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.status, device->sensor_store_config(1, 0, c.reset_size, 0, 0, 0, path, c.name)) << c.message;
        const auto err = testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos, err.find(c.message)) << err;
    }
    // No failed store changed the stored sections.
    EXPECT_EQ(stored, bytes_of(device->sensor_get_sections_info()));

    // A device can be made to hand out a short buffer, so that callers' size checks can be tested.
    use_devices(R"({"devices": [{"id": "0000:01:00.0", "quirks": {"sections_info_size": 100}}]})");
    // The quirk shortens the sections buffer to 100 bytes, below the 960 of the normal layout.
    EXPECT_EQ(100u, bytes_of(open_device()->sensor_get_sections_info()).size());
}
