/*
 * Ties raw input and output streams to a group's core by stream index. Each write, flush and read
 * first checks the device's injected faults for that operation, and only then reaches the core.
 * StreamFaults::of scans the rule list once, so check_fault runs only for operations that have a
 * rule.
 */
#include "sim_streams.hpp"

#include "faults.hpp"
#include "model_infos.hpp"

namespace kelzort {
namespace sim {

namespace {
// The operation name must match exactly.
bool has_rule(const DeviceDescription &device, const std::string &operation)
{
    for (const auto &rule : device.faults) {
        if (rule.operation == operation) {
            return true;
        }
    }
    return false;
}
} // namespace

StreamFaults StreamFaults::of(const DeviceDescription &device)
{
    StreamFaults faults;
    // Only the address is kept, so the description must outlive every stream holding these faults.
    faults.device = &device;
    faults.write = has_rule(device, "write");
    faults.read = has_rule(device, "read");
    faults.flush = has_rule(device, "flush");
    return faults;
}

kelzo_status StreamFaults::check(bool enabled, const char *operation, const std::string &stream_name) const
{
    // A default-constructed StreamFaults has no device and never fails.
    if (!enabled || (nullptr == device)) {
        return KELZO_SUCCESS;
    }
    return check_fault(*device, operation, stream_name);
}

SimInputStream::SimInputStream(GroupCore &core, size_t index, const std::string &network_name,
                               kelzo_stream_interface_t stream_interface, StreamFaults faults)
    : SimStream(core, index, core.input_description(index), network_name, stream_interface, faults)
{}

// Uses the stream's own timeout, as set through set_timeout.
kelzo_status SimInputStream::write(const MemoryView &buffer)
{
    return write(buffer, get_timeout());
}

kelzo_status SimInputStream::write(const MemoryView &buffer, std::chrono::milliseconds timeout)
{
    // An injected fault returns before the core is reached, so no frame is queued or counted.
    const auto fault = m_faults.check(m_faults.write, "write", m_name);
    if (KELZO_SUCCESS != fault) {
        return fault;
    }
    return m_core.write(m_index, buffer.data(), buffer.size(), timeout);
}

kelzo_status SimInputStream::flush()
{
    return flush(get_timeout());
}

kelzo_status SimInputStream::flush(std::chrono::milliseconds timeout)
{
    const auto fault = m_faults.check(m_faults.flush, "flush", m_name);
    if (KELZO_SUCCESS != fault) {
        return fault;
    }
    return m_core.flush(m_index, timeout);
}

SimOutputStream::SimOutputStream(GroupCore &core, size_t index, const std::string &network_name,
                                 kelzo_stream_interface_t stream_interface, StreamFaults faults)
    : SimStream(core, index, core.output_description(index), network_name, stream_interface, faults)
{}

kelzo_status SimOutputStream::read(MemoryView buffer)
{
    return read(buffer, get_timeout());
}

kelzo_status SimOutputStream::read(MemoryView buffer, std::chrono::milliseconds timeout)
{
    // On a fault the caller's buffer is left untouched and no frame is taken from the queue.
    const auto fault = m_faults.check(m_faults.read, "read", m_name);
    if (KELZO_SUCCESS != fault) {
        return fault;
    }
    return m_core.read(m_index, buffer.data(), buffer.size(), timeout);
}

} // namespace sim
} // namespace kelzort
