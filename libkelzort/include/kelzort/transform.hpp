// Conversion of single frames between the user format and the device format of a raw stream.
#ifndef KELZORT_TRANSFORM_HPP
#define KELZORT_TRANSFORM_HPP

#include "kelzort/buffer.hpp"
#include "kelzort/expected.hpp"
#include "kelzort/export.h"
#include "kelzort/format_types.h"
#include "kelzort/info_types.h"

#include <memory>

namespace kelzort {

namespace sim {
struct FrameConverter;
}

// Host frame -> device frame. The host frame has the stream's `shape` in the user format (AUTO parts resolve to
// the stream's format); with NO_TRANSFORM the host frame is the device frame, copied unchanged.
class KELZORT_API InputTransformContext final {
public:
    static Expected<std::unique_ptr<InputTransformContext>> create(const kelzo_stream_info_t &stream_info,
                                                                   const kelzo_transform_params_t &transform_params);
    ~InputTransformContext();

    // src must hold one host frame and dst one device frame (else 2).
    kelzo_status transform(const MemoryView src, MemoryView dst);
    size_t get_src_frame_size() const;
    size_t get_dst_frame_size() const;

private:
    KELZORT_LOCAL explicit InputTransformContext(std::unique_ptr<sim::FrameConverter> converter);
    std::unique_ptr<sim::FrameConverter> m_converter;
};

// Device frame -> host frame, the reverse of InputTransformContext (NMS outputs become the host NMS layout).
class KELZORT_API OutputTransformContext final {
public:
    static Expected<std::unique_ptr<OutputTransformContext>> create(const kelzo_stream_info_t &stream_info,
                                                                    const kelzo_transform_params_t &transform_params);
    ~OutputTransformContext();

    kelzo_status transform(const MemoryView src, MemoryView dst);
    size_t get_src_frame_size() const;
    size_t get_dst_frame_size() const;

private:
    KELZORT_LOCAL explicit OutputTransformContext(std::unique_ptr<sim::FrameConverter> converter);
    std::unique_ptr<sim::FrameConverter> m_converter;
};

} // namespace kelzort

#endif
