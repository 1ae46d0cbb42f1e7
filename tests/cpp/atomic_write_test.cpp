// Whole-or-nothing file writes: the one writer behind the state folder, the command outputs and the composer.
#include "common/atomic_file.hpp"
#include "sim_test_env.hpp"
#include "support/atomic_write.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

using kelzort::support::AtomicWriter;
using kelzort::support::AtomicWriteStatus;
using kelzort::support::atomic_write;

namespace {

// Fixture that gives each test a fresh temporary folder. m_dir and m_path are built from m_folder
// while the object is constructed, and members start in declaration order, so m_folder must stay
// declared above them.
class AtomicWriteTest : public ::testing::Test {
protected:
    // The tests compare this set of names with the expected one, which shows that no temporary
    // file was left beside the target.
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

// Keeps only the permission bits (07777 drops the file-type bits), and gives 0 when stat fails, so
// a missing file never matches an expected mode.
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
    // Only out.bin is left, so neither the two atomic_write calls nor the streamed commit left its
    // temporary behind.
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
    // umask returns the previous mask, so this saves the test process's mask for the last line to
    // restore.
    const mode_t saved = ::umask(022);
    // With a mask of 022 and a request of 0666 the file gets 0666 & ~022 = 0644; a mask of 077
    // gives 0600; a mask of 0 leaves 0666; and 0600 under 022 stays 0600.
    for (const Case &c : {Case{022, 0666, 0644}, Case{077, 0666, 0600}, Case{0, 0666, 0666}, Case{022, 0600, 0600}}) {
        SCOPED_TRACE(c.umask);
        ::umask(c.umask);
        ASSERT_TRUE(atomic_write(m_path, "x", 1, c.requested).ok());
        EXPECT_EQ(c.expected, mode_of(m_path));
        // AtomicFile::create is given no mode, so it is checked only in the cases that ask for
        // 0666, where it must match the mode of a plain create.
        if (0666 == c.requested) {
            auto file = kelzort::AtomicFile::create(m_path + ".stream");
            ASSERT_TRUE(file);
            ASSERT_EQ(KELZO_SUCCESS, file->commit());
            EXPECT_EQ(c.expected, mode_of(m_path + ".stream"));
        }
        // A single umask call both reads the mask and sets it again, so this checks that the
        // writes left the mask at c.umask.
        EXPECT_EQ(c.umask, ::umask(c.umask));
    }
    ::umask(saved);
}

TEST_F(AtomicWriteTest, EveryFailureLeavesTheOldFileAndNoTemporary)
{
    ASSERT_TRUE(atomic_write(m_path, "old", 3).ok());

    // The parent folder does not exist, so creating the temporary fails with ENOENT, and describe
    // names that folder rather than the target.
    const auto missing = atomic_write(m_dir + "/no/such/out.bin", "x", 1);
    EXPECT_EQ(AtomicWriteStatus::CREATE, missing.step);
    EXPECT_EQ(ENOENT, missing.error);
    EXPECT_EQ("cannot create a file in '" + m_dir + "/no/such': No such file or directory",
              missing.describe(m_dir + "/no/such/out.bin"));

    m_folder.subfolder("folder");
    // The target is a directory, so the temporary can be written but the final rename over it
    // fails at the REPLACE step.
    EXPECT_EQ(AtomicWriteStatus::REPLACE, atomic_write(m_dir + "/folder", "x", 1).step);

    { // dropped without a commit
        // The writer goes out of scope without a commit, and the check of entries at the end shows
        // that its temporary was removed.
        AtomicWriter writer(m_path);
        ASSERT_TRUE(writer.open().ok());
        ASSERT_TRUE(writer.write("half", 4).ok());
    }

    // A file-size limit makes the write fail part way, as a full disk would.
    const int step = run_in_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write past this 4-byte size limit returns an error instead of
        // ending the process, so the writer can report the WRITE step.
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
        // The commit status becomes the child's result, and 100 stands for a failed create.
        return static_cast<int>(file->commit());
    });
    EXPECT_EQ(KELZO_FILE_OPERATION_FAILURE, status);

    EXPECT_EQ("old", text_of(m_path));
    // After all of these failures the file still holds "old", and the folder holds nothing but it
    // and the subfolder.
    EXPECT_EQ((std::set<std::string>{"folder", "out.bin"}), entries());
}

// Each writer has a temporary of its own, so concurrent writers never mix their bytes.
TEST_F(AtomicWriteTest, ConcurrentWritersEachLandWhole)
{
    // There are eight texts, 'a' to 'h', each 50000 bytes long, so a file with mixed bytes would
    // equal none of them.
    std::vector<std::string> texts;
    for (char c = 'a'; c < 'i'; ++c) {
        texts.emplace_back(50000, c);
    }
    std::vector<int> failures(texts.size(), 0);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < texts.size(); ++i) {
        // Each thread writes its own text ten times. failures[i] is changed only by thread i, so
        // the counts need no lock.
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
    // The last file must equal one whole text, whichever writer renamed its temporary last.
    EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(), text));
    EXPECT_EQ(std::set<std::string>{"out.bin"}, entries());
}

} // namespace
