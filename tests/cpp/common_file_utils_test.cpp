/*
 * Tests a group of shared helpers: the Filesystem directory listing and directory check,
 * whole-file and stream-size reading, hex formatting, MD5, Socket::ntop, and the CLI duration,
 * time and line-clearing helpers. Each test builds its inputs in a TempFolder of its own. Where a
 * call must fail, the test captures the log with LogCapture and compares both the returned status
 * and the logged message, word for word or by a fixed fragment. The MD5 checks feed the same text
 * in pieces of different sizes, so buffering across updates must not change the digest.
 */
#include "cli_common.hpp"
#include "common/file_utils.hpp"
#include "common/hex_string.hpp"
#include "common/md5.hpp"
#include "common/os/filesystem.hpp"
#include "common/os/socket.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include <arpa/inet.h>
#include <unistd.h>

using kelzort::Filesystem;
using test_support::LogCapture;
using test_support::TempFolder;

namespace {

// The listing order is not fixed, so results are compared after sorting.
std::vector<std::string> sorted(std::vector<std::string> values)
{
    std::sort(values.begin(), values.end());
    return values;
}

} // namespace

TEST(Filesystem, ListsFilesNotDirectoriesWithOrWithoutTrailingSeparator)
{
    const TempFolder dir;
    dir.file("a.qim");
    dir.file(".hidden");
    dir.subfolder("nested");
    dir.file("nested/deep.qim");
    // The symlink must be listed like a regular file, and so must the hidden file. The subfolder
    // and the file inside it must not appear.
    symlink((dir.path() + "/a.qim").c_str(), (dir.path() + "/link.qim").c_str());

    const std::vector<std::string> expected = {dir.path() + "/.hidden", dir.path() + "/a.qim",
                                               dir.path() + "/link.qim"};
    auto plain = Filesystem::get_files_in_dir_flat(dir.path());
    ASSERT_TRUE(plain);
    EXPECT_EQ(expected, sorted(*plain));
    // A trailing separator must not change the paths returned, so no doubled slash may appear.
    auto trailing = Filesystem::get_files_in_dir_flat(dir.path() + "/");
    ASSERT_TRUE(trailing);
    EXPECT_EQ(expected, sorted(*trailing));

    const TempFolder only_dirs;
    only_dirs.subfolder("x");
    auto empty = Filesystem::get_files_in_dir_flat(only_dirs.path());
    ASSERT_TRUE(empty);
    // A folder that holds only subfolders gives an empty list, not an error.
    EXPECT_TRUE(empty->empty());
}

TEST(Filesystem, MissingOrNonDirectoryPathFailsWith14)
{
    const TempFolder dir;
    const auto file = dir.file("f");
    {
        LogCapture log;
        EXPECT_EQ(KELZO_FILE_OPERATION_FAILURE, Filesystem::get_files_in_dir_flat(dir.path() + "/nope").status());
        // The message shows the search pattern, which is the path with a slash and an asterisk
        // appended.
        EXPECT_NE(std::string::npos, log.text().find("No matching files could be found \"" + dir.path() + "/nope/*\""));
        EXPECT_NE(std::string::npos, log.text().find("CHECK_SUCCESS failed with status="));
    }
    {
        LogCapture log;
        EXPECT_EQ(KELZO_FILE_OPERATION_FAILURE, Filesystem::FindFile::create(file).status());
        // Using a regular file as a directory fails the same way, through FindFile::create.
        EXPECT_NE(std::string::npos, log.text().find("FindFirstFileA(\"" + file + "/*\") failed with LE="));
    }
}

TEST(Filesystem, IsDirectoryAndThePathLengthLimit)
{
    const TempFolder dir;
    const auto file = dir.file("f");
    EXPECT_TRUE(*Filesystem::is_directory(dir.path()));
    EXPECT_FALSE(*Filesystem::is_directory(file));
    // A missing path is a plain false, not an error status.
    EXPECT_FALSE(*Filesystem::is_directory(dir.path() + "/missing"));

    // The limit counts the terminating NUL: up to 4095 characters the OS answers (a path of slashes is the
    // root); 4096 are refused.
    EXPECT_TRUE(*Filesystem::is_directory(std::string(4095, '/')));
    LogCapture log;
    EXPECT_EQ(KELZO_INVALID_ARGUMENT, Filesystem::is_directory(std::string(4096, '/')).status());
    EXPECT_EQ("path is too long (MAX_PATH=4096, received length=4096\n", log.text());
}

TEST(ReadBinaryFile, WholeFileEmptyFileAndFailures)
{
    const TempFolder dir;
    const std::string content("\x00\x01\xFFtext", 7);
    // The content includes a zero byte and 0xFF, so the read must be binary and must not stop at
    // the first zero.
    auto buffer = kelzort::read_binary_file(dir.file("data.bin", content));
    ASSERT_TRUE(buffer);
    EXPECT_EQ(content, buffer->to_string());

    auto empty = kelzort::read_binary_file(dir.file("empty.bin", ""));
    ASSERT_TRUE(empty);
    EXPECT_EQ(0u, empty->size());

    {
        LogCapture log;
        const auto missing = dir.path() + "/missing.bin";
        EXPECT_EQ(KELZO_OPEN_FILE_FAILURE, kelzort::read_binary_file(missing).status());
        EXPECT_EQ("CHECK failed - Error opening file " + missing + "\n", log.text());
    }
    // Nothing but a regular file is read: a folder, a FIFO (whose open would wait for a writer) or a device
    // (endless bytes) is refused at once.
    const auto fifo = dir.path() + "/fifo";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    for (const auto &path : {dir.path(), fifo, std::string("/dev/zero")}) {
        LogCapture log;
        EXPECT_EQ(KELZO_OPEN_FILE_FAILURE, kelzort::read_binary_file(path).status());
        EXPECT_EQ("CHECK failed - Error opening file " + path + "\n", log.text());
    }
    // A file past the cap is refused before anything is allocated (a sparse file takes no room).
    const auto huge = dir.file("huge.bin");
    ASSERT_EQ(0, ::truncate(huge.c_str(), static_cast<off_t>(kelzort::MAX_BINARY_FILE_SIZE + 1)));
    LogCapture log;
    EXPECT_EQ(KELZO_FILE_OPERATION_FAILURE, kelzort::read_binary_file(huge).status());
    EXPECT_NE(std::string::npos, log.text().find("is larger than 4294967296")) << log.text();
}

TEST(ReadBinaryFile, StreamSizeIsFromTheCurrentPositionWhichIsRestored)
{
    std::istringstream stream("0123456789");
    // With the position at 4 in 10 characters, the size is 10 minus 4, which is 6, and the
    // position must be back at 4 afterwards.
    stream.seekg(4);
    auto size = kelzort::get_istream_size(stream);
    ASSERT_TRUE(size);
    EXPECT_EQ(6u, *size);
    EXPECT_EQ(4, stream.tellg());

    std::istringstream failed("abc");
    // With failbit set, tellg fails, so the size cannot be measured.
    failed.setstate(std::ios::failbit);
    LogCapture log;
    EXPECT_EQ(KELZO_FILE_OPERATION_FAILURE, kelzort::get_istream_size(failed).status());
    EXPECT_EQ("CHECK failed - ifstream::tellg() failed\n", log.text());
}

TEST(HexString, CaseAndSeparator)
{
    const uint8_t bytes[] = {0x0A, 0xFF, 0x00};
    EXPECT_EQ("0A:FF", bytes_to_hex_string(bytes, 2, true, ":"));
    EXPECT_EQ("0aff", bytes_to_hex_string(bytes, 2, false, ""));
    // The separator goes only between bytes, never after the last one.
    EXPECT_EQ("0a, ff, 00", bytes_to_hex_string(bytes, 3, false, ", "));
    // A length of zero gives an empty string whatever the case or separator.
    EXPECT_EQ("", bytes_to_hex_string(bytes, 0, true, ":"));
}

namespace {

std::string md5_hex(const std::string &text, size_t chunk)
{
    Md5Context ctx;
    md5_init(&ctx);
    // The text goes in as pieces of chunk bytes, the last one shorter: 26 letters with chunk 7 go
    // in as 7, 7, 7 and 5, and an empty text makes no update call.
    for (size_t pos = 0; pos < text.size(); pos += chunk) {
        md5_update(&ctx, text.data() + pos, std::min(chunk, text.size() - pos));
    }
    MD5_SUM_t digest;
    md5_final(digest, &ctx);
    return bytes_to_hex_string(digest, sizeof(digest), false, "");
}

} // namespace

TEST(Md5, Rfc1321TestSuiteInOneAndManyUpdates)
{
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto &v : vectors) {
        // A chunk of 1000 is larger than every vector here, so each text goes in with at most one
        // update.
        EXPECT_EQ(v.second, md5_hex(v.first, 1000)) << v.first;
        EXPECT_EQ(v.second, md5_hex(v.first, 1)) << v.first;
        EXPECT_EQ(v.second, md5_hex(v.first, 7)) << v.first;
    }
    // Lengths around the 56- and 64-byte padding edges, and a large input through every path.
    const std::string big(1000003, 'x');
    // Pieces of 4099 bytes cross 64-byte block boundaries at shifting offsets and end with a
    // partial piece; the single-update digest is the reference.
    EXPECT_EQ(md5_hex(big, big.size()), md5_hex(big, 4099));
    // 56 bytes, plus the padding byte and the 8-byte length, exceed one 64-byte block, so the
    // padding spills into a second block.
    EXPECT_EQ(md5_hex(std::string(56, 'a'), 56), md5_hex(std::string(56, 'a'), 3));

    Md5Context ctx;
    md5_init(&ctx);
    MD5_SUM_t digest;
    md5_final(digest, &ctx);
    Md5Context zero;
    std::memset(&zero, 0, sizeof(zero));
    // After md5_final the whole context must be zero, byte for byte.
    EXPECT_EQ(0, std::memcmp(&zero, &ctx, sizeof(ctx))); // wiped
}

TEST(Socket, NtopTextNullArgumentsAndShortBuffer)
{
    const uint8_t address[4] = {192, 168, 0, 7};
    char text[22] = {};
    EXPECT_EQ(KELZO_SUCCESS, kelzort::Socket::ntop(AF_INET, address, text, sizeof(text)));
    // 22 bytes leave room for any IPv4 text and its terminating NUL.
    EXPECT_STREQ("192.168.0.7", text);

    LogCapture log;
    EXPECT_EQ(KELZO_INVALID_ARGUMENT, kelzort::Socket::ntop(AF_INET, nullptr, text, sizeof(text)));
    EXPECT_EQ(KELZO_INVALID_ARGUMENT, kelzort::Socket::ntop(AF_INET, address, nullptr, sizeof(text)));
    char tiny[4] = {};
    // The 11 characters of the address and the NUL need 12 bytes, so a 4-byte buffer is refused
    // with a socket failure rather than an argument error.
    EXPECT_EQ(KELZO_SOCKET_FAILURE, kelzort::Socket::ntop(AF_INET, address, tiny, sizeof(tiny)));
    EXPECT_EQ(KELZO_SOCKET_FAILURE, kelzort::Socket::ntop(AF_INET, address, text, -1));
    const auto lines = log.text();
    EXPECT_NE(std::string::npos, lines.find("CHECK_ARG_NOT_NULL for src failed\n"));
    EXPECT_NE(std::string::npos, lines.find("CHECK_ARG_NOT_NULL for dst failed\n"));
    EXPECT_NE(std::string::npos, lines.find("CHECK failed - Failed inet_ntop. WSALE="));
}

TEST(CliCommon, DurationsTimeAndLineClearing)
{
    // Seconds are shown as hours, minutes and seconds, with no upper bound on hours and a leading
    // minus for negative values. For example, 3725 is 1 hour, 2 minutes and 5 seconds. INT64_MIN
    // has no positive counterpart and must still print.
    const std::vector<std::pair<int64_t, std::string>> durations = {
        {0, "00:00:00"},
        {5, "00:00:05"},
        {3725, "01:02:05"},
        {-5, "-00:00:05"},
        {360000, "100:00:00"},
        {-3599, "-00:59:59"},
        {INT64_MIN, "-2562047788015215:30:08"},
    };
    for (const auto &d : durations) {
        EXPECT_EQ(d.second, CliCommon::duration_to_string(d.first)) << d.first;
    }

    auto now = CliCommon::current_time_to_string();
    ASSERT_TRUE(now);
    // The current time is only checked for being present and not empty, since its value changes
    // from run to run.
    EXPECT_FALSE(now->empty());

    {
        test_support::CoutCapture out;
        CliCommon::clear_lines(0);
        EXPECT_EQ("", out.text());
        CliCommon::clear_lines(2);
        // Clearing one line writes cursor up one line, erase the whole line, then carriage return,
        // so two lines give that sequence twice, and zero lines print nothing.
        EXPECT_EQ("\033[F\033[2K\r\033[F\033[2K\r", out.text());
    }

    ConsoleModeGuard guard; // harmless whether or not standard output is a terminal
}
