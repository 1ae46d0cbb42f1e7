/*
 * Checks a caller's memory range and transfer direction, then records them in a DmaMappedBuffer.
 * Both create overloads ignore the device argument and delegate to map, so they validate the same
 * way. Moves leave the source with a null address and size 0, while the direction is copied.
 */
#include "kelzort/dma_mapped_buffer.hpp"

#include <utility>

namespace kelzort {

Expected<DmaMappedBuffer> DmaMappedBuffer::map(void *user_address, size_t size, kelzo_dma_buffer_direction_t direction)
{
    // The direction check relies on the enum's order and accepts every value from H2D through
    // BOTH.
    if ((nullptr == user_address) || (0 == size) || (direction < KELZO_DMA_BUFFER_DIRECTION_H2D) ||
        (direction > KELZO_DMA_BUFFER_DIRECTION_BOTH)) {
        return KELZO_INVALID_ARGUMENT;
    }
    return DmaMappedBuffer(user_address, size, direction);
}

Expected<DmaMappedBuffer> DmaMappedBuffer::create(VDevice &, void *user_address, size_t size,
                                                  kelzo_dma_buffer_direction_t direction)
{
    return map(user_address, size, direction);
}

Expected<DmaMappedBuffer> DmaMappedBuffer::create(Device &, void *user_address, size_t size,
                                                  kelzo_dma_buffer_direction_t direction)
{
    return map(user_address, size, direction);
}

// The source keeps its direction but holds a null address and size 0 afterwards.
DmaMappedBuffer::DmaMappedBuffer(DmaMappedBuffer &&other) noexcept
    : m_address(std::exchange(other.m_address, nullptr)), m_size(std::exchange(other.m_size, 0)),
      m_direction(other.m_direction)
{}

DmaMappedBuffer &DmaMappedBuffer::operator=(DmaMappedBuffer &&other) noexcept
{
    if (this != &other) {
        m_address = std::exchange(other.m_address, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_direction = other.m_direction;
    }
    return *this;
}

} // namespace kelzort
