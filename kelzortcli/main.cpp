#include "kelzortcli.hpp"

#include "kelzort/kelzort.hpp"
#include "kelzort/version.h"

#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <streambuf>

namespace {

constexpr uint32_t CLI_MAJOR = KELZORT_VERSION_MAJOR;
constexpr uint32_t CLI_MINOR = KELZORT_VERSION_MINOR;
constexpr uint32_t CLI_REVISION = KELZORT_VERSION_REVISION;

bool runtime_version_matches()
{
    kelzo_library_version_t version{};
    if (KELZO_SUCCESS != kelzo_get_library_version(&version)) {
        std::cerr << "Failed to get libkelzort version" << std::endl;
        return false;
    }
    if ((CLI_MAJOR != version.major) || (CLI_MINOR != version.minor) || (CLI_REVISION != version.revision)) {
        std::cerr << "libkelzort version (" << version.major << "." << version.minor << "." << version.revision
                  << ") does not match KelzoRT-CLI version (" << CLI_MAJOR << "." << CLI_MINOR << "." << CLI_REVISION
                  << ")" << std::endl;
        return false;
    }
    return true;
}

void install_logger()
{
    // Thread-safe: worker threads log through the same default logger.
    auto sink = std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>(spdlog::color_mode::automatic);
    sink->set_level(spdlog::level::info);
    sink->set_pattern("[%n] [%^%l%$] %v");
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("KelzoRT CLI", sink));
}

// Passes standard output's bytes on and keeps the cause of its first failure, which the stream itself forgets
// (a failed line end leaves only the error flag). A call that fails leaves its cause in errno for whoever sees the
// stream fail; one that succeeds leaves errno as it was.
class FirstErrorBuffer final : public std::streambuf {
public:
    explicit FirstErrorBuffer(std::streambuf *target) : m_target(target) {}

    int error() const { return m_error; }
    std::streambuf *target() const { return m_target; }

protected:
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return (0 == sync()) ? traits_type::not_eof(c) : traits_type::eof();
        }
        return passed([&] { return m_target->sputc(traits_type::to_char_type(c)); },
                      [](int_type put) { return !traits_type::eq_int_type(put, traits_type::eof()); });
    }

    std::streamsize xsputn(const char *text, std::streamsize size) override
    {
        return passed([&] { return m_target->sputn(text, size); },
                      [size](std::streamsize written) { return written == size; });
    }

    int sync() override
    {
        return passed([&] { return m_target->pubsync(); }, [](int result) { return 0 == result; });
    }

private:
    template <typename Call, typename Succeeded>
    auto passed(Call call, Succeeded succeeded) -> decltype(call())
    {
        const int saved = errno;
        errno = 0;
        const auto result = call();
        if (succeeded(result)) {
            errno = saved;
            return result;
        }
        const int cause = (0 != errno) ? errno : EIO;
        int expected = 0;
        m_error.compare_exchange_strong(expected, cause);
        errno = cause;
        return result;
    }

    std::streambuf *m_target;
    std::atomic<int> m_error{0};
};

// Output lost on the way to standard output (a full disk, a closed pipe) fails a command that otherwise succeeded.
int checked_stdout(int status, const FirstErrorBuffer &buffer)
{
    std::cout.flush();
    errno = 0;
    const bool flushed = (0 == std::fflush(stdout));
    const int flush_error = errno;
    if ((0 != status) || (flushed && std::cout.good() && !std::ferror(stdout))) {
        return status;
    }
    const int error = (0 != buffer.error()) ? buffer.error() : ((0 != flush_error) ? flush_error : EIO);
    spdlog::error("Failed writing to standard output: {}", std::strerror(error));
    return KELZO_FILE_OPERATION_FAILURE;
}

} // namespace

int main(int argc, char **argv)
{
    if (!runtime_version_matches()) {
        return -1;
    }
    install_logger();

    CLI::App app{"KelzoRT CLI"};
    KelzoRTCLI cli(app);
    FirstErrorBuffer stdout_buffer(std::cout.rdbuf());
    std::cout.rdbuf(&stdout_buffer);
    const int status = checked_stdout(cli.parse_and_execute(argc, argv), stdout_buffer);
    std::cout.rdbuf(stdout_buffer.target());
    return status;
}
