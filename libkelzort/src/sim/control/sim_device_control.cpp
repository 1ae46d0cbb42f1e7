// Control operations of the simulated firmware: reset, watchdogs, protections, sleep, logger and cache.
#include "sim/control/sim_device.hpp"
#include "sim/control/sim_operation.hpp"

namespace kelzort {
namespace sim {
namespace {

// Only CPU 0 and CPU 1 count as valid CPUs.
bool is_cpu(kelzo_cpu_id_t cpu_id) { return (KELZO_CPU_ID_0 == cpu_id) || (KELZO_CPU_ID_1 == cpu_id); }

// Enumeration values arrive from callers unchecked; anything outside gives 2.
template <typename Enum>
bool in_range(Enum value, Enum last)
{
    // Both values are compared as uint32_t and the last value is inclusive. A value converted from
    // a negative number becomes a large unsigned one and fails the test.
    return static_cast<uint32_t>(value) <= static_cast<uint32_t>(last);
}

// Switching a CPU's watchdog on or off; the simulated CPUs never need it.
kelzo_status watchdog_switch(const DeviceDescription &device, const char *operation, kelzo_cpu_id_t cpu_id)
{
    // run_operation receives the fault target (the CPU number as text), the journal arguments, and
    // the check to run; only the CPU id is validated.
    return run_operation(device, operation, std::to_string(static_cast<uint32_t>(cpu_id)), {{"cpu_id", cpu_id}},
                         [&] { return is_cpu(cpu_id) ? KELZO_SUCCESS : KELZO_INVALID_ARGUMENT; });
}

} // namespace

kelzo_status SimDevice::reset(kelzo_reset_device_mode_t mode)
{
    return run_operation(m_description, "reset", std::to_string(static_cast<uint32_t>(mode)), {{"mode", mode}}, [&] {
        // Modes up to and including KELZO_RESET_DEVICE_MODE_FORCED_SOFT are accepted.
        if (!in_range(mode, KELZO_RESET_DEVICE_MODE_FORCED_SOFT)) {
            return KELZO_INVALID_ARGUMENT;
        }
        // Resetting the neural-network core leaves the rest of the chip as it was.
        if (KELZO_RESET_DEVICE_MODE_NN_CORE != mode) {
            // Every accepted mode except NN_CORE clears memory, I2C registers and nothing else;
            // protections and cache info stay as they were.
            clear_volatile_state();
        }
        return KELZO_SUCCESS;
    });
}

kelzo_status SimDevice::test_chip_memories()
{
    // The operation is journaled with no arguments and always reports success.
    return journaled(m_description, "test_chip_memories", {}, [] { return KELZO_SUCCESS; });
}

kelzo_status SimDevice::continue_context_switch_breakpoint(uint8_t breakpoint_id)
{
    // Any breakpoint id is accepted, but the id as text serves as the fault target, so a fault can
    // hit one breakpoint.
    return run_operation(m_description, "continue_context_switch_breakpoint", std::to_string(breakpoint_id),
                         {{"breakpoint_id", breakpoint_id}}, [] { return KELZO_SUCCESS; });
}

// Enabling and disabling share the same CPU check and fault target through watchdog_switch.
kelzo_status SimDevice::wd_enable(kelzo_cpu_id_t cpu_id) { return watchdog_switch(m_description, "wd_enable", cpu_id); }

kelzo_status SimDevice::wd_disable(kelzo_cpu_id_t cpu_id)
{
    return watchdog_switch(m_description, "wd_disable", cpu_id);
}

kelzo_status SimDevice::wd_config(kelzo_cpu_id_t cpu_id, uint32_t wd_cycles, kelzo_watchdog_mode_t wd_mode)
{
    return run_operation(m_description, "wd_config", std::to_string(static_cast<uint32_t>(cpu_id)),
                         {{"cpu_id", cpu_id}, {"wd_cycles", wd_cycles}, {"wd_mode", wd_mode}}, [&] {
                             // The mode is checked up to KELZO_WATCHDOG_MODE_HW_ONLY inclusive;
                             // wd_cycles is journaled but takes any value.
                             return (is_cpu(cpu_id) && in_range(wd_mode, KELZO_WATCHDOG_MODE_HW_ONLY))
                                        ? KELZO_SUCCESS
                                        : KELZO_INVALID_ARGUMENT;
                         });
}

Expected<uint32_t> SimDevice::previous_system_state(kelzo_cpu_id_t cpu_id)
{
    // A fault can be aimed at one CPU through its number.
    return run_operation(m_description, "previous_system_state", std::to_string(static_cast<uint32_t>(cpu_id)),
                         {{"cpu_id", cpu_id}}, [&]() -> Expected<uint32_t> {
                             if (!is_cpu(cpu_id)) {
                                 return KELZO_INVALID_ARGUMENT;
                             }
                             return 0u; // the simulated CPUs never stop on a watchdog
                         });
}

kelzo_status SimDevice::set_pause_frames(bool rx_pause_frames_enable)
{
    // The operation succeeds whatever the flag and changes no state.
    return journaled(m_description, "set_pause_frames", {{"rx_pause_frames_enable", rx_pause_frames_enable}},
                     [] { return KELZO_SUCCESS; });
}

kelzo_status SimDevice::set_throttling_state(bool should_activate)
{
    // Both protections go through set_protection, which receives the flag to change by reference.
    return set_protection("set_throttling_state", m_throttling_active, should_activate);
}

Expected<bool> SimDevice::get_throttling_state() { return get_protection("get_throttling_state", m_throttling_active); }

kelzo_status SimDevice::set_overcurrent_state(bool should_activate)
{
    return set_protection("set_overcurrent_state", m_overcurrent_protection_active, should_activate);
}

Expected<bool> SimDevice::get_overcurrent_state()
{
    return get_protection("get_overcurrent_state", m_overcurrent_protection_active);
}

kelzo_status SimDevice::set_protection(const char *operation, bool &state, bool should_activate)
{
    return journaled(m_description, operation, {{"should_activate", should_activate}}, [&] {
        // The flag is written under m_state_mutex, the same lock get_health_information takes, so
        // a health report sees each flag either before or after a switch.
        std::lock_guard<std::mutex> lock(m_state_mutex);
        state = should_activate;
        return KELZO_SUCCESS;
    });
}

Expected<bool> SimDevice::get_protection(const char *operation, const bool &state)
{
    return journaled(m_description, operation, {}, [&]() -> Expected<bool> {
        std::lock_guard<std::mutex> lock(m_state_mutex);
        // The flag is copied into the result while the lock is still held.
        return state;
    });
}

kelzo_status SimDevice::set_sleep_state(kelzo_sleep_state_e sleep_state)
{
    return journaled(m_description, "set_sleep_state", {{"sleep_state", sleep_state}}, [&] {
        // Sleep states up to and including KELZO_SLEEP_STATE_AWAKE are accepted.
        return in_range(sleep_state, KELZO_SLEEP_STATE_AWAKE) ? KELZO_SUCCESS : KELZO_INVALID_ARGUMENT;
    });
}

kelzo_status SimDevice::set_fw_logger(kelzo_fw_logger_level_t level, uint32_t interface_mask)
{
    return journaled(m_description, "set_fw_logger", {{"level", level}, {"interface_mask", interface_mask}}, [&] {
        if (!in_range(level, KELZO_FW_LOGGER_LEVEL_FATAL)) {
            // A bad level gets its own status, which is distinct from the KELZO_INVALID_ARGUMENT
            // returned for a bad mask.
            return KELZO_INVALID_LOGGER_LEVEL;
        }
        const uint32_t interfaces = KELZO_FW_LOGGER_INTERFACE_PCIE | KELZO_FW_LOGGER_INTERFACE_UART;
        // The mask may hold only the PCIE and UART bits. PCIE, UART, both, or 0 pass, and any
        // other bit set is refused.
        return (0 == (interface_mask & ~interfaces)) ? KELZO_SUCCESS : KELZO_INVALID_ARGUMENT;
    });
}

kelzo_status SimDevice::init_cache_info(const kelzo_cache_info_t &cache_info)
{
    return journaled(m_description, "init_cache_info",
                     {{"cache_size", cache_info.cache_size},
                      {"current_read_offset", cache_info.current_read_offset},
                      {"write_offset_delta", cache_info.write_offset_delta}},
                     [&] {
                         // An offset equal to cache_size is accepted. The check needs only the
                         // argument, so it runs before the lock is taken; the other fields are not
                         // checked.
                         if (cache_info.current_read_offset > cache_info.cache_size) {
                             return KELZO_INVALID_ARGUMENT;
                         }
                         std::lock_guard<std::mutex> lock(m_state_mutex);
                         // The whole struct is replaced, including write_offset_delta.
                         m_cache_info = cache_info;
                         return KELZO_SUCCESS;
                     });
}

Expected<kelzo_cache_info_t> SimDevice::get_cache_info()
{
    return journaled(m_description, "get_cache_info", {}, [&]() -> Expected<kelzo_cache_info_t> {
        std::lock_guard<std::mutex> lock(m_state_mutex);
        return m_cache_info;
    });
}

kelzo_status SimDevice::update_cache_read_offset(int32_t read_offset_delta)
{
    return journaled(m_description, "update_cache_read_offset", {{"read_offset_delta", read_offset_delta}}, [&] {
        std::lock_guard<std::mutex> lock(m_state_mutex);
        // The sum is widened to 64 bits so that a negative delta cannot wrap. For example, offset
        // 10 with delta -20 gives -10 and is refused, while size 100, offset 90 and delta 10 give
        // 100 and are accepted.
        const int64_t offset = static_cast<int64_t>(m_cache_info.current_read_offset) + read_offset_delta;
        // The read offset stays inside the cache.
        if ((offset < 0) || (offset > static_cast<int64_t>(m_cache_info.cache_size))) {
            return KELZO_INVALID_ARGUMENT;
        }
        // The offset is stored only after the check passes, so a refused delta leaves it
        // unchanged.
        m_cache_info.current_read_offset = static_cast<uint32_t>(offset);
        return KELZO_SUCCESS;
    });
}

} // namespace sim
} // namespace kelzort
