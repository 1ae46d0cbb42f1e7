// Mutation fuzzing of the JSON files the simulated runtime reads: the device set and the rate limiter's state.
// Neither may let an exception escape or abort; a device set is accepted or refused with status 2, and the
// rate limiter replaces what is damaged and stores only limits.
#include "byte_mutations.hpp"
#include "kelzort/network_rate_limiter.hpp"
#include "sim_test_env.hpp"
#include "state/device_set.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <random>

namespace {

// Mutations per seed file; with at least two seeds, at least 3000 parses run.
constexpr size_t ITERATIONS_PER_SEED = 1500;
// Each rate-limiter round writes its file to disk.
constexpr size_t RATE_LIMIT_ITERATIONS_PER_SEED = 200;

// KELZORT_SOURCE_DIR comes from the build, so the corpus is found wherever the test runs.
const std::filesystem::path DATA = std::filesystem::path(KELZORT_SOURCE_DIR) / "tests/data";

std::vector<uint8_t> read_bytes(const std::filesystem::path &path)
{
    std::ifstream file(path, std::ios::binary);
    // A file that cannot be opened yields an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

// With valid_only, keeps only files whose names start with "valid_" (rfind at position 0 tests for
// a prefix). Mutations start from those files, since mutate parses its input as JSON.
std::vector<std::filesystem::path> corpus(const std::string &folder, bool valid_only)
{
    std::vector<std::filesystem::path> files;
    for (const auto &entry : std::filesystem::directory_iterator(DATA / folder)) {
        if (!valid_only || (0 == entry.path().filename().string().rfind("valid_", 0))) {
            files.push_back(entry.path());
        }
    }
    return files;
}

// JSON values that readers trip on: out of range, of the wrong kind, not UTF-8, deep.
const char *const ODD_VALUES[] = {"1e400",
                                  "-1e400",
                                  "18446744073709551616",
                                  "-1",
                                  "2.5",
                                  "0",
                                  "65536",
                                  "null",
                                  "true",
                                  "[]",
                                  "{}",
                                  "\"\"",
                                  "\"\\udcff\"",
                                  "\"\\u0000\"",
                                  "\"\xff\"",
                                  "\"\xc0\xaf\"",
                                  "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
                                  "{\"unknown\": 1}",
                                  "\"0000:01:00.0\"",
                                  "\"192.168.1.10\""};

// Adds a pointer to every value, the root included, depth first, so any node can be chosen for
// replacement.
void collect_pointers(const nlohmann::json &value, const nlohmann::json::json_pointer &at,
                      std::vector<nlohmann::json::json_pointer> &pointers)
{
    pointers.push_back(at);
    if (value.is_object()) {
        for (const auto &item : value.items()) {
            collect_pointers(item.value(), at / item.key(), pointers);
        }
    } else if (value.is_array()) {
        for (size_t i = 0; i < value.size(); i++) {
            collect_pointers(value[i], at / i, pointers);
        }
    }
}

// A well-formed document with one value replaced by an odd one: it reaches the checks behind the JSON parser.
std::string replace_one_value(const nlohmann::json &document, std::mt19937 &rng)
{
    std::vector<nlohmann::json::json_pointer> pointers;
    collect_pointers(document, nlohmann::json::json_pointer(), pointers);
    auto changed = document;
    const char *const MARK = "\x01mark";
    changed[pointers[fuzz::pick(rng, pointers.size())]] = MARK;
    auto text = changed.dump();
    const std::string quoted = "\"\\u0001mark\"";
    text.replace(text.find(quoted), quoted.size(), ODD_VALUES[fuzz::pick(rng, std::size(ODD_VALUES))]);
    return text;
}

// Byte damage of the text, or an odd value in place of a sound one.
std::string mutate(std::vector<uint8_t> bytes, std::mt19937 &rng)
{
    // Half the time a valid document gets one odd value; otherwise one to three rounds of byte
    // damage.
    if (0 == fuzz::pick(rng, 2)) {
        return replace_one_value(nlohmann::json::parse(bytes.begin(), bytes.end()), rng);
    }
    const size_t rounds = 1 + fuzz::pick(rng, 3);
    // Stops early if damage has emptied the buffer, since pick needs a non-zero size.
    for (size_t r = 0; (r < rounds) && !bytes.empty(); r++) {
        fuzz::damage(bytes, fuzz::pick(rng, bytes.size()), rng);
    }
    return std::string(bytes.begin(), bytes.end());
}

// Only the status matters; diagnostics printed on refusal are captured and dropped.
kelzo_status parse_quietly(const std::string &text)
{
    testing::internal::CaptureStderr();
    const auto set = kelzort::sim::parse_device_set(text, "fuzz");
    testing::internal::GetCapturedStderr();
    return set.status();
}

class RateLimitsFuzz : public SimTest {
protected:
    std::string state_file() const { return m_dir + "/state/rate_limits.json"; }

    // After any stored content, setting a limit succeeds and the file holds only limits, the new one among them.
    void check_set(const std::string &stored, uint16_t port, uint32_t rate)
    {
        // The fixture is not relied on to have made the state folder, so it is created before
        // writing.
        std::filesystem::create_directories(m_dir + "/state");
        // Writes the stored text byte for byte, invalid UTF-8 included.
        std::ofstream(state_file(), std::ios::binary | std::ios::trunc) << stored;
        ASSERT_EQ(KELZO_SUCCESS, kelzort::NetworkUdpRateCalculator::set_rate_limit("127.0.0.1", port, rate));
        const auto limits = nlohmann::json::parse(text_of(state_file()));
        ASSERT_TRUE(limits.is_object());
        // Limits are keyed by interface, then by the port as a decimal string.
        EXPECT_EQ(rate, limits.at("127.0.0.1").at(std::to_string(port)).get<uint32_t>());
        for (const auto &interface : limits.items()) {
            ASSERT_TRUE(interface.value().is_object()) << interface.key();
            for (const auto &limit : interface.value().items()) {
                // Every value that survives must be an unsigned number, so damaged entries have to
                // be dropped or replaced, not copied through.
                EXPECT_TRUE(limit.value().is_number_unsigned()) << limit.key();
            }
        }
    }

    static std::string text_of(const std::string &path)
    {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
};

} // namespace

TEST(DeviceSetFuzz, SeededMutationsAreAcceptedOrRefusedWithStatus2)
{
    // A fixed seed makes the mutation sequence repeat, so a failure reproduces from the printed
    // text.
    std::mt19937 rng(0xDE5E7);
    size_t accepted = 0;
    const auto seeds = corpus("device_set_corpus", true);
    ASSERT_GE(seeds.size(), 2u);
    for (const auto &seed : seeds) {
        const auto original = read_bytes(seed);
        for (size_t i = 0; i < ITERATIONS_PER_SEED; i++) {
            const auto text = mutate(original, rng);
            const auto status = parse_quietly(text);
            accepted += (KELZO_SUCCESS == status) ? 1 : 0;
            // The failing status and the exact input are printed so the case can be added to the
            // corpus.
            ASSERT_TRUE((KELZO_SUCCESS == status) || (KELZO_INVALID_ARGUMENT == status)) << status << "\n" << text;
        }
    }
    std::printf("accepted %zu of %zu mutated device sets\n", accepted, ITERATIONS_PER_SEED * seeds.size());
}

TEST(DeviceSetFuzz, CorpusReplays)
{
    size_t files = 0;
    for (const auto &path : corpus("device_set_corpus", false)) {
        const std::string name = path.filename().string();
        SCOPED_TRACE(name);
        files++;
        const auto bytes = read_bytes(path);
        // The file name decides the expectation: "valid_" files must parse and every other file
        // must be refused with KELZO_INVALID_ARGUMENT.
        const auto expected = (0 == name.rfind("valid_", 0)) ? KELZO_SUCCESS : KELZO_INVALID_ARGUMENT;
        EXPECT_EQ(expected, parse_quietly(std::string(bytes.begin(), bytes.end())));
    }
    EXPECT_GE(files, 10u);
}

TEST_F(RateLimitsFuzz, SeededMutationsOfTheStoredLimits)
{
    std::mt19937 rng(0x7A7E);
    const auto seeds = corpus("rate_limits_corpus", true);
    ASSERT_GE(seeds.size(), 2u);
    testing::internal::CaptureStderr();
    for (const auto &seed : seeds) {
        const auto original = read_bytes(seed);
        for (size_t i = 0; i < RATE_LIMIT_ITERATIONS_PER_SEED; i++) {
            // The port is drawn from 0 to 65535 and the rate from a full 32-bit mt19937 output.
            check_set(mutate(original, rng), static_cast<uint16_t>(fuzz::pick(rng, 65536)),
                      static_cast<uint32_t>(rng()));
            // An ASSERT in check_set only returns from the helper, so the loop checks for a fatal
            // failure itself and stops.
            if (HasFatalFailure()) {
                break;
            }
        }
    }
    testing::internal::GetCapturedStderr();
}

TEST_F(RateLimitsFuzz, CorpusReplays)
{
    size_t files = 0;
    for (const auto &path : corpus("rate_limits_corpus", false)) {
        SCOPED_TRACE(path.filename().string());
        files++;
        const auto bytes = read_bytes(path);
        check_set(std::string(bytes.begin(), bytes.end()), 9, 10);
        // The new limit must also be removable, whatever the file held before.
        EXPECT_EQ(KELZO_SUCCESS, kelzort::NetworkUdpRateCalculator::reset_rate_limit("127.0.0.1", 9));
    }
    EXPECT_GE(files, 10u);

    // The limits of a sound file are all kept.
    const auto sound = read_bytes(DATA / "rate_limits_corpus/valid_two_interfaces.json");
    std::ofstream(state_file(), std::ios::binary | std::ios::trunc) << std::string(sound.begin(), sound.end());
    ASSERT_EQ(KELZO_SUCCESS, kelzort::NetworkUdpRateCalculator::set_rate_limit("127.0.0.1", 9, 10));
    // Edge values come through unchanged: a rate of 0, port 65535 and rate 4294967295, the largest
    // 16-bit and 32-bit values, next to the new "9": 10.
    EXPECT_EQ(nlohmann::json::parse(R"({"10.0.0.1": {"1": 0}, "127.0.0.1": {"5000": 1000000, "65535": 4294967295,
                                        "9": 10}})"),
              nlohmann::json::parse(text_of(state_file())));
}
