/*
 * Builds the frames that the run2 senders and receivers move: a dataset cut from an input file
 * into DMA-capable buffers or a single constant frame, a given number of empty receive buffers,
 * and optional DMA mappings of any of these against a VDevice. FramerateThrottle paces a sender by
 * sleeping out what is left of each period. Every builder returns Expected, so the first
 * allocation or mapping that fails ends the whole call with that error.
 */
#include "run2/io_wrappers.hpp"

#include "common/file_utils.hpp"

#include <thread>

FramerateThrottle::FramerateThrottle(uint32_t framerate)
    : m_framerate(framerate), m_period((0 == framerate) ? 0.0 : (1.0 / framerate)),
      m_last_time(std::chrono::steady_clock::now())
{}

// The period is measured from the end of the previous call, so time spent in the transfer counts
// toward it: at 30 fps the period is about 33.3 ms, and a call 10 ms after the last one sleeps
// about 23.3 ms.
void FramerateThrottle::throttle()
{
    if (0 == m_framerate) {
        return;
    }
    using Clock = std::chrono::steady_clock;
    const auto elapsed = std::chrono::duration<double, std::nano>(Clock::now() - m_last_time).count();
    const double remaining = (m_period * 1e9) - elapsed;
    if (remaining > 0) {
        const auto now = Clock::now();
        // The deadline is capped at time_point::max, so adding the remaining span to now cannot
        // overflow the clock's representation.
        const auto room = std::chrono::duration<double, std::nano>(Clock::time_point::max() - now).count();
        const auto deadline = (remaining >= room) ? Clock::time_point::max()
                                                  : now + std::chrono::duration_cast<Clock::duration>(
                                                              std::chrono::duration<double, std::nano>(remaining));
        std::this_thread::sleep_until(deadline);
    }
    // This is stamped after the sleep, so a late wake-up is not made up: each period starts when
    // this call returns.
    m_last_time = Clock::now();
}

kelzort::Expected<std::vector<BufferPtr>> create_dataset_from_input_file(const std::string &file_path,
                                                                         size_t frame_size)
{
    TRY(file_buffer, kelzort::read_binary_file(file_path));
    // An empty file would leave the writer no frame to send.
    CHECK((0 != frame_size) && (0 != file_buffer.size()) && (0 == (file_buffer.size() % frame_size)),
          KELZO_INVALID_ARGUMENT, "Input file ({}) size {} must be a multiple of the frame size {}", file_path,
          file_buffer.size(), frame_size);

    std::vector<BufferPtr> dataset;
    // Each buffer takes one frame in file order. For example, a 3000-byte file with 1000-byte
    // frames gives three buffers, from offsets 0, 1000 and 2000.
    for (size_t offset = 0; offset < file_buffer.size(); offset += frame_size) {
        TRY(frame, kelzort::Buffer::create_shared(file_buffer.data() + offset, frame_size,
                                                  kelzort::BufferStorageParams::create_dma()));
        dataset.emplace_back(std::move(frame));
    }
    return dataset;
}

kelzort::Expected<std::vector<BufferPtr>> create_constant_dataset(size_t frame_size)
{
    // This is a single frame, which the writer's round robin then sends on every write.
    TRY(frame,
        kelzort::Buffer::create_shared(frame_size, CONSTANT_INPUT_BYTE, kelzort::BufferStorageParams::create_dma()));
    return std::vector<BufferPtr>{std::move(frame)};
}

kelzort::Expected<std::vector<BufferPtr>> create_output_buffers(size_t frame_size, size_t count)
{
    // The reader's next_buffer takes its index modulo the buffer count, so this must never be
    // zero.
    CHECK(0 != count, KELZO_INVALID_ARGUMENT, "A reader needs at least one buffer");
    std::vector<BufferPtr> buffers;
    for (size_t i = 0; i < count; i++) {
        TRY(buffer, kelzort::Buffer::create_shared(frame_size, kelzort::BufferStorageParams::create_dma()));
        buffers.emplace_back(std::move(buffer));
    }
    return buffers;
}

kelzort::Expected<std::vector<kelzort::DmaMappedBuffer>> dma_map_buffers(kelzort::VDevice &vdevice,
                                                                         const std::vector<BufferPtr> &buffers,
                                                                         kelzo_dma_buffer_direction_t direction)
{
    std::vector<kelzort::DmaMappedBuffer> mappings;
    mappings.reserve(buffers.size());
    for (const auto &buffer : buffers) {
        // Mappings are made in buffer order, so mapping i belongs to buffer i. If one fails, the
        // ones already made go out with the vector.
        TRY(mapping, kelzort::DmaMappedBuffer::create(vdevice, buffer->data(), buffer->size(), direction));
        mappings.emplace_back(std::move(mapping));
    }
    return mappings;
}
