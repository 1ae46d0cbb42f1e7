// Byte views and owning byte buffers.
#ifndef KELZORT_BUFFER_HPP
#define KELZORT_BUFFER_HPP

#include "kelzort/expected.hpp"
#include "kelzort/export.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kelzort {

// Non-owning pointer and size.
class MemoryView final {
public:
    MemoryView() = default;
    // The const overload strips const so that both kinds of view share one uint8_t* member;
    // create_const picks that overload explicitly.
    MemoryView(void *data, size_t size) : m_data(static_cast<uint8_t *>(data)), m_size(size) {}
    MemoryView(const void *data, size_t size) : m_data(static_cast<uint8_t *>(const_cast<void *>(data))), m_size(size)
    {}
    static MemoryView create_const(const void *data, size_t size) { return MemoryView(data, size); }

    uint8_t *data() const { return m_data; }
    size_t size() const { return m_size; }
    // A view is empty when either the pointer is null or the size is zero, so MemoryView(nullptr,
    // 8) and MemoryView(p, 0) are both empty.
    bool empty() const { return (nullptr == m_data) || (0 == m_size); }

private:
    uint8_t *m_data = nullptr;
    size_t m_size = 0;
};

// Where a buffer's memory comes from. The simulation has no DMA, so every kind is ordinary heap memory.
struct BufferStorageParams {
    // DMA is chosen only through create_dma; a default-constructed params value is HEAP.
    enum class Type { HEAP, DMA };
    Type type = Type::HEAP;
    static BufferStorageParams create_dma() { return BufferStorageParams{Type::DMA}; }
};

// Move-only owning byte buffer.
class KELZORT_API Buffer final {
public:
    Buffer() = default;
    // Moves are defaulted, so ownership of the array passes along with the unique_ptr.
    Buffer(Buffer &&) noexcept = default;
    Buffer &operator=(Buffer &&) noexcept = default;
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;

    // The overloads differ only in initial contents: size alone, size bytes set to default_value,
    // or size bytes copied from src. The create_shared forms return the same buffer held in a
    // shared_ptr, and every form reports failure through Expected.
    static Expected<Buffer> create(size_t size, const BufferStorageParams &params = {});
    static Expected<Buffer> create(size_t size, uint8_t default_value, const BufferStorageParams &params = {});
    static Expected<Buffer> create(const uint8_t *src, size_t size, const BufferStorageParams &params = {});
    static Expected<std::shared_ptr<Buffer>> create_shared(size_t size, const BufferStorageParams &params = {});
    static Expected<std::shared_ptr<Buffer>> create_shared(size_t size, uint8_t default_value,
                                                           const BufferStorageParams &params = {});
    static Expected<std::shared_ptr<Buffer>> create_shared(const uint8_t *src, size_t size,
                                                           const BufferStorageParams &params = {});
    Expected<Buffer> copy() const;
    // Hands the memory to the caller (free it with delete[]); the buffer is empty afterwards.
    Expected<uint8_t *> release() noexcept;

    uint8_t *data() { return m_data.get(); }
    const uint8_t *data() const { return m_data.get(); }
    size_t size() const { return m_size; }
    // The view points into this buffer's own memory, so it is only usable while the buffer still
    // holds that memory, not after release or a move.
    MemoryView as_view() { return MemoryView(m_data.get(), m_size); }
    // Copies all m_size bytes into the string, embedded zero bytes included.
    std::string to_string() const { return std::string(reinterpret_cast<const char *>(m_data.get()), m_size); }

private:
    // Array form of unique_ptr, so the memory is freed with delete[], matching what release asks
    // of the caller.
    std::unique_ptr<uint8_t[]> m_data;
    size_t m_size = 0;
};

} // namespace kelzort

#endif
