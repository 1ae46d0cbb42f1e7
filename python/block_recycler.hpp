// Memory blocks of one size, kept for reuse once freed. What one thread allocates and another frees costs both
// threads the allocator's lock on every call; blocks handed back here stay out of the allocator instead. Up to
// `max_kept` blocks are kept, taken from the allocator as the first ones were needed at once.
#ifndef PYKELZORT_BLOCK_RECYCLER_HPP
#define PYKELZORT_BLOCK_RECYCLER_HPP

#include "support/adaptive_mutex.hpp"

#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace kelzort {

class BlockRecycler final {
public:
    explicit BlockRecycler(size_t max_kept) : m_max_kept(max_kept) {}
    BlockRecycler(const BlockRecycler &) = delete;
    BlockRecycler &operator=(const BlockRecycler &) = delete;
    ~BlockRecycler()
    {
        for (void *block : m_free) {
            ::operator delete(block);
        }
    }

    void *take(size_t size)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if ((size == m_size) && !m_free.empty()) {
                void *const block = m_free.back();
                m_free.pop_back();
                return block;
            }
        }
        return ::operator new(size);
    }

    // In the child of a fork, whose only thread is the one that forked: another thread of the parent may have held
    // the lock, in the middle of a change to the list. The kept blocks are left as they are.
    void reset_in_child()
    {
        new (&m_mutex) support::AdaptiveMutex();
        new (&m_free) std::vector<void *>();
    }

    // The first size given back is the one kept.
    void give_back(void *block, size_t size)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (0 == m_size) {
                m_size = size;
            }
            if ((size == m_size) && (m_free.size() < m_max_kept)) {
                m_free.push_back(block);
                return;
            }
        }
        ::operator delete(block);
    }

private:
    const size_t m_max_kept;
    support::AdaptiveMutex m_mutex; // taken for every job by the launching thread and the one that lets go of it
    size_t m_size = 0;
    std::vector<void *> m_free;
};

// For std::allocate_shared: the object and its counts in a block of `recycler()`, a BlockRecycler that lives as
// long as the process (a block may be given back after every other object of the module is gone).
template <typename T, BlockRecycler &(*recycler)()>
struct RecyclingAllocator {
    using value_type = T;
    template <typename U>
    struct rebind {
        using other = RecyclingAllocator<U, recycler>;
    };

    RecyclingAllocator() = default;
    template <typename U>
    RecyclingAllocator(const RecyclingAllocator<U, recycler> &)
    {}

    T *allocate(size_t count) { return static_cast<T *>(recycler().take(count * sizeof(T))); }
    void deallocate(T *block, size_t count) { recycler().give_back(block, count * sizeof(T)); }

    template <typename U>
    bool operator==(const RecyclingAllocator<U, recycler> &) const
    {
        return true;
    }
    template <typename U>
    bool operator!=(const RecyclingAllocator<U, recycler> &) const
    {
        return false;
    }
};

} // namespace kelzort

#endif
