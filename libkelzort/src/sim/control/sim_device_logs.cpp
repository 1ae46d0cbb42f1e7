// The firmware's log queues (one per CPU, in flash) and its notifications.
#include "sim/control/sim_device.hpp"
#include "sim/control/sim_flash.hpp"
#include "sim/control/sim_notifier.hpp"
#include "sim/control/sim_operation.hpp"

#include <algorithm>
#include <cstring>

namespace kelzort {
namespace sim {
namespace {

// A queue keeps its newest bytes when the firmware writes more than this.
constexpr size_t MAX_LOG_QUEUE_SIZE = 1024 * 1024;

// Names the flash image that holds one CPU's queue, so each CPU's bytes stay in a file of their
// own; for example, cpu 1 gives "firmware_log_cpu1.bin".
std::string log_queue_name(uint32_t cpu) { return "firmware_log_cpu" + std::to_string(cpu) + ".bin"; }

} // namespace

// Appends each CPU's configured boot text to the end of that CPU's queue. The first failing update
// is returned at once, and appends already made for lower CPUs stay stored.
kelzo_status SimDevice::write_boot_log()
{
    for (uint32_t cpu = 0; cpu < m_description.firmware_log.size(); ++cpu) {
        const auto &text = m_description.firmware_log[cpu];
        // A CPU with no boot text is skipped, so its image is neither created nor rewritten.
        if (text.empty()) {
            continue;
        }
        const auto status =
            flash_update(m_description.id, log_queue_name(cpu), [&](std::vector<uint8_t> &queue, bool &changed) {
                changed = true;
                queue.insert(queue.end(), text.begin(), text.end());
                // Trimming drops the oldest bytes from the front; for example, a queue of 1 MiB
                // plus 10 bytes loses its first 10 bytes.
                if (queue.size() > MAX_LOG_QUEUE_SIZE) {
                    queue.erase(queue.begin(), queue.end() - MAX_LOG_QUEUE_SIZE);
                }
                return KELZO_SUCCESS;
            });
        if (KELZO_SUCCESS != status) {
            return status;
        }
    }
    return KELZO_SUCCESS;
}

Expected<size_t> SimDevice::read_log(MemoryView &buffer, kelzo_cpu_id_t cpu_id)
{
    // Drains up to buffer.size() bytes from the front of the queue, oldest first, and removes them
    // from the stored image under the same lock hold.
    return run_operation(
        m_description, "read_log", std::to_string(static_cast<uint32_t>(cpu_id)),
        {{"size", buffer.size()}, {"cpu_id", cpu_id}}, [&]() -> Expected<size_t> {
            // Only CPU 0 and CPU 1 are accepted, and a null buffer is allowed only when its size
            // is zero.
            if (((KELZO_CPU_ID_0 != cpu_id) && (KELZO_CPU_ID_1 != cpu_id)) ||
                ((nullptr == buffer.data()) && (0 != buffer.size()))) {
                return KELZO_INVALID_ARGUMENT;
            }
            size_t taken = 0;
            const auto status =
                flash_update(m_description.id, log_queue_name(cpu_id), [&](std::vector<uint8_t> &queue, bool &changed) {
                    // With an empty queue or a zero-size buffer, taken is 0 and changed stays
                    // false, so the image is not rewritten.
                    taken = std::min(queue.size(), buffer.size());
                    if (taken > 0) {
                        std::memcpy(buffer.data(), queue.data(), taken);
                        queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(taken));
                        changed = true;
                    }
                    return KELZO_SUCCESS;
                });
            if (KELZO_SUCCESS != status) {
                return status;
            }
            const auto overcount = m_description.quirks.read_log_overcount;
            // With the overcount quirk set, a read that took data reports buffer size plus
            // overcount instead of the bytes copied: a 100-byte buffer that took 10 bytes with
            // overcount 4 reports 104. A read that took nothing reports 0 in either case.
            return ((taken > 0) && (overcount > 0)) ? buffer.size() + overcount : taken;
        });
}

kelzo_status SimDevice::set_notification_callback(const NotificationCallback &func,
                                                  kelzo_notification_id_t notification_id, void *opaque)
{
    // Registration and its errors are left to the notifier; this call only wraps it as a journaled
    // operation keyed by the notification id.
    return run_operation(m_description, "set_notification_callback",
                         std::to_string(static_cast<uint32_t>(notification_id)), {{"notification_id", notification_id}},
                         [&] { return m_notifier->set(notification_id, func, opaque); });
}

kelzo_status SimDevice::remove_notification_callback(kelzo_notification_id_t notification_id)
{
    // Removing an id that has no callback returns the notifier's result, which is KELZO_SUCCESS.
    return run_operation(m_description, "remove_notification_callback",
                         std::to_string(static_cast<uint32_t>(notification_id)), {{"notification_id", notification_id}},
                         [&] { return m_notifier->remove(notification_id); });
}

} // namespace sim
} // namespace kelzort
