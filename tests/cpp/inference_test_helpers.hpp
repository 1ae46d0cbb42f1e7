// Models built in-process and helpers that drive frames through them.
#ifndef KELZORT_TESTS_INFERENCE_TEST_HELPERS_HPP
#define KELZORT_TESTS_INFERENCE_TEST_HELPERS_HPP

#include "kelzort/kelzort.hpp"
#include "sim/frames/sim_output_function.hpp"
#include "sim_test_env.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace inference_test {

// The bytes of a model file made from its JSON description.
inline std::string model_bytes(const std::string &json)
{
    std::string error;
    auto description = kelzort::model::from_json(json, &error);
    EXPECT_TRUE(description.has_value()) << error;
    const auto bytes = kelzort::model::serialize(*description);
    return std::string(bytes.begin(), bytes.end());
}

inline kelzort::Qim make_qim(const std::string &json)
{
    const auto bytes = model_bytes(json);
    auto qim = kelzort::Qim::create(kelzort::MemoryView::create_const(bytes.data(), bytes.size()));
    EXPECT_TRUE(qim.has_value());
    return qim.release();
}

// A stream of `size` UINT8 NC elements.
inline std::string nc_stream(const std::string &name, uint32_t size)
{
    return "{\"name\": \"" + name + "\", \"shape\": [1, 1, " + std::to_string(size) +
           "], \"format\": {\"type\": \"UINT8\", \"order\": \"NC\"}}";
}

// A group with `networks` networks, each with `inputs` inputs and `outputs` outputs of distinct sizes.
inline std::string group_json(const std::string &group, size_t networks, size_t inputs, size_t outputs, double fps = 0,
                              uint32_t latency_us = 0)
{
    std::string text = "{\"name\": \"" + group + "\", \"frame_rate_fps\": " + std::to_string(fps) +
                       ", \"hw_latency_us\": " + std::to_string(latency_us) + ", \"networks\": [";
    for (size_t n = 0; n < networks; n++) {
        const auto net = group + "/net" + std::to_string(n);
        text += (n ? ", " : "") + std::string("{\"name\": \"") + net + "\", \"inputs\": [";
        for (size_t i = 0; i < inputs; i++) {
            text += (i ? ", " : "") + nc_stream(net + "_in" + std::to_string(i), 16 + 8 * uint32_t(i));
        }
        text += "], \"outputs\": [";
        for (size_t o = 0; o < outputs; o++) {
            text += (o ? ", " : "") + nc_stream(net + "_out" + std::to_string(o), 24 + 4 * uint32_t(o));
        }
        text += "]}";
    }
    return text + "]}";
}

inline std::string model_json(const std::vector<std::string> &groups)
{
    std::string text = "{\"network_groups\": [";
    for (size_t g = 0; g < groups.size(); g++) {
        text += (g ? ", " : "") + groups[g];
    }
    return text + "]}";
}

// Frame `index` of an input: distinct for every input and frame.
inline std::vector<uint8_t> input_frame(size_t size, uint64_t index, size_t input)
{
    std::vector<uint8_t> frame(size);
    for (size_t i = 0; i < size; i++) {
        frame[i] = static_cast<uint8_t>(index * 31 + input * 7 + i * 3);
    }
    return frame;
}

// The device stream description of a raw stream, for recomputing its frames.
inline kelzort::model::Stream stream_description(const kelzort::Qim &qim, const std::string &name)
{
    for (const auto &group : qim.network_groups()) {
        for (const auto &network : group.networks) {
            for (const auto *streams : {&network.inputs, &network.outputs}) {
                for (const auto &stream : *streams) {
                    if (stream.name == name) {
                        return stream;
                    }
                }
            }
        }
    }
    ADD_FAILURE() << "no stream " << name;
    return {};
}

// What asynchronous completions told, in the order they came, and whether any came after `after_shutdown` was set.
struct CompletionRecord {
    std::mutex mutex;
    std::vector<size_t> order;
    std::vector<kelzo_status> statuses;
    std::vector<std::thread::id> threads;
    std::atomic<bool> after_shutdown{false};
    std::atomic<int> late{0};

    void add(size_t index, kelzo_status status)
    {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(index);
        statuses.push_back(status);
        threads.push_back(std::this_thread::get_id());
        late += after_shutdown ? 1 : 0;
    }
};

} // namespace inference_test

#endif
