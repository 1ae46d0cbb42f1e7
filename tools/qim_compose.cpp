// kelzort-qim-compose input.json output.qim: turns a readable model description into a model file.
#include "kelzort/model_description.hpp"
#include "support/atomic_write.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

int fail(const std::string &what)
{
    std::fprintf(stderr, "kelzort-qim-compose: %s\n", what.c_str());
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (3 != argc) {
        std::fprintf(stderr, "usage: kelzort-qim-compose input.json output.qim\n");
        return 2;
    }
    const std::string input = argv[1];
    const std::string output = argv[2];

    std::error_code ec;
    if (std::filesystem::is_directory(input, ec)) {
        return fail("cannot read '" + input + "': it is a directory");
    }
    std::ifstream in(input, std::ios::binary);
    if (!in) {
        return fail("cannot open '" + input + "': " + std::strerror(errno));
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        return fail("cannot read '" + input + "'");
    }

    std::string error;
    auto description = kelzort::model::from_json(text.str(), &error);
    if (!description) {
        return fail(input + ": " + error);
    }
    // A failed run never leaves a half-written model file.
    const auto bytes = kelzort::model::serialize(description.value());
    const auto written = kelzort::support::atomic_write(output, bytes.data(), bytes.size());
    if (!written.ok()) {
        return fail(written.describe(output));
    }
    return 0;
}
