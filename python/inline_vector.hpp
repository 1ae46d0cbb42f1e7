// A list whose first few items live inside it: the lists a job keeps almost always hold one or two items, and an
// allocation on the launching thread that another thread frees costs both threads the allocator's lock.
#ifndef PYKELZORT_INLINE_VECTOR_HPP
#define PYKELZORT_INLINE_VECTOR_HPP

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

namespace kelzort {

// T must be default-constructible and movable; a cleared item is reset to T{}.
template <typename T, size_t N>
class InlineVector final {
public:
    size_t size() const { return m_size; }
    bool empty() const { return 0 == m_size; }

    T &operator[](size_t index) { return (index < N) ? m_inline[index] : m_more[index - N]; }
    const T &operator[](size_t index) const { return (index < N) ? m_inline[index] : m_more[index - N]; }

    void push_back(T item)
    {
        if (m_size < N) {
            m_inline[m_size] = std::move(item);
        } else {
            m_more.push_back(std::move(item));
        }
        m_size++;
    }

    void clear()
    {
        for (size_t i = 0; (i < N) && (i < m_size); i++) {
            m_inline[i] = T{};
        }
        m_more.clear();
        m_size = 0;
    }

private:
    std::array<T, N> m_inline{};
    std::vector<T> m_more;
    size_t m_size = 0;
};

} // namespace kelzort

#endif
