/*
 * Creates heap byte buffers owned by a Buffer, either filled with one byte value or copied from a
 * source, and wraps them in shared pointers. The create overloads accept storage params but do not
 * read them. Allocation uses nothrow new, so running out of memory comes back as
 * KELZO_OUT_OF_HOST_MEMORY instead of an exception.
 */
#include "kelzort/buffer.hpp"

#include <cstring>
#include <new>

namespace kelzort {

Expected<Buffer> Buffer::create(size_t size, const BufferStorageParams &params) { return create(size, 0, params); }

Expected<Buffer> Buffer::create(size_t size, uint8_t default_value, const BufferStorageParams &)
{
    Buffer buffer;
    // A size of 0 allocates nothing: m_data stays null and m_size is 0.
    if (size > 0) {
        buffer.m_data.reset(new (std::nothrow) uint8_t[size]);
        if (!buffer.m_data) {
            return KELZO_OUT_OF_HOST_MEMORY;
        }
        std::memset(buffer.m_data.get(), default_value, size);
    }
    buffer.m_size = size;
    return buffer;
}

Expected<Buffer> Buffer::create(const uint8_t *src, size_t size, const BufferStorageParams &params)
{
    // A null source is accepted only for size 0, which gives an empty buffer.
    if ((nullptr == src) && (size > 0)) {
        return KELZO_INVALID_ARGUMENT;
    }
    // The buffer is zero-filled first and then overwritten by the copy.
    auto buffer = create(size, params);
    if (buffer && (size > 0)) {
        std::memcpy(buffer->data(), src, size);
    }
    return buffer;
}

// Goes through the source overload, so copying an empty buffer gives another empty buffer.
Expected<Buffer> Buffer::copy() const { return create(m_data.get(), m_size); }

} // namespace kelzort

namespace kelzort {

Expected<std::shared_ptr<Buffer>> Buffer::create_shared(size_t size, const BufferStorageParams &params)
{
    return create_shared(size, 0, params);
}

namespace {
Expected<std::shared_ptr<Buffer>> make_shared_buffer(Expected<Buffer> buffer)
{
    if (!buffer) {
        return buffer.status();
    }
    auto shared = std::shared_ptr<Buffer>(new (std::nothrow) Buffer(buffer.release()));
    // A failed nothrow new leaves the shared pointer empty, and that is reported as out of memory.
    if (!shared) {
        return KELZO_OUT_OF_HOST_MEMORY;
    }
    return shared;
}
} // namespace

Expected<std::shared_ptr<Buffer>> Buffer::create_shared(size_t size, uint8_t default_value,
                                                        const BufferStorageParams &params)
{
    return make_shared_buffer(create(size, default_value, params));
}

Expected<std::shared_ptr<Buffer>> Buffer::create_shared(const uint8_t *src, size_t size,
                                                        const BufferStorageParams &params)
{
    return make_shared_buffer(create(src, size, params));
}

Expected<uint8_t *> Buffer::release() noexcept
{
    // Sets the size to zero so the Buffer reads as empty; the caller now owns the returned memory.
    m_size = 0;
    return m_data.release();
}

} // namespace kelzort
