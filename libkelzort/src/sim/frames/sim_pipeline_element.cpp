/*
 * Builds the pipeline elements of the simulated virtual streams. The base constructor creates
 * named sink and source ports. link joins one element's source port to another's sink, and
 * description renders those joins as text. SimPipelineElement adds statistics: create attaches
 * accumulators according to flag bits, and record is called once per frame to feed them.
 */
#include "sim/frames/sim_pipeline_element.hpp"
#include "sim/frames/sim_accumulator.hpp"

#include <sstream>

namespace kelzort {

PipelineElement::PipelineElement(const std::string &name, size_t sinks_count, size_t sources_count) : m_name(name)
{
    // Each vector is reserved to its final size first, so emplacing the ports doesn't reallocate
    // them.
    m_sinks.reserve(sinks_count);
    for (size_t i = 0; i < sinks_count; i++) {
        m_sinks.emplace_back(*this, "sink" + std::to_string(i));
    }
    m_sources.reserve(sources_count);
    for (size_t i = 0; i < sources_count; i++) {
        m_sources.emplace_back(*this, "source" + std::to_string(i));
    }
}

// E.g. an element named convert, whose sink0 is fed by queue and whose source0 is unlinked, gives
// "convert (sink0 <- queue | source0)".
std::string PipelineElement::description() const
{
    std::ostringstream text;
    text << m_name << " (";
    for (size_t i = 0; i < m_sinks.size(); i++) {
        text << ((0 == i) ? "" : ", ") << m_sinks[i].name();
        if (nullptr != m_sinks[i].prev()) {
            text << " <- " << m_sinks[i].prev()->element().name();
        }
    }
    text << " | ";
    for (size_t i = 0; i < m_sources.size(); i++) {
        text << ((0 == i) ? "" : ", ") << m_sources[i].name();
        if (nullptr != m_sources[i].next()) {
            text << " -> " << m_sources[i].next()->element().name();
        }
    }
    text << ")";
    return text.str();
}

namespace sim {

SimPipelineElement::SimPipelineElement(const std::string &name, size_t sinks_count, size_t sources_count)
    : PipelineElement(name, sinks_count, sources_count)
{}

std::shared_ptr<SimPipelineElement> SimPipelineElement::create(const std::string &name, size_t sinks_count,
                                                               size_t sources_count, uint32_t stats_flags,
                                                               bool owns_queue)
{
    // Uses new rather than make_shared because the constructor is private.
    std::shared_ptr<SimPipelineElement> element(new SimPipelineElement(name, sinks_count, sources_count));
    if (0 != (stats_flags & KELZO_PIPELINE_ELEM_STATS_MEASURE_FPS)) {
        element->m_fps_accumulator = RunningAccumulator::create("fps");
    }
    if (0 != (stats_flags & KELZO_PIPELINE_ELEM_STATS_MEASURE_LATENCY)) {
        element->m_latency_accumulator = RunningAccumulator::create("latency");
    }
    if (owns_queue && (0 != (stats_flags & KELZO_PIPELINE_ELEM_STATS_MEASURE_QUEUE_SIZE))) {
        element->m_queue_size_accumulators.push_back(RunningAccumulator::create("queue_size"));
    }
    return element;
}

void SimPipelineElement::record(Clock::time_point start, Clock::time_point end, size_t queue_size)
{
    // The first call compares against a default time point; the warm-up skip keeps that gap out of
    // the FPS figures.
    const auto previous = m_last_end;
    m_last_end = end;
    if (++m_frames <= WARMUP_FRAMES) {
        return;
    }
    if (m_fps_accumulator) {
        // E.g. frames ending 0.02 s apart add 50 FPS; equal end times add nothing rather than
        // dividing by zero.
        const double seconds = std::chrono::duration<double>(end - previous).count();
        if (seconds > 0.0) {
            m_fps_accumulator->add(1.0 / seconds);
        }
    }
    if (m_latency_accumulator) {
        m_latency_accumulator->add(std::chrono::duration<double>(end - start).count());
    }
    for (auto &accumulator : m_queue_size_accumulators) {
        accumulator->add(static_cast<double>(queue_size));
    }
}

void link(PipelineElement &from, size_t source_port, PipelineElement &to, size_t sink_port)
{
    // at() throws std::out_of_range for a port index the element lacks.
    PipelinePort::connect(from.sources().at(source_port), to.sinks().at(sink_port));
}

} // namespace sim
} // namespace kelzort
