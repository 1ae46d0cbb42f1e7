// Firmware logger, CPU and sleep-state enumerations.
#include "value_types.hpp"

#include "kelzort/types.h"

namespace py = pybind11;

namespace kelzort {

void register_fw_logger_enums(py::module_ &m)
{
    // py::arithmetic adds bitwise and ordering operators to FwLoggerInterface members;
    // FwLoggerLevel is bound without it and gets no bitwise operators.
    py::enum_<kelzo_fw_logger_interface_t>(m, "FwLoggerInterface", py::arithmetic())
        .value("PCIE", KELZO_FW_LOGGER_INTERFACE_PCIE)
        .value("UART", KELZO_FW_LOGGER_INTERFACE_UART);

    py::enum_<kelzo_fw_logger_level_t>(m, "FwLoggerLevel")
        .value("TRACE", KELZO_FW_LOGGER_LEVEL_TRACE)
        .value("DEBUG", KELZO_FW_LOGGER_LEVEL_DEBUG)
        .value("INFO", KELZO_FW_LOGGER_LEVEL_INFO)
        .value("WARN", KELZO_FW_LOGGER_LEVEL_WARN)
        .value("ERROR", KELZO_FW_LOGGER_LEVEL_ERROR)
        .value("FATAL", KELZO_FW_LOGGER_LEVEL_FATAL);
}

void register_cpu_and_sleep_enums(py::module_ &m)
{
    py::enum_<kelzo_cpu_id_t>(m, "CpuId").value("CPU0", KELZO_CPU_ID_0).value("CPU1", KELZO_CPU_ID_1);

    // These names keep the SLEEP_STATE_ prefix, so Python spells them
    // SleepState.SLEEP_STATE_AWAKE.
    py::enum_<kelzo_sleep_state_e>(m, "SleepState")
        .value("SLEEP_STATE_SLEEPING", KELZO_SLEEP_STATE_SLEEPING)
        .value("SLEEP_STATE_AWAKE", KELZO_SLEEP_STATE_AWAKE);
}

} // namespace kelzort
