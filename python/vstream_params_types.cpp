// VStreamParams with its pickled state, and the statistics and latency flag enumerations.
#include "bind_helpers.hpp"
#include "value_types.hpp"

#include "kelzort/types.h"

namespace py = pybind11;

namespace kelzort {

void register_vstream_params(py::module_ &m)
{
    py::enum_<kelzo_vstream_stats_flags_t>(m, "VStreamStatsFlags")
        .value("NONE", KELZO_VSTREAM_STATS_NONE)
        .value("MEASURE_FPS", KELZO_VSTREAM_STATS_MEASURE_FPS)
        .value("MEASURE_LATENCY", KELZO_VSTREAM_STATS_MEASURE_LATENCY);

    py::enum_<kelzo_pipeline_elem_stats_flags_t>(m, "PipelineElemStatsFlags")
        .value("NONE", KELZO_PIPELINE_ELEM_STATS_NONE)
        .value("MEASURE_FPS", KELZO_PIPELINE_ELEM_STATS_MEASURE_FPS)
        .value("MEASURE_LATENCY", KELZO_PIPELINE_ELEM_STATS_MEASURE_LATENCY)
        .value("MEASURE_QUEUE_SIZE", KELZO_PIPELINE_ELEM_STATS_MEASURE_QUEUE_SIZE);

    using Params = kelzo_vstream_params_t;
    // The stats flags are read-only here. Only the zeroing constructor and unpickling set them.
    py::class_<Params>(m, "VStreamParams")
        .def(py::init([]() { return Params{}; }))
        .def_readwrite("user_buffer_format", &Params::user_buffer_format)
        .def_readwrite("timeout_ms", &Params::timeout_ms)
        .def_readwrite("queue_size", &Params::queue_size)
        .def_readonly("vstream_stats_flags", &Params::vstream_stats_flags)
        .def_readonly("pipeline_elements_stats_flags", &Params::pipeline_elements_stats_flags)
        .def(py::pickle(
            [](const Params &p) {
                // State order is format, timeout, queue size, then the two flag sets; the loader
                // below reads the same five positions.
                return state_tuple(p.user_buffer_format, p.timeout_ms, p.queue_size, p.vstream_stats_flags,
                                   p.pipeline_elements_stats_flags);
            },
            [](const py::tuple &state) {
                // Starts from a zeroed record. Each of the five items must cast to its field's
                // type, or unpickling raises.
                Params p{};
                p.user_buffer_format = state[0].cast<kelzo_format_t>();
                p.timeout_ms = state[1].cast<uint32_t>();
                p.queue_size = state[2].cast<uint32_t>();
                p.vstream_stats_flags = state[3].cast<kelzo_vstream_stats_flags_t>();
                p.pipeline_elements_stats_flags = state[4].cast<kelzo_pipeline_elem_stats_flags_t>();
                return p;
            }));

    py::enum_<kelzo_latency_measurement_flags_t>(m, "LatencyMeasurementFlags")
        .value("NONE", KELZO_LATENCY_NONE)
        .value("CLEAR_AFTER_GET", KELZO_LATENCY_CLEAR_AFTER_GET)
        .value("MEASURE", KELZO_LATENCY_MEASURE);
}

} // namespace kelzort
