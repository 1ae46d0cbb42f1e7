// kelzort-qim-compose input.json output.qim: turns a readable model description into a model file.
#include "kelzort/model_description.hpp"
#include "support/atomic_write.hpp"
#include "support/regular_file.hpp"

#include <cstdio>
#include <string>

namespace {

// Room for the largest model body written out as hexadecimal action lists.
constexpr uint64_t MAX_DESCRIPTION_SIZE = 4 * kelzort::model::MAX_BODY_SIZE;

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

    std::string text;
    const auto read = kelzort::support::read_regular_file(input, MAX_DESCRIPTION_SIZE, text);
    if (!read.ok()) {
        return fail(read.describe(input));
    }

    std::string error;
    auto description = kelzort::model::from_json(text, &error);
    if (!description) {
        return fail(input + ": " + error);
    }
    const auto bytes = kelzort::model::serialize_loadable(description.value(), &error);
    if (!bytes) {
        return fail(input + ": the model file would not load: " + error);
    }
    // A failed run never leaves a half-written model file.
    const auto written = kelzort::support::atomic_write(output, bytes->data(), bytes->size());
    if (!written.ok()) {
        return fail(written.describe(output));
    }
    return 0;
}
