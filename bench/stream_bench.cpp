// Drives one model's raw streams with one writer and one reader thread and prints frames per second.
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
        pump(inputs.size(), [&](size_t i) {
            return inputs[i].get().write(MemoryView(input_frames[i].data(), input_frames[i].size()));
        }, nullptr);
    });
    std::thread reader([&]() {
        pump(outputs.size(), [&](size_t o) {
            return outputs[o].get().read(MemoryView(output_frames[o].data(), output_frames[o].size()));
        }, &read_rounds);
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
    std::printf("group %s: %llu frames in %.3f s: %.2f FPS\n", group.get_name().c_str(),
                static_cast<unsigned long long>(done), elapsed, (elapsed > 0) ? done / elapsed : 0.0);
    return 0;
}
