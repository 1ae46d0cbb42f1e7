// Staging buffers of one configured model's jobs, kept for the next jobs once a job has copied its outputs back:
// with jobs flowing, a job then takes its buffers from here instead of allocating them (and the thread that ends a
// job no longer frees memory that the launching thread allocated, which contends on the allocator's lock).
#ifndef PYKELZORT_STAGING_POOL_HPP
#define PYKELZORT_STAGING_POOL_HPP

#include "exceptions.hpp"

#include "kelzort/buffer.hpp"

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace kelzort {

class StagingPool final {
public:
    // A buffer of `size` bytes in memory the device can reach by DMA; raises when none can be made.
    std::shared_ptr<Buffer> take(size_t size)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (auto it = m_free.rbegin(); it != m_free.rend(); ++it) {
                if ((*it)->size() == size) {
                    auto buffer = std::move(*it);
                    m_free.erase(std::next(it).base());
                    return buffer;
                }
            }
        }
        return value_or_throw(Buffer::create_shared(size, BufferStorageParams::create_dma()));
    }

    // Once the runtime no longer writes into it. Beyond what a full queue of jobs holds, the buffer is freed.
    void give_back(std::shared_ptr<Buffer> buffer)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_free.size() < MAX_KEPT) {
            m_free.push_back(std::move(buffer));
        }
    }

private:
    static constexpr size_t MAX_KEPT = 64;
    std::mutex m_mutex;
    std::vector<std::shared_ptr<Buffer>> m_free;
};

} // namespace kelzort

#endif
