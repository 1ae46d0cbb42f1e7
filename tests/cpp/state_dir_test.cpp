/*
 * Tests the simulated runtime's per-device state folder: how its root is chosen from the
 * environment, how device ids become folder names, whole-file replacement through a temporary,
 * capped reads of state files, and the per-device lock. Each test runs in the SimTest fixture,
 * whose environment puts the state root at m_dir + "/state". run_in_child runs a lambda in another
 * process and returns its int result. That lets the tests check locking across processes and what
 * a failed or killed write leaves on disk.
 */
#include "sim_test_env.hpp"
#include "state/state_dir.hpp"
#include "support/atomic_write.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace sim = kelzort::sim;
using StateDirTest = SimTest;

namespace {

// Returns the file's bytes as text, or a "<status N>" marker when the read fails, so a failed read
// shows up as a readable mismatch in the expectation instead of dereferencing an empty result.
std::string text_of(const std::string &path)
{
    auto bytes = sim::read_whole_file(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<status " + std::to_string(bytes.status()) + ">";
}

} // namespace

TEST_F(StateDirTest, RootComesFromTheVariableThenXdgThenHome)
{
    // The fixture's variable wins first; removing it exposes the XDG_STATE_HOME fallback, and
    // removing that exposes the HOME fallback.
    EXPECT_EQ(m_dir + "/state", sim::state_root());
    ::unsetenv("KELZORT_SIM_STATE_DIR");
    ::setenv("XDG_STATE_HOME", "/xdg", 1);
    EXPECT_EQ("/xdg/kelzort-sim", sim::state_root());
    ::unsetenv("XDG_STATE_HOME");
    // HOME may be unset in some test environments, so the last fallback is only checked when it
    // exists.
    const char *home = std::getenv("HOME");
    if (nullptr != home) {
        EXPECT_EQ(std::string(home) + "/.local/state/kelzort-sim", sim::state_root());
    }
}

TEST_F(StateDirTest, DeviceIdsBecomeSafeDistinctFolderNames)
{
    // Pairs of device id and expected folder name. Bytes outside the kept set become %XX in
    // upper-case hex, and "%" itself becomes %25, so "%2F" encodes to "%252F" and cannot collide
    // with the encoding of "/". The names "." and ".." never survive as path components, and the
    // empty id maps to a lone "%".
    const std::pair<const char *, const char *> cases[] = {
        {"0000:01:00.0", "0000:01:00.0"},
        {"192.168.1.10", "192.168.1.10"},
        {"..", "%2E%2E"},
        {".", "%2E"},
        {"a/../b", "a%2F.%2E%2Fb"},
        {"%2F", "%252F"},
        {"", "%"},
        {"x y", "x%20y"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.second, sim::safe_file_name(c.first)) << c.first;
    }
    // Distinct ids must give distinct folders, so "/" is encoded rather than folded into a
    // look-alike character such as "_".
    EXPECT_NE(sim::safe_file_name("a/b"), sim::safe_file_name("a_b"));

    // The call also creates the folder, and the listing below shows that a traversal id stays a
    // single entry directly under the state root.
    auto dir = sim::device_state_dir("../escape");
    ASSERT_TRUE(dir);
    EXPECT_EQ(m_dir + "/state/%2E%2E%2Fescape", *dir);
    EXPECT_EQ(std::set<std::string>{"%2E%2E%2Fescape"}, dir_entries(m_dir + "/state"));
}

TEST_F(StateDirTest, AtomicWriteReplacesTheFileAndLeavesNoTemporary)
{
    auto dir = sim::device_state_dir("0000:01:00.0");
    ASSERT_TRUE(dir);
    const auto path = *dir + "/image.bin";
    // Before the first write, the missing file reads as KELZO_NOT_FOUND.
    EXPECT_EQ(KELZO_NOT_FOUND, sim::read_whole_file(path).status());

    ASSERT_EQ(KELZO_SUCCESS, sim::write_file_atomic(path, std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ("old", text_of(path));
    ASSERT_EQ(KELZO_SUCCESS, sim::write_file_atomic(path, "new content", 11));
    EXPECT_EQ("new content", text_of(path));
    // A null pointer with length 0 is accepted and replaces the content with an empty file.
    ASSERT_EQ(KELZO_SUCCESS, sim::write_file_atomic(path, nullptr, 0));
    EXPECT_EQ("", text_of(path));
    // Only the target name remains after three replacements, so each temporary was renamed into
    // place.
    EXPECT_EQ(std::set<std::string>{"image.bin"}, dir_entries(*dir));

    testing::internal::CaptureStderr();
    // The folder does not exist, so the write fails; its message names KELZORT_SIM_STATE_DIR so a
    // user can tell where the state root came from.
    EXPECT_NE(KELZO_SUCCESS, sim::write_file_atomic(m_dir + "/no/such/folder/x", "x", 1));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("KELZORT_SIM_STATE_DIR"));
}

TEST_F(StateDirTest, AFailedWriteKeepsTheOldContentWhole)
{
    auto dir = sim::device_state_dir("0000:01:00.0");
    ASSERT_TRUE(dir);
    const auto path = *dir + "/image.bin";
    ASSERT_EQ(KELZO_SUCCESS, sim::write_file_atomic(path, "old content", 11));

    // A file-size limit makes the write fail part way, as a full disk would.
    const int code = run_in_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, writing past the 4-byte limit makes write() fail with EFBIG
        // instead of killing the child, so write_file_atomic sees an ordinary error.
        const rlimit limit{4, 4};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const std::vector<uint8_t> big(100000, 0x5a);
        ::close(2); // the failure's message is expected
        return static_cast<int>(sim::write_file_atomic(path, big));
    });
    // The child's return value carries the status from write_file_atomic.
    EXPECT_EQ(KELZO_FILE_OPERATION_FAILURE, code);
    // The failed temporary was never renamed over the target and was removed, so the old bytes and
    // a single entry remain.
    EXPECT_EQ("old content", text_of(path));
    EXPECT_EQ(std::set<std::string>{"image.bin"}, dir_entries(*dir));
}

TEST_F(StateDirTest, TheDeviceLockExcludesEveryOtherHolder)
{
    {
        // While this holder lives, try_acquire for the same id reports KELZO_DEVICE_IN_USE rather
        // than succeeding.
        auto held = sim::DeviceLock::acquire("0000:01:00.0");
        ASSERT_TRUE(held);
        // A second descriptor in this process and another process are both shut out.
        EXPECT_EQ(KELZO_DEVICE_IN_USE, sim::DeviceLock::try_acquire("0000:01:00.0").status());
        EXPECT_EQ(KELZO_DEVICE_IN_USE,
                  run_in_child([] { return static_cast<int>(sim::DeviceLock::try_acquire("0000:01:00.0").status()); }));
        // Locks are per device.
        EXPECT_TRUE(sim::DeviceLock::try_acquire("0000:02:00.0"));

        // Moving the lock hands it over without releasing it: the id is still busy after the move.
        auto moved = std::move(*held);
        EXPECT_EQ(KELZO_DEVICE_IN_USE, sim::DeviceLock::try_acquire("0000:01:00.0").status());
    }
    // Leaving the scope destroys both the moved-to and the moved-from object, which frees the id
    // for this process and for a child.
    EXPECT_TRUE(sim::DeviceLock::try_acquire("0000:01:00.0"));
    EXPECT_EQ(0, run_in_child([] { return static_cast<int>(sim::DeviceLock::try_acquire("0000:01:00.0").status()); }));
}

TEST_F(StateDirTest, StateFilesAreReadOnlyWhenRegularAndWithinTheCap)
{
    auto dir = sim::device_state_dir("0000:01:00.0");
    ASSERT_TRUE(dir);
    const auto fifo = *dir + "/fifo.bin";
    // A named pipe, which a plain open for reading would block on until a writer appears.
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    ASSERT_EQ(KELZO_SUCCESS, sim::write_file_atomic(*dir + "/five.bin", "12345", 5));
    // Cases: a missing file, a fifo, a directory and a character device are refused, and the
    // five-byte file fails with a cap of 4 but succeeds with a cap of 5, so the cap is inclusive.
    const struct {
        std::string path;
        uint64_t max_size;
        kelzo_status status;
    } cases[] = {
        {*dir + "/missing.bin", 100, KELZO_NOT_FOUND},
        {fifo, 100, KELZO_OPEN_FILE_FAILURE}, // never waits for a writer
        {*dir, 100, KELZO_OPEN_FILE_FAILURE},
        {"/dev/zero", 100, KELZO_OPEN_FILE_FAILURE},
        {*dir + "/five.bin", 4, KELZO_FILE_OPERATION_FAILURE},
        {*dir + "/five.bin", 5, KELZO_SUCCESS},
    };
    for (const auto &c : cases) {
        // Failed reads print messages; capturing and dropping stderr keeps the test output quiet.
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.status, sim::read_whole_file(c.path, c.max_size).status()) << c.path;
        testing::internal::GetCapturedStderr();
    }
}

TEST_F(StateDirTest, TakingTheDeviceLockRemovesWhatAKilledWriteLeft)
{
    auto dir = sim::device_state_dir("0000:01:00.0");
    ASSERT_TRUE(dir);
    // A writer killed between its first bytes and its rename leaves its temporary file.
    run_in_child([&] {
        // The writer puts its bytes in a temporary. _exit ends the child without running
        // destructors, so neither the rename nor any cleanup happens; the return after it only
        // gives the lambda its int type.
        kelzort::support::AtomicWriter writer(*dir + "/context_switch.json");
        writer.open();
        writer.write("{", 1);
        ::_exit(0);
        return 0;
    });
    const auto left = dir_entries(*dir);
    ASSERT_EQ(1u, left.size());
    // The leftover name starts with a dot, the target's name and ".tmp-".
    EXPECT_EQ(0u, left.begin()->find(".context_switch.json.tmp-"));
    // Names the writer never makes stay.
    for (const char *name : {"keep.tmp-abcdefgh", ".keep.tmp-abc", ".keep.tmp-abcdefg!"}) {
        // The three names differ from the writer's pattern by a missing leading dot, a short
        // suffix and a "!" in the suffix, in that order.
        ASSERT_EQ(KELZO_SUCCESS, sim::write_file_atomic(*dir + "/" + name, "x", 1));
    }

    // Taking the lock adds ".lock" and removes only the killed writer's temporary.
    ASSERT_TRUE(sim::DeviceLock::acquire("0000:01:00.0"));
    EXPECT_EQ((std::set<std::string>{".lock", "keep.tmp-abcdefgh", ".keep.tmp-abc", ".keep.tmp-abcdefg!"}),
              dir_entries(*dir));
}
