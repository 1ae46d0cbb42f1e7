// Mutation fuzzing of the model-file reader. Built with AddressSanitizer and UBSan, so an over-read or
// undefined behaviour fails the run even when the reader's answer looks right.
#include "byte_mutations.hpp"
#include "kelzort/model_description.hpp"
#include "kelzort/qim.hpp"
#include "qim_test_helpers.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

using namespace kelzort;
using namespace qim_test;

namespace {

constexpr size_t ITERATIONS_PER_EXAMPLE = 1500;

// A successful parse must describe the input exactly: the encoding has one form per description.
void check_parse(const std::vector<uint8_t> &bytes, size_t &accepted)
{
    auto description = model::parse(bytes.data(), bytes.size());
    if (description) {
        accepted++;
        EXPECT_EQ(bytes, model::serialize(description.value()));
    } else {
        EXPECT_EQ(KELZO_INVALID_QIM, description.status());
    }
}

void refix_header(std::vector<uint8_t> &bytes)
{
    if (bytes.size() < sim::QIM_HEADER_SIZE) {
        return;
    }
    const size_t body = bytes.size() - sim::QIM_HEADER_SIZE;
    put_le(bytes, 8, body, 8);
    put_le(bytes, 16, sim::crc32(bytes.data() + sim::QIM_HEADER_SIZE, body), 4);
}

std::vector<uint8_t> mutate(std::vector<uint8_t> bytes, std::mt19937 &rng)
{
    const size_t rounds = 1 + fuzz::pick(rng, 3);
    for (size_t r = 0; (r < rounds) && !bytes.empty(); r++) {
        // Mutations land in the body mostly: the header is checked before anything else.
        const size_t start =
            (bytes.size() > sim::QIM_HEADER_SIZE) && (0 != fuzz::pick(rng, 8)) ? sim::QIM_HEADER_SIZE : 0;
        fuzz::damage(bytes, start + fuzz::pick(rng, bytes.size() - start), rng);
    }
    if (0 != fuzz::pick(rng, 10)) {
        refix_header(bytes);
    }
    return bytes;
}

} // namespace

TEST(QimFuzz, SeededMutationsOfTheExamples)
{
    std::mt19937 rng(0x51AB1E);
    size_t accepted = 0;
    for (const auto &name : example_names()) {
        const auto original = read_bytes(example_path(name, ".qim"));
        ASSERT_FALSE(original.empty()) << name;
        for (size_t i = 0; i < ITERATIONS_PER_EXAMPLE; i++) {
            check_parse(mutate(original, rng), accepted);
        }
    }
    // Some mutations (a changed quantization value, a renamed stream) still make valid models.
    std::printf("accepted %zu of %zu mutated inputs\n", accepted, ITERATIONS_PER_EXAMPLE * example_names().size());
}

TEST(QimFuzz, CorpusReplays)
{
    const std::filesystem::path corpus = std::filesystem::path(KELZORT_SOURCE_DIR) / "tests/data/qim_corpus";
    size_t files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(corpus)) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        files++;
        testing::internal::CaptureStderr();
        auto qim = Qim::create(entry.path().string());
        const std::string message = testing::internal::GetCapturedStderr();
        if (0 == name.rfind("valid_", 0)) {
            EXPECT_TRUE(qim.has_value()) << message;
        } else {
            EXPECT_EQ(KELZO_INVALID_QIM, qim.status());
            EXPECT_NE(std::string::npos, message.find(name)) << message;
        }
    }
    EXPECT_GE(files, 10u);
}
