// The host-side pipeline of a virtual stream: named elements joined through ports, with their statistics.
#ifndef KELZORT_PIPELINE_HPP
#define KELZORT_PIPELINE_HPP

#include "kelzort/accumulator.hpp"
#include "kelzort/export.h"

#include <memory>
#include <string>
#include <vector>

namespace kelzort {

class PipelineElement;

class PipelinePort final {
public:
    PipelinePort(PipelineElement &element, const std::string &name) : m_element(&element), m_name(name) {}

    const std::string &name() const { return m_name; }
    // The connected port of the next element (source ports) or of the previous one (sink ports), or null.
    PipelinePort *next() const { return m_next; }
    PipelinePort *prev() const { return m_prev; }
    PipelineElement &element() const { return *m_element; }

    // Joins a source port to the sink port of the downstream element.
    static void connect(PipelinePort &source, PipelinePort &sink)
    {
        source.m_next = &sink;
        sink.m_prev = &source;
    }

private:
    PipelineElement *m_element;
    std::string m_name;
    PipelinePort *m_next = nullptr;
    PipelinePort *m_prev = nullptr;
};

class KELZORT_API PipelineElement {
public:
    virtual ~PipelineElement() = default;
    PipelineElement(const PipelineElement &) = delete;
    PipelineElement &operator=(const PipelineElement &) = delete;

    const std::string &name() const { return m_name; }
    // Input ports, then output ports; sizes never change after creation, so port addresses stay valid.
    std::vector<PipelinePort> &sinks() { return m_sinks; }
    std::vector<PipelinePort> &sources() { return m_sources; }
    const std::vector<PipelinePort> &sinks() const { return m_sinks; }
    const std::vector<PipelinePort> &sources() const { return m_sources; }

    // Null when the statistic was not asked for in the stream's parameters.
    AccumulatorPtr get_fps_accumulator() const { return m_fps_accumulator; }
    AccumulatorPtr get_latency_accumulator() const { return m_latency_accumulator; }
    // One entry per queue the element owns; empty when it owns none or the statistic was not asked for.
    std::vector<AccumulatorPtr> get_queue_size_accumulators() const { return m_queue_size_accumulators; }

    // A multi-line description of the element (name, ports, statistics).
    std::string description() const;

protected:
    PipelineElement(const std::string &name, size_t sinks_count, size_t sources_count);

    std::string m_name;
    std::vector<PipelinePort> m_sinks;
    std::vector<PipelinePort> m_sources;
    AccumulatorPtr m_fps_accumulator;
    AccumulatorPtr m_latency_accumulator;
    std::vector<AccumulatorPtr> m_queue_size_accumulators;
};

using PipelineElementPtr = std::shared_ptr<PipelineElement>;

} // namespace kelzort

#endif
