// What the C++ tests share: a temporary folder of their own, log and output capture, and the program's way of
// parsing.
#ifndef KELZORT_TESTS_TEST_SUPPORT_HPP
#define KELZORT_TESTS_TEST_SUPPORT_HPP

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace CLI {
class App;
class Error;
class ParseError;
} // namespace CLI

int exit_with_completion(const CLI::App &app, const CLI::Error &error, std::ostream &out, std::ostream &err);

namespace test_support {

// A new folder under the system's temporary folder, removed with all it holds when the object goes.
// ctest runs every test in a process of its own, in parallel: a fixed name would be shared between them.
class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kelzort-test-XXXXXX").string();
        if (nullptr == ::mkdtemp(pattern.data())) {
            throw std::system_error(errno, std::generic_category(), "cannot create a folder like " + pattern);
        }
        m_path = pattern;
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    const std::string &path() const { return m_path; }

    // Writes `content` to `name` inside the folder; returns the file's path.
    std::string file(const std::string &name, const std::string &content = "") const
    {
        const auto full = m_path + "/" + name;
        std::ofstream(full, std::ios::binary) << content;
        return full;
    }

    // Creates the folder `name` inside this one; returns its path.
    std::string subfolder(const std::string &name) const
    {
        const auto full = m_path + "/" + name;
        std::filesystem::create_directories(full);
        return full;
    }

private:
    std::string m_path;
};

// Collects what the code logs through the default logger, message text only, for the object's life.
class LogCapture {
public:
    LogCapture() : m_previous(spdlog::default_logger())
    {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(m_stream);
        sink->set_pattern("%v");
        spdlog::set_default_logger(std::make_shared<spdlog::logger>("test", sink));
    }
    ~LogCapture() { spdlog::set_default_logger(m_previous); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    std::string text() const { return m_stream.str(); }

private:
    std::ostringstream m_stream;
    std::shared_ptr<spdlog::logger> m_previous;
};

// Collects what is written on std::cout for the object's life.
class CoutCapture {
public:
    CoutCapture() : m_previous(std::cout.rdbuf(m_stream.rdbuf())) {}
    ~CoutCapture() { std::cout.rdbuf(m_previous); }
    CoutCapture(const CoutCapture &) = delete;
    CoutCapture &operator=(const CoutCapture &) = delete;

    std::string text() const { return m_stream.str(); }

private:
    std::ostringstream m_stream;
    std::streambuf *m_previous;
};

struct ParseOutcome {
    int exit_code; // 0 when the command line was accepted
    std::string message;
    std::string out; // what exit_with_completion wrote on standard output
};

// Parses `args` the way the program's main does. A template so that only the tests that build a command
// line compile CLI11: they include it with the code they test.
template <typename App = CLI::App, typename ParseError = CLI::ParseError>
ParseOutcome parse_args(App &app, const std::vector<std::string> &args)
{
    std::vector<const char *> argv{"kelzortcli"};
    for (const auto &arg : args) {
        argv.push_back(arg.c_str());
    }
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
        return {0, "", ""};
    } catch (const ParseError &e) {
        std::ostringstream out;
        std::ostringstream err;
        const int code = exit_with_completion(app, e, out, err);
        return {code, e.what(), out.str()};
    }
}

} // namespace test_support

#endif
