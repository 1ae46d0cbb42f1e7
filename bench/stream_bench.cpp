// Drives one model's raw streams with one writer and one reader thread (the bare loop) and prints frames per
// second and the bytes written per second; or compares the loop with memcpy of one input frame, in turn.
//
//   kelzort-stream-bench MODEL.qim [SECONDS | FRAMES f]
//   kelzort-stream-bench MODEL.qim memcpy PAIRS
//
// The first network group of the model is configured on the first device and activated. The writer cycles
// over the group's inputs, the reader over its outputs, so every network of the group is fed. With `memcpy`,
// PAIRS slices of the loop (about half a second each) alternate with as long a memcpy of the first input's
// frame, so that both meet the same load and caches; the ratio is taken in each pair.
#include "kelzort/kelzort.hpp"
#include "spread.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace kelzort;

namespace {
using Clock = std::chrono::steady_clock;

int usage()
{
    std::fprintf(stderr, "usage: kelzort-stream-bench MODEL.qim [SECONDS | FRAMES f]\n"
                         "       kelzort-stream-bench MODEL.qim memcpy PAIRS\n");
    return 2;
}

bool parse_count(const char *text, uint64_t &value)
{
    char *end = nullptr;
    const auto parsed = std::strtoull(text, &end, 10);
    if ((nullptr == end) || ('\0' != *end) || (end == text) || (0 == parsed)) {
        return false;
    }
    value = parsed;
    return true;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Bytes per second that memcpy moves between two buffers of `size` bytes, copying for about `seconds`.
double memcpy_bandwidth(size_t size, double seconds)
{
    std::vector<uint8_t> from(size, 0x5A), to(size, 0);
    uint64_t copies = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    do {
        for (int i = 0; i < 16; i++) {
            std::memcpy(to.data(), from.data(), size);
            // Keeps the copies from being folded away.
            from[copies % size] = static_cast<uint8_t>(to[(copies * 7) % size] + 1);
            copies++;
        }
        elapsed = seconds_since(start);
    } while (elapsed < seconds);
    return static_cast<double>(copies) * static_cast<double>(size) / elapsed;
}

struct Slice {
    int failure = 0;
    uint64_t rounds = 0; // frames moved on every stream
    double seconds = 0;
};

// The writer and reader threads over one activated group.
class BareLoop {
public:
    explicit BareLoop(ConfiguredNetworkGroup &group)
        : m_group(group), m_inputs(group.get_input_streams()), m_outputs(group.get_output_streams())
    {
        for (InputStream &stream : m_inputs) {
            m_input_frames.emplace_back(stream.get_frame_size(), 0xAB);
        }
        for (OutputStream &stream : m_outputs) {
            m_output_frames.emplace_back(stream.get_frame_size());
        }
    }

    size_t round_bytes() const
    {
        size_t bytes = 0;
        for (const auto &frame : m_input_frames) {
            bytes += frame.size();
        }
        return bytes;
    }

    size_t first_input_size() const { return m_input_frames.at(0).size(); }

    // Moves `frames` rounds (the group stays usable), or, with 0, runs for `seconds` and shuts the group down.
    Slice move(uint64_t frames, uint64_t seconds)
    {
        std::atomic<uint64_t> read_rounds{0};
        std::atomic<int> failure{0};
        // Moves one frame per stream per round until the rounds are done or the streams abort at shutdown.
        auto pump = [&](size_t streams, auto transfer, std::atomic<uint64_t> *rounds) {
            for (uint64_t n = 0; (0 == frames) || (n < frames); n++) {
                for (size_t i = 0; i < streams; i++) {
                    const auto status = transfer(i);
                    if (KELZO_SUCCESS != status) {
                        if (KELZO_STREAM_ABORT != status) {
                            failure = status;
                        }
                        return;
                    }
                }
                if (nullptr != rounds) {
                    (*rounds)++;
                }
            }
        };
        const auto start = Clock::now();
        std::thread writer([&]() {
            pump(
                m_inputs.size(),
                [&](size_t i) {
                    return m_inputs[i].get().write(MemoryView(m_input_frames[i].data(), m_input_frames[i].size()));
                },
                nullptr);
        });
        std::thread reader([&]() {
            pump(
                m_outputs.size(),
                [&](size_t o) {
                    return m_outputs[o].get().read(MemoryView(m_output_frames[o].data(), m_output_frames[o].size()));
                },
                &read_rounds);
        });
        if (0 == frames) {
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
            m_group.shutdown();
        }
        reader.join();
        Slice slice;
        slice.seconds = seconds_since(start);
        if (0 == frames) {
            m_group.shutdown();
        }
        writer.join();
        slice.failure = failure;
        slice.rounds = read_rounds;
        return slice;
    }

private:
    ConfiguredNetworkGroup &m_group;
    std::vector<std::reference_wrapper<InputStream>> m_inputs;
    std::vector<std::reference_wrapper<OutputStream>> m_outputs;
    std::vector<std::vector<uint8_t>> m_input_frames;
    std::vector<std::vector<uint8_t>> m_output_frames;
};

int failed(const Slice &slice)
{
    std::fprintf(stderr, "stream failed: status %d\n", slice.failure);
    return slice.failure;
}

// Slices of the loop and of memcpy in turn; prints both bandwidths and the ratio of each pair.
int against_memcpy(BareLoop &loop, uint64_t pairs)
{
    constexpr double SLICE_SECONDS = 0.5;
    // A slice moves a number of frames, so that the group stays usable: find how many take about half a second.
    uint64_t frames = 4;
    Slice slice;
    while (true) {
        slice = loop.move(frames, 0);
        if (0 != slice.failure) {
            return failed(slice);
        }
        if (slice.seconds >= 0.05) {
            break;
        }
        frames *= 2;
    }
    frames = std::max<uint64_t>(1, static_cast<uint64_t>(static_cast<double>(frames) * SLICE_SECONDS / slice.seconds));
    std::vector<double> loop_rates, copy_rates, ratios;
    for (uint64_t p = 0; p < pairs; p++) {
        slice = loop.move(frames, 0);
        if (0 != slice.failure) {
            return failed(slice);
        }
        loop_rates.push_back(static_cast<double>(slice.rounds * loop.round_bytes()) / slice.seconds / 1e6);
        copy_rates.push_back(memcpy_bandwidth(loop.first_input_size(), slice.seconds) / 1e6);
        ratios.push_back(loop_rates.back() / copy_rates.back());
    }
    std::printf("bare loop, %zu-byte frames, MB/s written: %s\n", loop.first_input_size(),
                bench::spread(loop_rates, 1).c_str());
    std::printf("memcpy of one frame, MB/s: %s\n", bench::spread(copy_rates, 1).c_str());
    std::printf("bare loop / memcpy [%llu pairs of %.2f s slices in turn, ratio per pair]: %s%s\n",
                static_cast<unsigned long long>(pairs), slice.seconds, bench::spread(ratios).c_str(),
                bench::at_least(ratios, 0.25).c_str());
    return 0;
}
} // namespace

int main(int argc, char **argv)
{
    if ((argc < 2) || (argc > 4)) {
        return usage();
    }
    uint64_t seconds = 5;
    uint64_t frames = 0;
    uint64_t pairs = 0;
    if ((3 == argc) && !parse_count(argv[2], seconds)) {
        return usage();
    }
    if (4 == argc) {
        if (std::string("memcpy") == argv[2]) {
            if (!parse_count(argv[3], pairs)) {
                return usage();
            }
        } else if ((std::string("f") != argv[3]) || !parse_count(argv[2], frames)) {
            return usage();
        }
    }

    auto qim = Qim::create(argv[1]);
    if (!qim) {
        return qim.status();
    }
    auto vdevice = VDevice::create(std::vector<std::string>{});
    if (!vdevice) {
        std::fprintf(stderr, "cannot open a device: status %d\n", vdevice.status());
        return vdevice.status();
    }
    auto params = (*vdevice)->create_configure_params(*qim);
    if (!params) {
        return params.status();
    }
    NetworkGroupsParamsMap first_group;
    first_group.insert(*params->begin());
    auto groups = (*vdevice)->configure(*qim, first_group);
    if (!groups) {
        std::fprintf(stderr, "cannot configure: status %d\n", groups.status());
        return groups.status();
    }
    auto &group = *groups->at(0);
    std::unique_ptr<ActivatedNetworkGroup> activated;
    if (!group.is_scheduled()) {
        auto activation = group.activate();
        if (!activation) {
            return activation.status();
        }
        activated = activation.release();
    }

    BareLoop loop(group);
    if (0 != pairs) {
        return against_memcpy(loop, pairs);
    }
    const auto slice = loop.move(frames, seconds);
    if (0 != slice.failure) {
        return failed(slice);
    }
    const double rate = (slice.seconds > 0) ? static_cast<double>(slice.rounds) / slice.seconds : 0.0;
    std::printf("group %s: %llu frames in %.3f s: %.2f FPS, %.1f MB/s written\n", group.get_name().c_str(),
                static_cast<unsigned long long>(slice.rounds), slice.seconds, rate,
                rate * static_cast<double>(loop.round_bytes()) / 1e6);
    return 0;
}
