#include "kelzortcli.hpp"

#include "kelzort/kelzort.hpp"
#include "kelzort/version.h"

#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/spdlog.h>

#include <iostream>
#include <memory>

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

} // namespace

int main(int argc, char **argv)
{
    if (!runtime_version_matches()) {
        return -1;
    }
    install_logger();

    CLI::App app{"KelzoRT CLI"};
    KelzoRTCLI cli(app);
    return cli.parse_and_execute(argc, argv);
}
