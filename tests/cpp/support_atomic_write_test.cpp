// Whole-or-nothing file writes: the one writer behind the state folder, the command outputs and the composer.
#include "common/atomic_file.hpp"
#include "sim_test_env.hpp"
#include "support/atomic_write.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

using kelzort::support::atomic_write;
using kelzort::support::AtomicWriter;
using kelzort::support::AtomicWriteStatus;

namespace {

class AtomicWriteTest : public ::testing::Test {
protected:
    std::set<std::string> entries() const { return dir_entries(m_folder.path()); }

    static std::string text_of(const std::string &path)
    {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    test_support::TempFolder m_folder;
    const std::string m_dir = m_folder.path();
    const std::string m_path = m_dir + "/out.bin";
};

mode_t mode_of(const std::string &path)
{
    struct stat info {};
    return (0 == ::stat(path.c_str(), &info)) ? (info.st_mode & 07777) : 0;
}

TEST_F(AtomicWriteTest, ReplacesTheTargetWholeAndLeavesNoTemporary)
{
    ASSERT_TRUE(atomic_write(m_path, "old", 3).ok());
    ASSERT_TRUE(atomic_write(m_path, "new content", 11).ok());
    EXPECT_EQ("new content", text_of(m_path));

    auto file = kelzort::AtomicFile::create(m_path);
    ASSERT_TRUE(file);
    const std::string big(200000, 'z'); // more than the stream's buffer
    file->stream() << big;
    EXPECT_EQ("new content", text_of(m_path)); // nothing shows before the commit
    ASSERT_EQ(KELZO_SUCCESS, file->commit());
    EXPECT_EQ(big, text_of(m_path));
    EXPECT_EQ(std::set<std::string>{"out.bin"}, entries());
}

// The file gets the mode a plain create would give, and the process umask is never changed on the way.
TEST_F(AtomicWriteTest, ModeFollowsTheUmaskWhichStaysAsItWas)
{
    struct Case {
        mode_t umask;
        mode_t requested;
        mode_t expected;
    };
    const mode_t saved = ::umask(022);
    for (const Case &c : {Case{022, 0666, 0644}, Case{077, 0666, 0600}, Case{0, 0666, 0666}, Case{022, 0600, 0600}}) {
        SCOPED_TRACE(c.umask);
        ::umask(c.umask);
        // Created anew each time: a file replaced keeps its mode.
        ::unlink(m_path.c_str());
        ::unlink((m_path + ".stream").c_str());
        ASSERT_TRUE(atomic_write(m_path, "x", 1, c.requested).ok());
        EXPECT_EQ(c.expected, mode_of(m_path));
        if (0666 == c.requested) {
            auto file = kelzort::AtomicFile::create(m_path + ".stream");
            ASSERT_TRUE(file);
            ASSERT_EQ(KELZO_SUCCESS, file->commit());
            EXPECT_EQ(c.expected, mode_of(m_path + ".stream"));
        }
        EXPECT_EQ(c.umask, ::umask(c.umask));
    }
    ::umask(saved);
}

TEST_F(AtomicWriteTest, EveryFailureLeavesTheOldFileAndNoTemporary)
{
    ASSERT_TRUE(atomic_write(m_path, "old", 3).ok());

    const auto missing = atomic_write(m_dir + "/no/such/out.bin", "x", 1);
    EXPECT_EQ(AtomicWriteStatus::CREATE, missing.step);
    EXPECT_EQ(ENOENT, missing.error);
    EXPECT_EQ("cannot create a file in '" + m_dir + "/no/such': No such file or directory",
              missing.describe(m_dir + "/no/such/out.bin"));
    // Through a link, the folder that is missing is the target's, not the link's.
    ASSERT_EQ(0, ::symlink("no/such/out.bin", (m_dir + "/link.bin").c_str()));
    EXPECT_EQ("cannot create a file in '" + std::filesystem::canonical(m_dir).string() +
                  "/no/such': No such file or directory",
              atomic_write(m_dir + "/link.bin", "x", 1).describe(m_dir + "/link.bin"));
    ::unlink((m_dir + "/link.bin").c_str());

    m_folder.subfolder("folder");
    const auto folder = atomic_write(m_dir + "/folder", "x", 1);
    EXPECT_EQ(AtomicWriteStatus::OPEN, folder.step);
    EXPECT_EQ(EISDIR, folder.error);
    EXPECT_FALSE(kelzort::AtomicFile::create(m_dir + "/folder"));
    EXPECT_EQ(EISDIR, errno);

    { // dropped without a commit
        AtomicWriter writer(m_path);
        ASSERT_TRUE(writer.open().ok());
        ASSERT_TRUE(writer.write("half", 4).ok());
    }

    // A file-size limit makes the write fail part way, as a full disk would.
    const int step = run_in_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4, 4};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const std::vector<char> big(100000, 'z');
        return static_cast<int>(atomic_write(m_path, big.data(), big.size()).step);
    });
    EXPECT_EQ(AtomicWriteStatus::WRITE, step);
    const int status = run_in_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4, 4};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto file = kelzort::AtomicFile::create(m_path);
        if (!file) {
            return 100;
        }
        file->stream() << std::string(100000, 'z');
        return static_cast<int>(file->commit());
    });
    EXPECT_EQ(KELZO_FILE_OPERATION_FAILURE, status);

    EXPECT_EQ("old", text_of(m_path));
    EXPECT_EQ((std::set<std::string>{"folder", "out.bin"}), entries());
}

// A link keeps pointing where it did: the file it names is replaced, also at the end of a chain of relative
// links, and a link to nothing yet creates its file.
TEST_F(AtomicWriteTest, LinksAreWrittenThroughAndStayLinks)
{
    const auto sub = m_folder.subfolder("sub");
    ASSERT_TRUE(atomic_write(sub + "/target.bin", "old", 3).ok());
    ASSERT_EQ(0, ::symlink("sub/target.bin", (m_dir + "/first").c_str()));
    ASSERT_EQ(0, ::symlink("first", (m_dir + "/link").c_str()));
    ASSERT_EQ(0, ::symlink((m_dir + "/sub/later.bin").c_str(), (m_dir + "/dangling").c_str()));

    ASSERT_TRUE(atomic_write(m_dir + "/link", "new", 3).ok());
    auto stream = kelzort::AtomicFile::create(m_dir + "/dangling");
    ASSERT_TRUE(stream);
    stream->stream() << "created";
    ASSERT_EQ(KELZO_SUCCESS, stream->commit());

    EXPECT_EQ("new", text_of(sub + "/target.bin"));
    EXPECT_EQ("created", text_of(sub + "/later.bin"));
    for (const char *name : {"link", "first", "dangling"}) {
        struct stat info {};
        ASSERT_EQ(0, ::lstat((m_dir + "/" + name).c_str(), &info)) << name;
        EXPECT_TRUE(S_ISLNK(info.st_mode)) << name;
    }
    EXPECT_EQ((std::set<std::string>{"later.bin", "target.bin"}), dir_entries(sub));

    ASSERT_EQ(0, ::symlink("loop", (m_dir + "/loop").c_str()));
    const auto loop = atomic_write(m_dir + "/loop", "x", 1);
    EXPECT_EQ(AtomicWriteStatus::OPEN, loop.step);
    EXPECT_EQ(ELOOP, loop.error);
}

// A file replaced keeps its mode, whatever the umask, also through a link; a file of several names is written
// in place, so that every name sees the new content, and only at the commit.
TEST_F(AtomicWriteTest, ReplacedFileKeepsItsModeAndItsOtherNames)
{
    const mode_t saved = ::umask(022);
    for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0755}}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(atomic_write(m_path, "old", 3).ok());
        ASSERT_EQ(0, ::chmod(m_path.c_str(), mode));
        ASSERT_TRUE(atomic_write(m_path, "new", 3).ok());
        EXPECT_EQ(mode, mode_of(m_path));
        auto file = kelzort::AtomicFile::create(m_path);
        ASSERT_TRUE(file);
        file->stream() << "streamed";
        ASSERT_EQ(KELZO_SUCCESS, file->commit());
        EXPECT_EQ(mode, mode_of(m_path));
        EXPECT_EQ("streamed", text_of(m_path));
    }
    ::umask(saved);

    const auto other = m_dir + "/other.bin";
    ASSERT_EQ(0, ::link(m_path.c_str(), other.c_str()));
    { // dropped without a commit: both names keep the old content
        AtomicWriter writer(m_path);
        ASSERT_TRUE(writer.open().ok());
        ASSERT_TRUE(writer.write("half", 4).ok());
    }
    EXPECT_EQ("streamed", text_of(other));
    ASSERT_TRUE(atomic_write(other, "short", 5).ok());
    EXPECT_EQ("short", text_of(m_path));
    EXPECT_EQ("short", text_of(other));
    EXPECT_EQ((std::set<std::string>{"other.bin", "out.bin"}), entries());
}

// Links that the kernel makes for open files (/dev/fd/N, /dev/stdout) are written through, never resolved to a
// name: behind a pipe's there is none, behind a redirected file's the file is truncated and written where it is.
TEST_F(AtomicWriteTest, DescriptorLinksAreWrittenStraight)
{
    int ends[2];
    ASSERT_EQ(0, ::pipe(ends));
    ASSERT_TRUE(atomic_write("/dev/fd/" + std::to_string(ends[1]), "piped", 5).ok());
    char got[16] = {};
    EXPECT_EQ(5, ::read(ends[0], got, sizeof(got)));
    EXPECT_STREQ("piped", got);
    ::close(ends[0]);
    ::close(ends[1]);

    ASSERT_TRUE(atomic_write(m_path, "old content", 11).ok());
    const int fd = ::open(m_path.c_str(), O_WRONLY);
    ASSERT_LE(0, fd);
    ASSERT_TRUE(atomic_write("/proc/self/fd/" + std::to_string(fd), "new", 3).ok());
    ::close(fd);
    EXPECT_EQ("new", text_of(m_path));
    EXPECT_EQ(std::set<std::string>{"out.bin"}, entries());
}

// What two outputs are compared by: the file at the end of the links, dangling ones too.
TEST_F(AtomicWriteTest, OutputTargetFollowsLinksThatNameNothingYet)
{
    const auto sub = m_folder.subfolder("sub");
    ASSERT_EQ(0, ::symlink("sub/later.bin", (m_dir + "/dangling").c_str()));
    ASSERT_EQ(0, ::symlink("sub", (m_dir + "/folder_link").c_str()));
    const auto real_sub = kelzort::support::output_target(sub + "/later.bin");
    EXPECT_EQ(real_sub, kelzort::support::output_target(m_dir + "/dangling"));
    EXPECT_EQ(real_sub, kelzort::support::output_target(m_dir + "/folder_link/later.bin"));
    // A missing folder cannot be resolved: the path comes back as given.
    EXPECT_EQ(m_dir + "/no/such.bin", kelzort::support::output_target(m_dir + "/no/such.bin"));
}

// A device or a FIFO takes the bytes itself: it is neither replaced nor waited on without a reader.
TEST_F(AtomicWriteTest, DevicesAndFifosAreWrittenStraight)
{
    EXPECT_TRUE(atomic_write("/dev/null", "x", 1).ok());
    const auto full = atomic_write("/dev/full", "x", 1);
    EXPECT_EQ(AtomicWriteStatus::WRITE, full.step);
    EXPECT_EQ(ENOSPC, full.error);
    auto stream = kelzort::AtomicFile::create("/dev/full");
    ASSERT_TRUE(stream);
    stream->stream() << "x";
    EXPECT_EQ(KELZO_FILE_OPERATION_FAILURE, stream->commit());

    const auto fifo = m_dir + "/fifo";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    const auto alone = atomic_write(fifo, "x", 1);
    EXPECT_EQ(AtomicWriteStatus::OPEN, alone.step);
    EXPECT_EQ(ENXIO, alone.error);

    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_LE(0, reader);
    ASSERT_TRUE(atomic_write(fifo, "through", 7).ok());
    char got[16] = {};
    EXPECT_EQ(7, ::read(reader, got, sizeof(got)));
    EXPECT_STREQ("through", got);
    ::close(reader);
    struct stat info {};
    ASSERT_EQ(0, ::lstat(fifo.c_str(), &info));
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(std::set<std::string>{"fifo"}, entries());
}

// Each writer has a temporary of its own, so concurrent writers never mix their bytes.
TEST_F(AtomicWriteTest, ConcurrentWritersEachLandWhole)
{
    std::vector<std::string> texts;
    for (char c = 'a'; c < 'i'; ++c) {
        texts.emplace_back(50000, c);
    }
    std::vector<int> failures(texts.size(), 0);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < texts.size(); ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 10; ++round) {
                failures[i] += atomic_write(m_path, texts[i].data(), texts[i].size()).ok() ? 0 : 1;
            }
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(std::vector<int>(texts.size(), 0), failures);
    const auto text = text_of(m_path);
    EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(), text));
    EXPECT_EQ(std::set<std::string>{"out.bin"}, entries());
}

} // namespace
