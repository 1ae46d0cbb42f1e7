// Groups sharing one scheduled device: drives every group of a model flat out at once and prints each group's
// frames per second beside what docs/simulated-runtime.md predicts from the declared rates and the scheduler
// settings (Sharing the device), sampled every second: median and spread of the seconds, and of FPS / predicted.
//
//   kelzort-share-bench MODEL.qim [SECONDS] [GROUP=THRESHOLD,TIMEOUT_MS,PRIORITY ...]
//
// Every group of the model is configured on one round-robin virtual device; each network gets a writer and a
// reader thread per stream. A group's figure is its first output's frames in each second.
#include "bench_args.hpp"
#include "kelzort/kelzort.hpp"
#include "spread.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace kelzort;

namespace {
struct Settings {
    uint32_t threshold = 0;
    uint32_t timeout_ms = 0;
    uint8_t priority = 0;
};

bool parse_setting(const std::string &text, std::string &group, Settings &settings)
{
    const auto equals = text.find('=');
    if (equals == std::string::npos) {
        return false;
    }
    group = text.substr(0, equals);
    unsigned long values[3] = {0, 0, 0};
    const char *cursor = text.c_str() + equals + 1;
    for (int i = 0; i < 3; i++) {
        char *end = nullptr;
        values[i] = std::strtoul(cursor, &end, 10);
        if (end == cursor) {
            return false;
        }
        cursor = ('\0' == *end) ? end : end + 1;
    }
    settings = {static_cast<uint32_t>(values[0]), static_cast<uint32_t>(values[1]), static_cast<uint8_t>(values[2])};
    return true;
}

// Frames per second of every group driven flat out, with equal priorities: each network of group g runs
// floor(L(g) / P(g)) frames in every round of sum L(h), L(g) = max(max(1, threshold) * P(g), timeout).
// Groups below the highest priority get nothing; groups without a rate are not scheduled (no prediction: -1).
std::vector<double> predict(const std::vector<double> &rates, const std::vector<Settings> &settings)
{
    uint8_t top = 0;
    for (const auto &s : settings) {
        top = std::max(top, s.priority);
    }
    double round = 0;
    std::vector<double> turn(rates.size()), frames(rates.size());
    for (size_t g = 0; g < rates.size(); g++) {
        if (rates[g] <= 0) {
            continue; // takes no device time
        }
        const double period = 1.0 / rates[g];
        turn[g] = std::max(std::max<uint32_t>(1, settings[g].threshold) * period, settings[g].timeout_ms / 1000.0);
        frames[g] = std::floor(turn[g] / period + 1e-9);
        if (settings[g].priority == top) {
            round += turn[g];
        }
    }
    std::vector<double> fps(rates.size(), 0.0);
    for (size_t g = 0; g < rates.size(); g++) {
        if (rates[g] <= 0) {
            fps[g] = -1; // as fast as the host allows
        } else if (settings[g].priority == top) {
            fps[g] = frames[g] / round;
        }
    }
    return fps;
}
} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: kelzort-share-bench MODEL.qim [SECONDS] [GROUP=THRESHOLD,TIMEOUT_MS,PRIORITY ...]\n");
        return 2;
    }
    long seconds = 5;
    int first_setting = 2;
    if ((argc > 2) && bench::parse_seconds(argv[2], seconds)) {
        first_setting = 3;
    }
    std::map<std::string, Settings> requested;
    for (int i = first_setting; i < argc; i++) {
        std::string group;
        Settings settings;
        if (!parse_setting(argv[i], group, settings)) {
            std::fprintf(stderr, "bad setting '%s'\n", argv[i]);
            return 2;
        }
        requested[group] = settings;
    }

    auto qim = Qim::create(argv[1]);
    if (!qim) {
        return qim.status();
    }
    auto vdevice = VDevice::create();
    if (!vdevice) {
        return vdevice.status();
    }
    auto groups = (*vdevice)->configure(*qim);
    if (!groups) {
        return groups.status();
    }
    std::vector<double> rates;
    std::vector<Settings> settings;
    for (auto &group : *groups) {
        const auto found = requested.find(group->get_name());
        const Settings s = (found == requested.end()) ? Settings{} : found->second;
        settings.push_back(s);
        rates.push_back(qim->get_bottleneck_fps(group->get_name()).value());
        if ((KELZO_SUCCESS != group->set_scheduler_threshold(s.threshold)) ||
            (KELZO_SUCCESS != group->set_scheduler_timeout(std::chrono::milliseconds(s.timeout_ms))) ||
            (KELZO_SUCCESS != group->set_scheduler_priority(s.priority))) {
            std::fprintf(stderr, "cannot set the scheduler of %s\n", group->get_name().c_str());
            return 6;
        }
    }

    std::vector<std::thread> threads;
    std::vector<std::unique_ptr<std::atomic<uint64_t>>> frames;
    for (auto &group : *groups) {
        frames.push_back(std::make_unique<std::atomic<uint64_t>>(0));
        auto *count = frames.back().get();
        auto outputs = group->get_output_streams();
        for (InputStream &stream : group->get_input_streams()) {
            threads.emplace_back([&stream]() {
                std::vector<uint8_t> frame(stream.get_frame_size(), 0xAB);
                while (KELZO_SUCCESS == stream.write(MemoryView(frame.data(), frame.size()))) {
                }
            });
        }
        for (size_t o = 0; o < outputs.size(); o++) {
            OutputStream &stream = outputs[o];
            threads.emplace_back([&stream, count, o]() {
                std::vector<uint8_t> frame(stream.get_frame_size());
                while (KELZO_SUCCESS == stream.read(MemoryView(frame.data(), frame.size()))) {
                    if (0 == o) {
                        (*count)++;
                    }
                }
            });
        }
    }
    // Counts every group's frames at each second: one sample of every group per second.
    std::vector<std::vector<double>> samples(groups->size());
    std::vector<uint64_t> before(groups->size(), 0);
    auto mark = std::chrono::steady_clock::now();
    for (long second = 0; second < seconds; second++) {
        std::this_thread::sleep_until(mark + std::chrono::seconds(1));
        const auto now = std::chrono::steady_clock::now();
        const double elapsed = std::chrono::duration<double>(now - mark).count();
        mark = now;
        for (size_t g = 0; g < groups->size(); g++) {
            const uint64_t count = frames[g]->load();
            samples[g].push_back(static_cast<double>(count - before[g]) / elapsed);
            before[g] = count;
        }
    }
    for (auto &group : *groups) {
        group->shutdown();
    }
    for (auto &thread : threads) {
        thread.join();
    }
    const auto predicted = predict(rates, settings);
    std::vector<double> device_time(static_cast<size_t>(seconds), 0.0);
    for (size_t g = 0; g < groups->size(); g++) {
        std::printf("group %s: rate %.2f, threshold %u, timeout %u ms, priority %u\n", (*groups)[g]->get_name().c_str(),
                    rates[g], settings[g].threshold, settings[g].timeout_ms, settings[g].priority);
        std::printf("  FPS per second: %s\n", bench::spread(samples[g], 2).c_str());
        if (predicted[g] < 0) {
            std::printf("  predicted: none (no rate: not scheduled, the host sets its speed)\n");
            continue;
        }
        for (size_t s = 0; s < samples[g].size(); s++) {
            device_time[s] += samples[g][s] / rates[g];
        }
        if (0 == predicted[g]) {
            std::printf("  predicted 0 (below the top priority)\n");
            continue;
        }
        std::vector<double> ratios;
        for (const double fps : samples[g]) {
            ratios.push_back(fps / predicted[g]);
        }
        std::printf("  FPS / predicted %.2f: %s\n", predicted[g], bench::spread(ratios).c_str());
    }
    std::printf("share of the device's time used per second (1 when the scheduled groups keep it busy): %s\n",
                bench::spread(device_time).c_str());
    return 0;
}
