// Staging buffers of one configured model's jobs, kept for the next jobs once a job has copied its outputs back:
// with jobs flowing, a job then takes its buffers from here instead of allocating them (and the thread that ends a
// job no longer frees memory that the launching thread allocated, which contends on the allocator's lock).
#ifndef PYKELZORT_STAGING_POOL_HPP
#define PYKELZORT_STAGING_POOL_HPP

#include "exceptions.hpp"

#include "kelzort/buffer.hpp"
#include "support/adaptive_mutex.hpp"

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kelzort {

// A staging buffer and where its bytes are: the threads that use it read the view from here, not from the buffer
// object, whose cache line the other thread of the job last wrote.
struct Staging {
    MemoryView view;
    std::shared_ptr<Buffer> buffer;
};

// Buffers given back wait in a list of their own, which the taking side moves into its list once that has no buffer
// of the size it needs. The pool first makes a few dozen small buffers (RESERVE_BYTES in all) before it looks there:
// the completing thread, which gives back a buffer for every job, then shares a lock and a list with the launching
// thread once every few dozen jobs rather than at every job.
class StagingPool final {
public:
    // A buffer of `size` bytes in memory the device can reach by DMA; raises when none can be made.
    Staging take(size_t size)
    {
        {
            std::lock_guard<std::mutex> lock(m_take_mutex);
            if (auto kept = take_kept(size)) {
                return std::move(*kept);
            }
            if ((m_made < MAX_KEPT / 2) && (m_made_bytes + size <= RESERVE_BYTES)) {
                m_made++;
                m_made_bytes += size;
                return make(size);
            }
            {
                std::lock_guard<std::mutex> returned_lock(m_return_mutex);
                for (auto &staging : m_returned) {
                    m_kept.push_back(std::move(staging));
                }
                m_returned.clear();
            }
            if (m_kept.size() > MAX_KEPT) {
                m_kept.erase(m_kept.begin(), m_kept.end() - MAX_KEPT);
            }
            if (auto kept = take_kept(size)) {
                return std::move(*kept);
            }
        }
        return make(size);
    }

    // Once the runtime no longer writes into it. Beyond what a full queue of jobs holds, the buffer is freed.
    void give_back(Staging staging)
    {
        std::lock_guard<std::mutex> lock(m_return_mutex);
        if (m_returned.size() < MAX_KEPT) {
            m_returned.push_back(std::move(staging));
        }
    }

private:
    static Staging make(size_t size)
    {
        auto buffer = value_or_throw(Buffer::create_shared(size, BufferStorageParams::create_dma()));
        const MemoryView view(buffer->data(), buffer->size());
        return {view, std::move(buffer)};
    }

    // The most recently kept buffer of `size` bytes, if any; under m_take_mutex.
    std::optional<Staging> take_kept(size_t size)
    {
        for (auto it = m_kept.rbegin(); it != m_kept.rend(); ++it) {
            if (it->view.size() == size) {
                auto staging = std::move(*it);
                m_kept.erase(std::next(it).base());
                return staging;
            }
        }
        return std::nullopt;
    }

    static constexpr size_t MAX_KEPT = 64;
    static constexpr size_t RESERVE_BYTES = 256 * 1024;
    std::mutex m_take_mutex; // of the launching threads only
    std::vector<Staging> m_kept;
    size_t m_made = 0; // into the reserve
    size_t m_made_bytes = 0;
    support::AdaptiveMutex m_return_mutex; // taken by the completing thread for every job
    std::vector<Staging> m_returned;
};

} // namespace kelzort

#endif
