// Drives one model's raw streams with one writer and one reader thread (the bare loop) and prints frames per
// second, the bytes written per second, and, measured in the same run, memcpy's bandwidth for one input frame.
//
//   kelzort-stream-bench MODEL.qim [SECONDS | FRAMES f]
//
// The first network group of the model is configured on the first device and activated. The writer cycles
// over the group's inputs, the reader over its outputs, so every network of the group is fed.
#include "kelzort/kelzort.hpp"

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
int usage()
{
    std::fprintf(stderr, "usage: kelzort-stream-bench MODEL.qim [SECONDS | FRAMES f]\n");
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
// Bytes per second that memcpy moves between two buffers of `size` bytes, copying for about `seconds`.
double memcpy_bandwidth(size_t size, double seconds)
{
    std::vector<uint8_t> from(size, 0x5A), to(size, 0);
    uint64_t copies = 0;
    const auto start = std::chrono::steady_clock::now();
    double elapsed = 0;
    do {
        for (int i = 0; i < 16; i++) {
            std::memcpy(to.data(), from.data(), size);
            // Keeps the copies from being folded away.
            from[copies % size] = static_cast<uint8_t>(to[(copies * 7) % size] + 1);
            copies++;
        }
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (elapsed < seconds);
    return static_cast<double>(copies) * static_cast<double>(size) / elapsed;
}
} // namespace

int main(int argc, char **argv)
{
    if ((argc < 2) || (argc > 4)) {
        return usage();
    }
    uint64_t seconds = 5;
    uint64_t frames = 0;
    if ((3 == argc) && !parse_count(argv[2], seconds)) {
        return usage();
    }
    if (4 == argc) {
        if ((std::string("f") != argv[3]) || !parse_count(argv[2], frames)) {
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

    auto inputs = group.get_input_streams();
    auto outputs = group.get_output_streams();
    std::vector<std::vector<uint8_t>> input_frames;
    for (InputStream &stream : inputs) {
        input_frames.emplace_back(stream.get_frame_size(), 0xAB);
    }
    std::vector<std::vector<uint8_t>> output_frames;
    for (OutputStream &stream : outputs) {
        output_frames.emplace_back(stream.get_frame_size());
    }

    std::atomic<uint64_t> read_rounds{0};
    std::atomic<int> failure{0};
    const auto start = std::chrono::steady_clock::now();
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
    std::thread writer([&]() {
        pump(
            inputs.size(),
            [&](size_t i) { return inputs[i].get().write(MemoryView(input_frames[i].data(), input_frames[i].size())); },
            nullptr);
    });
    std::thread reader([&]() {
        pump(
            outputs.size(),
            [&](size_t o) {
                return outputs[o].get().read(MemoryView(output_frames[o].data(), output_frames[o].size()));
            },
            &read_rounds);
    });
    if (0 == frames) {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        group.shutdown();
    }
    reader.join();
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    group.shutdown();
    writer.join();
    if (0 != failure) {
        std::fprintf(stderr, "stream failed: status %d\n", failure.load());
        return failure;
    }
    const auto done = read_rounds.load();
    size_t round_bytes = 0;
    for (const auto &frame : input_frames) {
        round_bytes += frame.size();
    }
    const double rate = (elapsed > 0) ? static_cast<double>(done) / elapsed : 0.0;
    std::printf("group %s: %llu frames in %.3f s: %.2f FPS, %.1f MB/s written\n", group.get_name().c_str(),
                static_cast<unsigned long long>(done), elapsed, rate, rate * static_cast<double>(round_bytes) / 1e6);
    std::printf("memcpy of one frame: %.1f MB/s\n", memcpy_bandwidth(input_frames.at(0).size(), 0.5) / 1e6);
    return 0;
}
