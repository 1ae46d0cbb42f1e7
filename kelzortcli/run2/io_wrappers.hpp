// The per-edge senders and receivers of "run2": each owns the frames it moves (a dataset or receive buffers,
// optionally mapped for DMA), stamps the overall latency and, for the first output, counts frames.
#ifndef KELZORTCLI_RUN2_IO_WRAPPERS_HPP
#define KELZORTCLI_RUN2_IO_WRAPPERS_HPP

#include "run2/network_live_track.hpp"

#include "common/check.hpp"
#include "common/latency_meter.hpp"

#include "kelzort/buffer.hpp"
#include "kelzort/dma_mapped_buffer.hpp"
#include "kelzort/expected.hpp"
#include "kelzort/stream.hpp"
#include "kelzort/vdevice.hpp"
#include "kelzort/vstream.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

using BufferPtr = std::shared_ptr<kelzort::Buffer>;

// What an input without an input file is fed: a constant pattern, not random data.
constexpr uint8_t CONSTANT_INPUT_BYTE = 0xAB;

// Limits a sender to a number of frames per second; 0 is no limit.
class FramerateThrottle final {
public:
    explicit FramerateThrottle(uint32_t framerate);
    // Sleeps out what is left of the period since the last call.
    void throttle();

private:
    uint32_t m_framerate;
    double m_period;
    std::chrono::steady_clock::time_point m_last_time;
};

// One buffer per frame of the file (2 when the file is empty or not whole frames), or one frame of 0xAB bytes.
kelzort::Expected<std::vector<BufferPtr>> create_dataset_from_input_file(const std::string &file_path,
                                                                         size_t frame_size);
kelzort::Expected<std::vector<BufferPtr>> create_constant_dataset(size_t frame_size);
kelzort::Expected<std::vector<BufferPtr>> create_output_buffers(size_t frame_size, size_t count);
// One mapping per buffer, in order.
kelzort::Expected<std::vector<kelzort::DmaMappedBuffer>> dma_map_buffers(kelzort::VDevice &vdevice,
                                                                         const std::vector<BufferPtr> &buffers,
                                                                         kelzo_dma_buffer_direction_t direction);

// Writer over an InputStream or an InputVStream. Always held by a shared pointer: whoever launches an asynchronous
// transfer keeps the writer (and so the transfer's buffer) alive until the transfer completes.
template <typename Writer>
class WriterWrapper final {
public:
    template <typename EdgeParams>
    static kelzort::Expected<std::shared_ptr<WriterWrapper>> create(
        Writer &stream, const EdgeParams &edge_params, kelzort::VDevice &vdevice,
        std::shared_ptr<kelzort::LatencyMeter> latency_meter, uint32_t framerate, bool dma_map)
    {
        const size_t frame_size = stream.get_frame_size();
        auto dataset = edge_params.input_file_path.empty()
                           ? create_constant_dataset(frame_size)
                           : create_dataset_from_input_file(edge_params.input_file_path, frame_size);
        CHECK_EXPECTED(dataset);

        std::vector<kelzort::DmaMappedBuffer> mappings;
        if (dma_map) {
            TRY(mapped, dma_map_buffers(vdevice, *dataset, KELZO_DMA_BUFFER_DIRECTION_H2D));
            mappings = std::move(mapped);
        }

        std::shared_ptr<WriterWrapper> wrapper(new (std::nothrow) WriterWrapper(
            stream, dataset.release(), std::move(mappings), std::move(latency_meter), framerate));
        CHECK_NOT_NULL(wrapper, KELZO_OUT_OF_HOST_MEMORY);
        return wrapper;
    }

    Writer &get() { return m_stream; }
    // Bytes of one frame, as the asynchronous readiness wait takes them.
    size_t frame_size() const { return m_dataset[0]->size(); }

    BufferPtr next_buffer()
    {
        auto buffer = m_dataset[m_next_buffer_index];
        m_next_buffer_index = (m_next_buffer_index + 1) % m_dataset.size();
        return buffer;
    }

    kelzo_status write()
    {
        on_write_start();
        auto buffer = next_buffer();
        const auto status = m_stream.write(kelzort::MemoryView(buffer->data(), buffer->size()));
        if (KELZO_SUCCESS == status) {
            m_throttle.throttle();
        }
        return status;
    }

    // Raw input streams only.
    template <typename Callback>
    kelzo_status write_async(Callback callback)
    {
        on_write_start();
        auto buffer = next_buffer();
        const auto status = m_stream.write_async(kelzort::MemoryView(buffer->data(), buffer->size()), callback);
        if (KELZO_SUCCESS != status) {
            return status;
        }
        m_throttle.throttle();
        return KELZO_SUCCESS;
    }

private:
    WriterWrapper(Writer &stream, std::vector<BufferPtr> &&dataset, std::vector<kelzort::DmaMappedBuffer> &&mappings,
                  std::shared_ptr<kelzort::LatencyMeter> latency_meter, uint32_t framerate)
        : m_stream(stream), m_dataset(std::move(dataset)), m_dma_mapped_dataset(std::move(mappings)),
          m_next_buffer_index(0), m_overall_latency_meter(std::move(latency_meter)), m_throttle(framerate)
    {}

    void on_write_start()
    {
        if (nullptr != m_overall_latency_meter) {
            m_overall_latency_meter->add_start_sample(std::chrono::steady_clock::now());
        }
    }

    Writer &m_stream;
    std::vector<BufferPtr> m_dataset;
    // Declared after the dataset, so the mappings go before the buffers they map.
    std::vector<kelzort::DmaMappedBuffer> m_dma_mapped_dataset;
    uint64_t m_next_buffer_index;
    std::shared_ptr<kelzort::LatencyMeter> m_overall_latency_meter;
    FramerateThrottle m_throttle;
};

// Reader over an OutputStream or an OutputVStream; held like the writer.
template <typename Reader>
class ReaderWrapper final {
public:
    // A raw reader that maps its buffers for DMA (the asynchronous modes) gets one per queue slot, else one.
    static kelzort::Expected<std::shared_ptr<ReaderWrapper>> create(
        Reader &stream, kelzort::VDevice &vdevice, std::shared_ptr<kelzort::LatencyMeter> latency_meter,
        std::shared_ptr<NetworkLiveTrack> net_live_track, bool dma_map)
    {
        size_t buffers_count = 1;
        if constexpr (std::is_same<Reader, kelzort::OutputStream>::value) {
            if (dma_map) {
                TRY(queue_size, stream.get_async_max_queue_size());
                buffers_count = queue_size;
            }
        }
        TRY(buffers, create_output_buffers(stream.get_frame_size(), buffers_count));
        std::vector<kelzort::DmaMappedBuffer> mappings;
        if (dma_map) {
            TRY(mapped, dma_map_buffers(vdevice, buffers, KELZO_DMA_BUFFER_DIRECTION_D2H));
            mappings = std::move(mapped);
        }

        std::shared_ptr<ReaderWrapper> wrapper(new (std::nothrow) ReaderWrapper(
            stream, std::move(buffers), std::move(mappings), std::move(latency_meter), std::move(net_live_track)));
        CHECK_NOT_NULL(wrapper, KELZO_OUT_OF_HOST_MEMORY);
        return wrapper;
    }

    Reader &get() { return m_stream; }
    size_t frame_size() const { return m_output_buffers[0]->size(); }

    BufferPtr next_buffer()
    {
        auto buffer = m_output_buffers[m_next_buffer_index];
        m_next_buffer_index = (m_next_buffer_index + 1) % m_output_buffers.size();
        return buffer;
    }

    void on_read_done()
    {
        if (nullptr != m_overall_latency_meter) {
            m_overall_latency_meter->add_end_sample(m_stream.name(), std::chrono::steady_clock::now());
        }
        if (nullptr != m_net_live_track) {
            m_net_live_track->progress();
        }
    }

    kelzo_status read()
    {
        auto buffer = next_buffer();
        const auto status = m_stream.read(kelzort::MemoryView(buffer->data(), buffer->size()));
        if (KELZO_SUCCESS == status) {
            on_read_done();
        }
        return status;
    }

    // Raw output streams only. The callback calls on_read_done for a transfer that succeeded.
    template <typename Callback>
    kelzo_status read_async(Callback callback)
    {
        auto buffer = next_buffer();
        return m_stream.read_async(kelzort::MemoryView(buffer->data(), buffer->size()), callback);
    }

private:
    ReaderWrapper(Reader &stream, std::vector<BufferPtr> &&buffers, std::vector<kelzort::DmaMappedBuffer> &&mappings,
                  std::shared_ptr<kelzort::LatencyMeter> latency_meter,
                  std::shared_ptr<NetworkLiveTrack> net_live_track)
        : m_stream(stream), m_output_buffers(std::move(buffers)), m_dma_mapped_output_buffers(std::move(mappings)),
          m_overall_latency_meter(std::move(latency_meter)), m_net_live_track(std::move(net_live_track)),
          m_next_buffer_index(0)
    {}

    Reader &m_stream;
    std::vector<BufferPtr> m_output_buffers;
    std::vector<kelzort::DmaMappedBuffer> m_dma_mapped_output_buffers;
    std::shared_ptr<kelzort::LatencyMeter> m_overall_latency_meter;
    std::shared_ptr<NetworkLiveTrack> m_net_live_track;
    uint64_t m_next_buffer_index;
};

#endif
