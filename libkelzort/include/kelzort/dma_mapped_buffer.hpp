// A span of host memory mapped for a device's DMA. The simulation maps nothing: the object records the span
// for as long as it lives, which is the span's mapping.
#ifndef KELZORT_DMA_MAPPED_BUFFER_HPP
#define KELZORT_DMA_MAPPED_BUFFER_HPP

#include "kelzort/expected.hpp"
#include "kelzort/export.h"
#include "kelzort/inference_types.h"

#include <cstddef>

namespace kelzort {

class VDevice;
class Device;

class KELZORT_API DmaMappedBuffer final {
public:
    // A null address, a size of 0 or an unknown direction give 2.
    static Expected<DmaMappedBuffer> create(VDevice &vdevice, void *user_address, size_t size,
                                            kelzo_dma_buffer_direction_t direction);
    static Expected<DmaMappedBuffer> create(Device &device, void *user_address, size_t size,
                                            kelzo_dma_buffer_direction_t direction);

    DmaMappedBuffer(DmaMappedBuffer &&other) noexcept;
    DmaMappedBuffer &operator=(DmaMappedBuffer &&other) noexcept;
    DmaMappedBuffer(const DmaMappedBuffer &) = delete;
    DmaMappedBuffer &operator=(const DmaMappedBuffer &) = delete;
    ~DmaMappedBuffer() = default;

    void *user_address() const { return m_address; }
    size_t size() const { return m_size; }
    kelzo_dma_buffer_direction_t direction() const { return m_direction; }

private:
    static Expected<DmaMappedBuffer> map(void *user_address, size_t size, kelzo_dma_buffer_direction_t direction);
    DmaMappedBuffer(void *address, size_t size, kelzo_dma_buffer_direction_t direction)
        : m_address(address), m_size(size), m_direction(direction)
    {}

    void *m_address;
    size_t m_size;
    kelzo_dma_buffer_direction_t m_direction;
};

} // namespace kelzort

#endif
