// Frame conversion contexts for callers that prepare device frames themselves.
#include "frame_converter.hpp"
#include "kelzort/transform.hpp"

namespace kelzort {

namespace {
// A converter for one direction; 2 when the stream goes the other way.
Expected<std::unique_ptr<sim::FrameConverter>> converter_for(const kelzo_stream_info_t &stream_info,
                                                             const kelzo_transform_params_t &transform_params,
                                                             bool host_to_device)
{
    // host_to_device selects the direction the stream must have: input contexts need H2D, output
    // contexts D2H; a mismatch returns KELZO_INVALID_ARGUMENT before any converter is built.
    const auto direction = host_to_device ? KELZO_STREAM_DIRECTION_H2D : KELZO_STREAM_DIRECTION_D2H;
    if (direction != stream_info.direction) {
        return KELZO_INVALID_ARGUMENT;
    }
    return sim::FrameConverter::create(stream_info, transform_params, host_to_device);
}
} // namespace

InputTransformContext::InputTransformContext(std::unique_ptr<sim::FrameConverter> converter)
    : m_converter(std::move(converter))
{}

InputTransformContext::~InputTransformContext() = default;

Expected<std::unique_ptr<InputTransformContext>> InputTransformContext::create(
    const kelzo_stream_info_t &stream_info, const kelzo_transform_params_t &transform_params)
{
    auto converter = converter_for(stream_info, transform_params, true);
    if (!converter) {
        return converter.status();
    }
    // The converter taken out of the result becomes owned by the context and lives as long as it
    // does.
    return std::unique_ptr<InputTransformContext>(new InputTransformContext(converter.release()));
}

// Buffer sizes go straight to convert, which receives both sizes and decides what it accepts.
kelzo_status InputTransformContext::transform(const MemoryView src, MemoryView dst)
{
    return m_converter->convert(src.data(), src.size(), dst.data(), dst.size());
}

// Input contexts take host-sized frames and produce device-sized ones.
size_t InputTransformContext::get_src_frame_size() const { return m_converter->host_frame_size; }
size_t InputTransformContext::get_dst_frame_size() const { return m_converter->device_frame_size; }

OutputTransformContext::OutputTransformContext(std::unique_ptr<sim::FrameConverter> converter)
    : m_converter(std::move(converter))
{}

OutputTransformContext::~OutputTransformContext() = default;

Expected<std::unique_ptr<OutputTransformContext>> OutputTransformContext::create(
    const kelzo_stream_info_t &stream_info, const kelzo_transform_params_t &transform_params)
{
    auto converter = converter_for(stream_info, transform_params, false);
    if (!converter) {
        return converter.status();
    }
    return std::unique_ptr<OutputTransformContext>(new OutputTransformContext(converter.release()));
}

// Same call as the input side; the converter was built for device-to-host, so it runs that way.
kelzo_status OutputTransformContext::transform(const MemoryView src, MemoryView dst)
{
    return m_converter->convert(src.data(), src.size(), dst.data(), dst.size());
}

// Reversed for output: the source is the device frame and the destination the host frame.
size_t OutputTransformContext::get_src_frame_size() const { return m_converter->device_frame_size; }
size_t OutputTransformContext::get_dst_frame_size() const { return m_converter->host_frame_size; }

} // namespace kelzort
