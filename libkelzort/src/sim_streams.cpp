#include "sim_streams.hpp"

#include "faults.hpp"
#include "model_infos.hpp"

namespace kelzort {
namespace sim {

namespace {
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
    faults.device = &device;
    faults.write = has_rule(device, "write");
    faults.read = has_rule(device, "read");
    faults.flush = has_rule(device, "flush");
    return faults;
}

kelzo_status StreamFaults::check(bool enabled, const char *operation, const std::string &stream_name) const
{
    if (!enabled || (nullptr == device)) {
        return KELZO_SUCCESS;
    }
    return check_fault(*device, operation, stream_name);
}

SimInputStream::SimInputStream(GroupCore &core, size_t index, const std::string &network_name,
                               kelzo_stream_interface_t stream_interface, StreamFaults faults)
    : m_core(core), m_index(index), m_info(make_stream_info(core.input_description(index))),
      m_name(core.input_description(index).name), m_network_name(network_name), m_interface(stream_interface),
      m_faults(faults), m_timeout_ms(KELZO_DEFAULT_STREAM_TIMEOUT_MS)
{}

kelzo_status SimInputStream::write(const MemoryView &buffer)
{
    return write(buffer, get_timeout());
}

kelzo_status SimInputStream::write(const MemoryView &buffer, std::chrono::milliseconds timeout)
{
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

kelzo_status SimInputStream::set_timeout(std::chrono::milliseconds timeout)
{
    if (timeout.count() < 0) {
        return KELZO_INVALID_ARGUMENT;
    }
    m_timeout_ms = timeout.count();
    return KELZO_SUCCESS;
}

SimOutputStream::SimOutputStream(GroupCore &core, size_t index, const std::string &network_name,
                                 kelzo_stream_interface_t stream_interface, StreamFaults faults)
    : m_core(core), m_index(index), m_info(make_stream_info(core.output_description(index))),
      m_name(core.output_description(index).name), m_network_name(network_name), m_interface(stream_interface),
      m_faults(faults), m_timeout_ms(KELZO_DEFAULT_STREAM_TIMEOUT_MS)
{}

kelzo_status SimOutputStream::read(MemoryView buffer)
{
    return read(buffer, get_timeout());
}

kelzo_status SimOutputStream::read(MemoryView buffer, std::chrono::milliseconds timeout)
{
    const auto fault = m_faults.check(m_faults.read, "read", m_name);
    if (KELZO_SUCCESS != fault) {
        return fault;
    }
    return m_core.read(m_index, buffer.data(), buffer.size(), timeout);
}

kelzo_status SimOutputStream::set_timeout(std::chrono::milliseconds timeout)
{
    if (timeout.count() < 0) {
        return KELZO_INVALID_ARGUMENT;
    }
    m_timeout_ms = timeout.count();
    return KELZO_SUCCESS;
}

} // namespace sim
} // namespace kelzort
