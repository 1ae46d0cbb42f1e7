/*
 * Measures end-to-end latency by pairing timestamps frame by frame. TimestampRing is a fixed
 * power-of-two ring that numbers each push as a frame. LatencyMeter keeps one ring for starts and
 * one per output name. Every add_* call pushes a nanosecond timestamp and then runs
 * update_latency, which, under the mutex, discards frames some ring lost and adds latest end minus
 * start for each frame present in every ring. get_latency divides the running sum by the paired
 * count.
 */
#include "common/latency_meter.hpp"

#include <algorithm>

namespace kelzort {

namespace {

// A capacity of 5 gives 8, and 0 or 1 gives 2. Growth stops at 2^31 so the uint32_t cannot
// overflow.
uint32_t round_up_to_power_of_two(size_t capacity)
{
    uint32_t result = 2;
    while ((result < capacity) && (result < (1u << 31))) {
        result <<= 1;
    }
    return result;
}

int64_t to_ns(LatencyMeter::TimestampType timestamp)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(timestamp.time_since_epoch()).count();
}

} // namespace

TimestampRing::TimestampRing(size_t capacity)
    : m_head(0), m_tail(0), m_capacity(round_up_to_power_of_two(capacity)), m_mask(m_capacity - 1), m_next_frame(0),
      m_storage(m_capacity, Sample{0, 0})
{}

// Written out because std::atomic members cannot be moved, and the constructor's emplace into the
// map needs a move.
TimestampRing::TimestampRing(TimestampRing &&other)
    : m_head(other.m_head.load()), m_tail(other.m_tail.load()), m_capacity(other.m_capacity), m_mask(other.m_mask),
      m_next_frame(other.m_next_frame), m_storage(std::move(other.m_storage))
{}

void TimestampRing::push(int64_t timestamp)
{
    const uint64_t frame = m_next_frame++;
    const uint32_t head = m_head.load();
    const uint32_t next = (head + 1) & m_mask;
    if (next == m_tail.load()) {
        // Full: the samples in flight exceed the history. Storing nothing keeps the waiting ones pairable.
        return;
    }
    m_storage[head] = Sample{frame, timestamp};
    m_head.store(next);
}

void TimestampRing::pop()
{
    const uint32_t tail = m_tail.load();
    m_storage[tail] = Sample{0, 0};
    m_tail.store((tail + 1) & m_mask);
}

LatencyMeter::LatencyMeter(const std::set<std::string> &output_names, size_t history_capacity)
    : m_start_samples(history_capacity), m_latency_count(0), m_latency_sum(0)
{
    for (const auto &name : output_names) {
        m_end_samples.emplace(name, TimestampRing(history_capacity));
    }
}

void LatencyMeter::add_start_sample(TimestampType timestamp)
{
    m_start_samples.push(to_ns(timestamp));
    update_latency();
}

void LatencyMeter::add_end_sample(const std::string &output_name, TimestampType timestamp)
{
    m_end_samples.at(output_name).push(to_ns(timestamp));
    update_latency();
}

void LatencyMeter::update_latency()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Without outputs no frame can ever complete.
    if (m_end_samples.empty()) {
        return;
    }
    for (;;) {
        if (m_start_samples.empty()) {
            return;
        }
        // The newest front frame is the oldest frame every ring could still hold. For example, a
        // start front at 3 with outputs at 3 and 4 means one output lost frame 3, so the fronts at
        // 3 are popped and the loop looks again.
        uint64_t frame = m_start_samples.front().frame;
        for (const auto &ring : m_end_samples) {
            if (ring.second.empty()) {
                return;
            }
            frame = std::max(frame, ring.second.front().frame);
        }
        // An older frame lost a sample to a full ring: it can never be complete, so its other samples go.
        bool complete = true;
        auto drop_older = [frame, &complete](TimestampRing &ring) {
            if (ring.front().frame < frame) {
                ring.pop();
                complete = false;
            }
        };
        drop_older(m_start_samples);
        for (auto &ring : m_end_samples) {
            drop_older(ring.second);
        }
        if (!complete) {
            continue;
        }

        // A frame's latency runs to its last output: a start at 100 ns with ends at 150 and 180
        // adds 80 to the sum.
        int64_t latest_end = 0;
        for (const auto &ring : m_end_samples) {
            latest_end = std::max(latest_end, ring.second.front().timestamp);
        }
        m_latency_sum += latest_end - m_start_samples.front().timestamp;
        m_latency_count++;
        m_start_samples.pop();
        for (auto &ring : m_end_samples) {
            ring.second.pop();
        }
    }
}

Expected<LatencyMeter::duration> LatencyMeter::get_latency(bool clear)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (0 == m_latency_count) {
        return KELZO_NOT_AVAILABLE;
    }
    // The sum is signed; dividing it as unsigned would turn a negative mean into a huge one.
    const auto mean = duration(m_latency_sum / static_cast<int64_t>(m_latency_count));
    if (clear) {
        m_latency_sum = 0;
        m_latency_count = 0;
    }
    return mean;
}

} // namespace kelzort
