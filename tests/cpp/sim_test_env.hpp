// Shared set-up for tests of the simulated devices: a private folder and clean environment variables.
#ifndef KELZORT_TESTS_SIM_TEST_ENV_HPP
#define KELZORT_TESTS_SIM_TEST_ENV_HPP

#include "kelzort/device.hpp"
#include "state/faults.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

// The names in a folder, without "." and "..".
inline std::set<std::string> dir_entries(const std::string &dir)
{
    std::set<std::string> names;
    if (DIR *d = ::opendir(dir.c_str())) {
        while (const dirent *e = ::readdir(d)) {
            const std::string name = e->d_name;
            if ((name != ".") && (name != "..")) {
                names.insert(name);
            }
        }
        ::closedir(d);
    }
    return names;
}

// Runs `body` in a child process (as another process sharing the state would) and returns its exit code; -1 for
// a child that does not exit, or is still running after `limit` (it is killed then).
template <typename F>
int run_in_child(F body, std::chrono::seconds limit = std::chrono::seconds(60))
{
    const pid_t pid = ::fork();
    if (0 == pid) {
        ::_exit(body());
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (0 == ::waitpid(pid, &status, WNOHANG)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *name : {"KELZORT_SIM_DEVICES", "KELZORT_SIM_JOURNAL", "XDG_STATE_HOME"}) {
            ::unsetenv(name);
        }
        ::setenv("KELZORT_SIM_STATE_DIR", (m_dir + "/state").c_str(), 1);
        kelzort::sim::reset_fault_counters();
    }

    void TearDown() override
    {
        for (const char *name : {"KELZORT_SIM_DEVICES", "KELZORT_SIM_JOURNAL", "KELZORT_SIM_STATE_DIR"}) {
            ::unsetenv(name);
        }
    }

    // Points KELZORT_SIM_DEVICES at a new file holding `json`.
    void use_devices(const std::string &json)
    {
        ::setenv("KELZORT_SIM_DEVICES", m_folder.file("devices.json", json).c_str(), 1);
    }

    // Opens a device of the set, failing the test when it cannot.
    static std::unique_ptr<kelzort::Device> open_device(const std::string &id = "0000:01:00.0")
    {
        auto device = kelzort::Device::create(id);
        EXPECT_TRUE(device) << id << ": " << device.status();
        return device ? device.release() : nullptr;
    }

    static std::vector<std::string> read_lines(const std::string &path)
    {
        std::ifstream file(path);
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    const test_support::TempFolder m_folder;
    const std::string m_dir = m_folder.path();
};

#endif
