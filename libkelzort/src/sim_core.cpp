#include "sim_core.hpp"
#include "sim_output_function.hpp"

#include <algorithm>
#include <cstring>

namespace kelzort {
namespace sim {

namespace {
constexpr size_t MAX_SPARE_FRAMES = GroupCore::QUEUE_CAPACITY + 2;

GroupCore::Clock::duration frame_period(double fps)
{
    if (fps <= 0.0) {
        return GroupCore::Clock::duration::zero();
    }
    return std::chrono::duration_cast<GroupCore::Clock::duration>(std::chrono::duration<double>(1.0 / fps));
}

GroupCore::Clock::time_point deadline_after(std::chrono::milliseconds timeout)
{
    const auto now = GroupCore::Clock::now();
    // Keep far-away deadlines from overflowing the clock.
    if (timeout > std::chrono::hours(24 * 365)) {
        return GroupCore::Clock::time_point::max();
    }
    return now + timeout;
}
} // namespace

GroupCore::GroupCore(const model::NetworkGroup &group, bool scheduled)
    : m_group(group), m_scheduled(scheduled), m_latency(std::chrono::microseconds(group.hw_latency_us)),
      m_period(frame_period(group.frame_rate_fps)), m_active(false)
{
    m_networks.resize(group.networks.size());
    for (size_t n = 0; n < group.networks.size(); n++) {
        const auto &network = group.networks[n];
        for (const auto &stream : network.inputs) {
            m_networks[n].inputs.push_back(m_inputs.size());
            m_inputs.push_back(StreamQueue{&stream, n, {}, {}});
        }
        for (const auto &stream : network.outputs) {
            m_networks[n].outputs.push_back(m_outputs.size());
            m_outputs.push_back(StreamQueue{&stream, n, {}, {}});
        }
    }
    for (size_t n = 0; n < m_networks.size(); n++) {
        m_networks[n].thread = std::thread([this, n]() { run_network(n); });
    }
}

GroupCore::~GroupCore()
{
    shutdown();
    for (auto &network : m_networks) {
        if (network.thread.joinable()) {
            network.thread.join();
        }
    }
}

kelzo_status GroupCore::gate() const
{
    if (m_shut_down) {
        return KELZO_STREAM_ABORT;
    }
    if (!m_scheduled && !m_active) {
        return KELZO_NETWORK_GROUP_NOT_ACTIVATED;
    }
    return KELZO_SUCCESS;
}

std::vector<uint8_t> GroupCore::take_spare(StreamQueue &queue, size_t size)
{
    std::vector<uint8_t> buffer;
    if (!queue.spare.empty()) {
        buffer = std::move(queue.spare.back());
        queue.spare.pop_back();
    }
    buffer.resize(size);
    return buffer;
}

kelzo_status GroupCore::write(size_t input, const uint8_t *data, size_t size, std::chrono::milliseconds timeout)
{
    auto &queue = m_inputs.at(input);
    if ((size != queue.description->frame_size) || (nullptr == data)) {
        return KELZO_INVALID_ARGUMENT;
    }
    const auto deadline = deadline_after(timeout);
    std::vector<uint8_t> frame;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto status = gate();
        if (KELZO_SUCCESS != status) {
            return status;
        }
        frame = take_spare(queue, size);
    }
    std::memcpy(frame.data(), data, size);

    std::unique_lock<std::mutex> lock(m_mutex);
    const bool ready = m_changed.wait_until(lock, deadline, [&]() {
        return (KELZO_SUCCESS != gate()) || (queue.frames.size() < QUEUE_CAPACITY);
    });
    auto status = gate();
    if ((KELZO_SUCCESS == status) && !ready) {
        status = KELZO_TIMEOUT;
    }
    if (KELZO_SUCCESS != status) {
        if (queue.spare.size() < MAX_SPARE_FRAMES) {
            queue.spare.push_back(std::move(frame));
        }
        return status;
    }
    queue.frames.push_back(Frame{std::move(frame), Clock::now()});
    m_changed.notify_all();
    return KELZO_SUCCESS;
}

kelzo_status GroupCore::flush(size_t input, std::chrono::milliseconds timeout)
{
    auto &queue = m_inputs.at(input);
    const auto deadline = deadline_after(timeout);
    std::unique_lock<std::mutex> lock(m_mutex);
    const bool done = m_changed.wait_until(lock, deadline, [&]() {
        return (KELZO_SUCCESS != gate()) || queue.frames.empty();
    });
    const auto status = gate();
    if (KELZO_SUCCESS != status) {
        return status;
    }
    return done ? KELZO_SUCCESS : KELZO_TIMEOUT;
}

kelzo_status GroupCore::read(size_t output, uint8_t *data, size_t size, std::chrono::milliseconds timeout)
{
    auto &queue = m_outputs.at(output);
    if ((size != queue.description->frame_size) || (nullptr == data)) {
        return KELZO_INVALID_ARGUMENT;
    }
    const auto deadline = deadline_after(timeout);
    std::unique_lock<std::mutex> lock(m_mutex);
    while (true) {
        const auto status = gate();
        if (KELZO_SUCCESS != status) {
            return status;
        }
        const auto now = Clock::now();
        if (!queue.frames.empty() && (queue.frames.front().time <= now)) {
            break;
        }
        if (now >= deadline) {
            return KELZO_TIMEOUT;
        }
        auto wake = deadline;
        if (!queue.frames.empty()) {
            wake = std::min(wake, queue.frames.front().time);
        }
        m_changed.wait_until(lock, wake);
    }
    auto frame = std::move(queue.frames.front().data);
    queue.frames.pop_front();
    m_changed.notify_all();
    lock.unlock();

    std::memcpy(data, frame.data(), size);

    lock.lock();
    if (queue.spare.size() < MAX_SPARE_FRAMES) {
        queue.spare.push_back(std::move(frame));
    }
    return KELZO_SUCCESS;
}

size_t GroupCore::pending_input_frames(size_t input) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_inputs.at(input).frames.size();
}

size_t GroupCore::pending_output_frames(size_t output) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_outputs.at(output).frames.size();
}

void GroupCore::set_active(bool active)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_active = active;
    if (!active) {
        for (auto *queues : {&m_inputs, &m_outputs}) {
            for (auto &queue : *queues) {
                queue.frames.clear();
            }
        }
    }
    m_changed.notify_all();
}

bool GroupCore::is_active() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_scheduled || m_active;
}

kelzo_status GroupCore::wait_for_activation(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const bool active = m_changed.wait_until(lock, deadline_after(timeout), [&]() {
        return m_shut_down || m_scheduled || m_active;
    });
    if (m_shut_down) {
        return KELZO_STREAM_ABORT;
    }
    return active ? KELZO_SUCCESS : KELZO_TIMEOUT;
}

void GroupCore::shutdown()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_shut_down = true;
    m_changed.notify_all();
}

bool GroupCore::is_shut_down() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_shut_down;
}

Expected<std::chrono::nanoseconds> GroupCore::average_latency(size_t network) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto &state = m_networks.at(network);
    if (0 == state.latency_count) {
        return KELZO_NOT_AVAILABLE;
    }
    return std::chrono::nanoseconds(static_cast<int64_t>(state.latency_sum_ns / static_cast<double>(state.latency_count)));
}

bool GroupCore::can_fire(const NetworkState &network) const
{
    if (!m_scheduled && !m_active) {
        return false;
    }
    for (auto input : network.inputs) {
        if (m_inputs[input].frames.empty()) {
            return false;
        }
    }
    for (auto output : network.outputs) {
        if (m_outputs[output].frames.size() >= QUEUE_CAPACITY) {
            return false;
        }
    }
    return true;
}

void GroupCore::run_network(size_t index)
{
    auto &network = m_networks[index];
    std::vector<Frame> inputs;
    std::vector<std::vector<uint8_t>> outputs;
    while (true) {
        uint64_t frame_index = 0;
        Clock::time_point last_arrival{};
        Clock::time_point fire_time{};
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            while (true) {
                if (m_shut_down) {
                    return;
                }
                if (can_fire(network)) {
                    const auto now = Clock::now();
                    if ((m_period == Clock::duration::zero()) || (now >= network.next_fire)) {
                        fire_time = now;
                        break;
                    }
                    m_changed.wait_until(lock, network.next_fire);
                } else {
                    m_changed.wait(lock);
                }
            }
            inputs.clear();
            for (auto input : network.inputs) {
                auto &queue = m_inputs[input];
                last_arrival = std::max(last_arrival, queue.frames.front().time);
                inputs.push_back(std::move(queue.frames.front()));
                queue.frames.pop_front();
            }
            outputs.clear();
            for (auto output : network.outputs) {
                outputs.push_back(take_spare(m_outputs[output], m_outputs[output].description->frame_size));
            }
            frame_index = network.frames_done++;
            if (m_period != Clock::duration::zero()) {
                // Keep to the schedule: a late wake-up must not push every later frame back.
                const auto scheduled = network.next_fire + m_period;
                network.next_fire = (scheduled > fire_time) ? scheduled : (fire_time + m_period);
            }
            m_changed.notify_all();
        }

        uint32_t checksum = INPUT_CHECKSUM_SEED;
        for (const auto &frame : inputs) {
            checksum = input_checksum_update(checksum, frame.data.data(), frame.data.size());
        }
        for (size_t o = 0; o < outputs.size(); o++) {
            fill_output_frame(frame_index, checksum, static_cast<uint32_t>(o),
                              *m_outputs[network.outputs[o]].description, outputs[o].data());
        }
        const auto ready = fire_time + m_latency;

        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_shut_down) {
            return;
        }
        // A deactivation while the frame was computed drops it, like every frame the group held.
        if (m_scheduled || m_active) {
            for (size_t o = 0; o < outputs.size(); o++) {
                m_outputs[network.outputs[o]].frames.push_back(Frame{std::move(outputs[o]), ready});
            }
            network.latency_sum_ns += static_cast<double>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(ready - last_arrival).count());
            network.latency_count++;
        }
        for (size_t i = 0; i < inputs.size(); i++) {
            auto &queue = m_inputs[network.inputs[i]];
            if (queue.spare.size() < MAX_SPARE_FRAMES) {
                queue.spare.push_back(std::move(inputs[i].data));
            }
        }
        m_changed.notify_all();
    }
}

} // namespace sim
} // namespace kelzort
