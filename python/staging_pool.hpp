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
#include <vector>

namespace kelzort {

// A staging buffer and where its bytes are: the threads that use it read the view from here, not from the buffer
// object, whose cache line the other thread of the job last wrote.
struct Staging {
    MemoryView view;
    std::shared_ptr<Buffer> buffer;
};

class StagingPool final {
public:
    // A buffer of `size` bytes in memory the device can reach by DMA; raises when none can be made.
    Staging take(size_t size)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (auto it = m_free.rbegin(); it != m_free.rend(); ++it) {
                if (it->view.size() == size) {
                    auto staging = std::move(*it);
                    m_free.erase(std::next(it).base());
                    return staging;
                }
            }
        }
        auto buffer = value_or_throw(Buffer::create_shared(size, BufferStorageParams::create_dma()));
        const MemoryView view(buffer->data(), buffer->size());
        return {view, std::move(buffer)};
    }

    // Once the runtime no longer writes into it. Beyond what a full queue of jobs holds, the buffer is freed.
    void give_back(Staging staging)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_free.size() < MAX_KEPT) {
            m_free.push_back(std::move(staging));
        }
    }

private:
    static constexpr size_t MAX_KEPT = 64;
    support::AdaptiveMutex m_mutex; // taken by the launching thread and the completing one for every job
    std::vector<Staging> m_free;
};

} // namespace kelzort

#endif
