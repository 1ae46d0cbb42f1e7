// Pipeline elements of the simulated virtual streams, with their statistics.
#ifndef KELZORT_SIM_PIPELINE_ELEMENT_HPP
#define KELZORT_SIM_PIPELINE_ELEMENT_HPP

#include "kelzort/pipeline.hpp"
#include "kelzort/types.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace kelzort {
namespace sim {

class SimPipelineElement final : public PipelineElement {
public:
    using Clock = std::chrono::steady_clock;
    // Statistics leave out the first frames, while caches and queues warm up.
    static constexpr uint64_t WARMUP_FRAMES = 100;

    // `stats_flags`: kelzo_pipeline_elem_stats_flags_t bits; a queue-size accumulator exists only when
    // `owns_queue`. FPS is frames per second between consecutive frames, latency the seconds an element spends
    // on one frame, queue size the frames waiting in the element's queue when a frame passes.
    static std::shared_ptr<SimPipelineElement> create(const std::string &name, size_t sinks_count, size_t sources_count,
                                                      uint32_t stats_flags, bool owns_queue);

    void record(Clock::time_point start, Clock::time_point end, size_t queue_size);
    // Whether record() uses its queue size: asking the device for it takes a lock that the other side of the
    // stream takes too.
    bool measures_queue() const { return !m_queue_size_accumulators.empty(); }

private:
    SimPipelineElement(const std::string &name, size_t sinks_count, size_t sources_count);

    uint64_t m_frames = 0;
    Clock::time_point m_last_end{};
};

// Joins source port `source_port` of `from` to sink port `sink_port` of `to`.
void link(PipelineElement &from, size_t source_port, PipelineElement &to, size_t sink_port);

} // namespace sim
} // namespace kelzort

#endif
