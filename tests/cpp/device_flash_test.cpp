// The simulated device's flash: what one device object writes, another (as another process would) reads back
// byte for byte; a refused or failed write leaves the previous image whole.
#include "kelzort/device.hpp"
#include "sim_test_env.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <memory>
#include <vector>

using kelzort::Device;
using kelzort::MemoryView;
using Bytes = std::vector<uint8_t>;

namespace {

// Each call to open makes a new Device for the same id, so a test checks what one object wrote by
// reading it through another. device_dir names the state directory those objects share under the
// test's m_dir.
class DeviceFlashTest : public SimTest {
protected:
    // A failed create is recorded as a non-fatal failure carrying its status, and null is returned
    // in its place.
    std::unique_ptr<Device> open(const std::string &id = "0000:01:00.0")
    {
        auto device = Device::create(id);
        EXPECT_TRUE(device) << device.status();
        return device ? device.release() : nullptr;
    }
    std::string device_dir(const std::string &id = "0000:01:00.0") { return m_dir + "/state/" + id; }
};

// Appends the low width bytes of value, least significant first. For example, 0x0102 with width 2
// appends 02 and then 01, and bits above width are dropped.
void put_le(Bytes &bytes, uint64_t value, int width)
{
    for (int i = 0; i < width; ++i) {
        bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// A user configuration image with one entry per data block.
Bytes user_config(const std::vector<Bytes> &entries, uint32_t count_field = UINT32_MAX)
{
    // The image is a 12-byte header (magic, version 0, entry count) followed, per data block, by
    // an 8-byte entry head and the data. The blocks {1,2,3,4}, {} and {0xff} give 12 + 12 + 8 + 9
    // = 41 bytes.
    Bytes image;
    put_le(image, 0x1FF6A40B, 4);
    put_le(image, 0, 4);
    // UINT32_MAX means the real count is used; any other value is written as is, so a header can
    // claim more entries than follow.
    put_le(image, (UINT32_MAX == count_field) ? entries.size() : count_field, 4);
    uint16_t id = 0;
    for (const auto &data : entries) {
        // Every entry is category 1, with entry ids 0, 1, 2 in order.
        put_le(image, 1, 2);
        put_le(image, id++, 2);
        put_le(image, data.size(), 4);
        image.insert(image.end(), data.begin(), data.end());
    }
    return image;
}

// On failure the empty vector it returns cannot equal any image here, since each is at least the
// 12-byte header.
Bytes bytes_of(kelzort::Expected<kelzort::Buffer> buffer)
{
    EXPECT_TRUE(buffer) << buffer.status();
    return buffer ? Bytes(buffer->data(), buffer->data() + buffer->size()) : Bytes();
}

// The view points into image, which must stay alive until the write returns.
kelzo_status write_config(Device &device, const Bytes &image)
{
    return device.write_user_config(MemoryView(image.data(), image.size()));
}

} // namespace

TEST_F(DeviceFlashTest, UserConfigPersistsAcrossDeviceObjectsAndErasesToAnEmptyImage)
{
    // A device never written reads back as this header-only image with a count of 0, which examine
    // reports as 12 bytes in total.
    const auto empty = user_config({});
    EXPECT_EQ(empty, bytes_of(open()->read_user_config()));
    auto info = open()->examine_user_config();
    ASSERT_TRUE(info);
    EXPECT_EQ(0u, info->entry_count);
    EXPECT_EQ(12u, info->total_size);

    const auto image = user_config({{1, 2, 3, 4}, {}, {0xff}});
    // The writing object is a temporary gone at the end of this statement, so the reader below is
    // a separate object.
    ASSERT_EQ(KELZO_SUCCESS, write_config(*open(), image));
    auto reader = open();
    EXPECT_EQ(image, bytes_of(reader->read_user_config()));
    info = reader->examine_user_config();
    ASSERT_TRUE(info);
    EXPECT_EQ(0u, info->version);
    EXPECT_EQ(3u, info->entry_count);
    EXPECT_EQ(image.size(), info->total_size);
    // Another process sees it too, and its erase is seen here.
    EXPECT_EQ(0, run_in_child([&] { return static_cast<int>(open()->erase_user_config()); }));
    // The reader sees the child's erase, which leaves the 12-byte empty image rather than no
    // bytes.
    EXPECT_EQ(empty, bytes_of(reader->read_user_config()));
    EXPECT_EQ(KELZO_SUCCESS, reader->erase_user_config()); // erasing nothing succeeds
}

TEST_F(DeviceFlashTest, MalformedUserConfigImagesAreRefusedAndTheStoredOneStays)
{
    const auto stored = user_config({{7, 7}});
    auto device = open();
    ASSERT_EQ(KELZO_SUCCESS, write_config(*device, stored));

    // Flipping the lowest bit of the first byte changes only the magic. trailing gets one byte
    // past its last entry, and cut loses its last data byte, so its entry's length of 3 runs one
    // byte past the end.
    auto bad_magic = user_config({});
    bad_magic[0] ^= 1;
    auto trailing = user_config({{1}});
    trailing.push_back(0);
    auto cut = user_config({{1, 2, 3}});
    cut.pop_back();
    // The count-2 case holds one entry, so the second entry's head is missing. The largest case is
    // 12 + 8 + 0x8000 = 32788 bytes.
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
    EXPECT_EQ(KELZO_INVALID_ARGUMENT, device->write_user_config(MemoryView(static_cast<void *>(nullptr), 12)));
    EXPECT_EQ(stored, bytes_of(device->read_user_config()));
}

TEST_F(DeviceFlashTest, AnInterruptedFlashWriteLeavesThePreviousImageWhole)
{
    const auto stored = user_config({{1, 2, 3}});
    ASSERT_EQ(KELZO_SUCCESS, write_config(*open(), stored));

    // A file-size limit makes the write fail part way, as a full disk would.
    const int status = run_in_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // Caps any file the child writes at 16 bytes, while the image is 12 + 8 + 1000 = 1020
        // bytes. With SIGXFSZ ignored, the oversized write returns an error instead of ending the
        // child.
        const rlimit limit{16, 16};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::close(2); // the failure's message is expected
        return static_cast<int>(write_config(*open(), user_config({Bytes(1000, 0x5a)})));
    });
    // The child's exit status carries the status the write returned.
    EXPECT_EQ(KELZO_FILE_OPERATION_FAILURE, status);
    EXPECT_EQ(stored, bytes_of(open()->read_user_config()));
    // Only the lock file and the image remain, so the failed write left no other file in the
    // device's directory.
    EXPECT_EQ((std::set<std::string>{".lock", "user_config.bin"}), dir_entries(device_dir()));
}
