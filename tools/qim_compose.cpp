// kelzort-qim-compose input.json output.qim: turns a readable model description into a model file.
#include "kelzort/model_description.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

int fail(const std::string &what)
{
    std::fprintf(stderr, "kelzort-qim-compose: %s\n", what.c_str());
    return 1;
}

// Writes next to the target and renames, so a failed run never leaves a half-written model file.
bool write_atomically(const std::string &path, const std::vector<uint8_t> &bytes, std::string &error)
{
    const std::string temp = path + ".tmp." + std::to_string(::getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) {
            error = "cannot create '" + temp + "': " + std::strerror(errno);
            return false;
        }
        out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) {
            error = "cannot write '" + temp + "'";
            out.close();
            std::remove(temp.c_str());
            return false;
        }
    }
    if (0 != std::rename(temp.c_str(), path.c_str())) {
        error = "cannot rename '" + temp + "' to '" + path + "': " + std::strerror(errno);
        std::remove(temp.c_str());
        return false;
    }
    return true;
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
    if (!write_atomically(output, kelzort::model::serialize(description.value()), error)) {
        return fail(error);
    }
    return 0;
}
