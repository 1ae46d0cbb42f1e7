/*
 * Implements the raw simulated streams. Each write, read or flush first checks its gate (sync
 * versus async). It then checks an injected fault rule, if the device has one for that operation,
 * and only after that hands the frame to the group's core. StreamFaults::of looks up the rules and
 * the journal setting once, at stream creation, so frames on operations without rules never search
 * them. Async streams run queued transfers through the same transfer methods with no timeout.
 */
#include "sim/frames/sim_streams.hpp"

#include "model/model_infos.hpp"
#include "sim/frames/sim_output_function.hpp"
#include "state/faults.hpp"
#include "state/journal.hpp"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace kelzort {
namespace sim {

namespace {
// An asynchronous transfer waits until it is served or aborted.
constexpr auto NO_TIMEOUT = std::chrono::milliseconds::max();

// Linear search by operation name; only whether any matching rule exists matters here.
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
    // Journalling is on only when the journal variable is set to a non-empty value.
    const char *journal_path = std::getenv(JOURNAL_ENV);
    faults.journal_writes = (nullptr != journal_path) && ('\0' != journal_path[0]);
    return faults;
}

kelzo_status StreamFaults::check(bool enabled, const char *operation, const std::string &stream_name) const
{
    // A default StreamFaults has no device and passes every check.
    if (!enabled || (nullptr == device)) {
        return KELZO_SUCCESS;
    }
    return check_fault(*device, operation, stream_name);
}

SimInputStream::SimInputStream(GroupCore &core, size_t index, const std::string &network_name,
                               kelzo_stream_interface_t stream_interface, StreamFaults faults, bool async)
    : SimStream(core, index, core.input_description(index), network_name, stream_interface, faults, async)
{
    // Queued transfers call transfer directly, bypassing write's sync gate, which rejects every
    // call on an async stream.
    start_async_transfers([this](MemoryView buffer, const GroupCore::BeforeSleep *before_sleep) {
        return transfer(buffer, NO_TIMEOUT, before_sleep);
    });
}

kelzo_status SimInputStream::write(const MemoryView &buffer) { return write(buffer, get_timeout()); }

kelzo_status SimInputStream::write(const MemoryView &buffer, std::chrono::milliseconds timeout)
{
    const auto status = sync_gate();
    // An async stream gets KELZO_INVALID_OPERATION here without touching the core.
    return (KELZO_SUCCESS == status) ? transfer(buffer, timeout) : status;
}

kelzo_status SimInputStream::write_async(const MemoryView &buffer, const TransferDoneCallback &user_callback)
{
    return launch_async(buffer, user_callback);
}

kelzo_status SimInputStream::transfer(const MemoryView &buffer, std::chrono::milliseconds timeout,
                                      const GroupCore::BeforeSleep *before_sleep)
{
    const auto fault = m_faults.check(m_faults.write, "write", m_name);
    // An injected fault replaces the core write, so the frame never reaches the core.
    const auto status =
        (KELZO_SUCCESS != fault) ? fault : m_core.write(m_index, buffer.data(), buffer.size(), timeout, before_sleep);
    // Failed writes are journalled too, with their status. A null buffer is hashed as 0, and the
    // 17 bytes hold 16 hex digits plus the terminator.
    if (m_faults.journal_writes && (nullptr != m_faults.device)) {
        const uint64_t hash = (nullptr == buffer.data()) ? 0 : frame_hash(buffer.data(), buffer.size());
        char hex[17];
        std::snprintf(hex, sizeof(hex), "%016" PRIx64, hash);
        journal(m_faults.device->id, "write", {{"stream", m_name}, {"size", buffer.size()}, {"hash", hex}}, status);
    }
    return status;
}

kelzo_status SimInputStream::flush() { return flush(get_timeout()); }

kelzo_status SimInputStream::flush(std::chrono::milliseconds timeout)
{
    // The order is gate, then fault rule, then the core, so a rejected flush leaves the core
    // untouched.
    const auto gate = sync_gate();
    if (KELZO_SUCCESS != gate) {
        return gate;
    }
    const auto fault = m_faults.check(m_faults.flush, "flush", m_name);
    if (KELZO_SUCCESS != fault) {
        return fault;
    }
    return m_core.flush(m_index, timeout);
}

SimOutputStream::SimOutputStream(GroupCore &core, size_t index, const std::string &network_name,
                                 kelzo_stream_interface_t stream_interface, StreamFaults faults, bool async)
    : SimStream(core, index, core.output_description(index), network_name, stream_interface, faults, async)
{
    start_async_transfers([this](MemoryView buffer, const GroupCore::BeforeSleep *before_sleep) {
        return transfer(buffer, NO_TIMEOUT, before_sleep);
    });
}

kelzo_status SimOutputStream::read(MemoryView buffer) { return read(buffer, get_timeout()); }

kelzo_status SimOutputStream::read(MemoryView buffer, std::chrono::milliseconds timeout)
{
    const auto status = sync_gate();
    return (KELZO_SUCCESS == status) ? transfer(buffer, timeout) : status;
}

kelzo_status SimOutputStream::read_async(MemoryView buffer, const TransferDoneCallback &user_callback)
{
    return launch_async(buffer, user_callback);
}

kelzo_status SimOutputStream::transfer(MemoryView buffer, std::chrono::milliseconds timeout,
                                       const GroupCore::BeforeSleep *before_sleep)
{
    // Reads are checked against fault rules but never journalled.
    const auto fault = m_faults.check(m_faults.read, "read", m_name);
    if (KELZO_SUCCESS != fault) {
        return fault;
    }
    return m_core.read(m_index, buffer.data(), buffer.size(), timeout, before_sleep);
}

} // namespace sim
} // namespace kelzort
