// Mutation fuzzing of the user-configuration image reader. Built with AddressSanitizer and UBSan, so a read
// past the image or undefined behaviour fails the run even when the answer looks right.
#include "byte_mutations.hpp"
#include "fw_config/fw_config_serializer.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

using nlohmann::ordered_json;

namespace {

constexpr size_t ITERATIONS_PER_SEED = 1500;

const std::filesystem::path CORPUS = std::filesystem::path(KELZORT_SOURCE_DIR) / "tests/data/fw_config_corpus";

std::vector<uint8_t> read_bytes(const std::filesystem::path &path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

// Converts from an allocation of exactly the image's size.
kelzort::Expected<ordered_json> convert(const std::vector<uint8_t> &image)
{
    std::unique_ptr<uint8_t[]> exact(new uint8_t[image.size()]);
    std::copy(image.begin(), image.end(), exact.get());
    return FwConfigJsonSerializer::image_to_json(exact.get(), image.size());
}

// A converted image is a configuration: it encodes again and reads back the same.
void check_convert(const std::vector<uint8_t> &image, size_t &accepted)
{
    auto json = convert(image);
    if (!json) {
        const auto status = json.status();
        EXPECT_TRUE((KELZO_INVALID_OPERATION == status) || (KELZO_INTERNAL_FAILURE == status) ||
                    (KELZO_NOT_FOUND == status))
            << status;
        return;
    }
    accepted++;
    // A zeroed name reads as "", which the writer refuses: nothing to encode again.
    const auto &system = json->contains("system") ? json->at("system") : ordered_json::object();
    if (system.contains("name") && (system.at("name") == "")) {
        return;
    }
    static std::vector<uint8_t> buffer(USER_CONFIG_MAX_SIZE);
    auto size = FwConfigJsonSerializer::json_to_image(json.value(), buffer.data(), buffer.size());
    ASSERT_TRUE(size.has_value()) << json->dump();
    auto again = convert(std::vector<uint8_t>(buffer.begin(), buffer.begin() + size.value()));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(json.value(), again.value());
}

std::vector<uint8_t> mutate(std::vector<uint8_t> bytes, std::mt19937 &rng)
{
    const size_t rounds = 1 + fuzz::pick(rng, 3);
    for (size_t r = 0; (r < rounds) && !bytes.empty(); r++) {
        fuzz::damage(bytes, fuzz::pick(rng, bytes.size()), rng);
    }
    return bytes;
}

class FwConfigFuzz : public ::testing::Test {
protected:
    // Thousands of refusals would flood the output; the lines themselves are tested elsewhere.
    void SetUp() override
    {
        spdlog::set_default_logger(
            std::make_shared<spdlog::logger>("quiet", std::make_shared<spdlog::sinks::null_sink_mt>()));
    }
};

TEST_F(FwConfigFuzz, SeededMutationsOfTheValidImages)
{
    std::mt19937 rng(0xF1C0);
    size_t accepted = 0;
    size_t seeds = 0;
    for (const auto &file : std::filesystem::directory_iterator(CORPUS)) {
        if (0 != file.path().filename().string().rfind("valid_", 0)) {
            continue;
        }
        seeds++;
        const auto original = read_bytes(file.path());
        for (size_t i = 0; i < ITERATIONS_PER_SEED; i++) {
            check_convert(mutate(original, rng), accepted);
        }
    }
    EXPECT_GE(seeds, 2u);
    std::printf("accepted %zu of %zu mutated images\n", accepted, ITERATIONS_PER_SEED * seeds);
}

TEST_F(FwConfigFuzz, CorpusReplays)
{
    size_t files = 0;
    for (const auto &file : std::filesystem::directory_iterator(CORPUS)) {
        const std::string name = file.path().filename().string();
        SCOPED_TRACE(name);
        files++;
        size_t accepted = 0;
        const auto image = read_bytes(file.path());
        check_convert(image, accepted);
        EXPECT_EQ((0 == name.rfind("valid_", 0)) ? 1u : 0u, accepted);
    }
    EXPECT_GE(files, 10u);
}

} // namespace
