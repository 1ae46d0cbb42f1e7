// Overall latency of a network: start samples per frame, end samples per output, paired by frame number.
#ifndef KELZORT_COMMON_LATENCY_METER_HPP
#define KELZORT_COMMON_LATENCY_METER_HPP

#include "kelzort/expected.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace kelzort {

// Single-producer ring of nanosecond timestamps, each with the number of its frame (the count of pushes before
// it); holds at most capacity - 1 samples.
class TimestampRing final {
public:
    struct Sample {
        uint64_t frame;
        int64_t timestamp;
    };

    // The capacity is rounded up to a power of two (at least 2).
    explicit TimestampRing(size_t capacity);
    TimestampRing(TimestampRing &&other);

    // Producer side, lock-free. A push into a full ring drops the new sample, but its frame number is still used.
    void push(int64_t timestamp);
    bool empty() const { return m_head.load() == m_tail.load(); }
    const Sample &front() const { return m_storage[m_tail.load()]; }
    void pop();

private:
    std::atomic<uint32_t> m_head;
    std::atomic<uint32_t> m_tail;
    uint32_t m_capacity;
    uint32_t m_mask;
    uint64_t m_next_frame; // producer only
    std::vector<Sample> m_storage;
};

class LatencyMeter final {
public:
    using duration = std::chrono::nanoseconds;
    using TimestampType = std::chrono::steady_clock::time_point;

    // The history bounds the frames that can wait for pairing; samples beyond it are dropped, never mispaired.
    LatencyMeter(const std::set<std::string> &output_names, size_t history_capacity);

    void add_start_sample(TimestampType timestamp);
    // Throws std::out_of_range for a name the meter was not built with.
    void add_end_sample(const std::string &output_name, TimestampType timestamp);
    // Mean latency of the paired frames; status 65 when none was paired. clear starts a new period.
    Expected<duration> get_latency(bool clear);

private:
    void update_latency();

    std::mutex m_mutex;
    TimestampRing m_start_samples;
    std::unordered_map<std::string, TimestampRing> m_end_samples;
    uint64_t m_latency_count;
    int64_t m_latency_sum;
};

} // namespace kelzort

#endif
