// The printable description of a loaded model file.
#include "kelzort/kelzort_common.hpp"
#include "kelzort/qim.hpp"

#include <sstream>

namespace kelzort {

namespace {

// A virtual stream's NMS shape holds the class count and boxes per class; a raw stream has its NMS layout.
std::string shape_text(const model::ImageShape &shape, const model::Format &format,
                       const model::NmsDescription *nms = nullptr)
{
    if (model::is_nms_order(format.order)) {
        // A raw stream passes its NMS description; a virtual stream passes none, so its shape's
        // height and width are read as classes and boxes per class.
        const auto classes = (nullptr != nms) ? nms->number_of_classes : shape.height;
        const auto boxes = (nullptr != nms) ? nms->max_bboxes_per_class : shape.width;
        return "(number of classes: " + std::to_string(classes) +
               ", maximum bounding boxes per class: " + std::to_string(boxes) + ")";
    }
    // NC prints features only, NHW prints height and width, and every other order prints all
    // three, so height 2, width 3 and 4 features gives "(2x3x4)".
    switch (format.order) {
    case model::FORMAT_ORDER_NC:
        return "(" + std::to_string(shape.features) + ")";
    case model::FORMAT_ORDER_NHW:
        return "(" + std::to_string(shape.height) + "x" + std::to_string(shape.width) + ")";
    default:
        return "(" + std::to_string(shape.height) + "x" + std::to_string(shape.width) + "x" +
               std::to_string(shape.features) + ")";
    }
}

std::string format_text(const model::Format &format)
{
    // The stored numeric type and order are cast to the public enums so their names can be looked
    // up.
    return KelzoRTCommon::get_format_type_str(static_cast<kelzo_format_type_t>(format.type)) + ", " +
           KelzoRTCommon::get_format_order_str(static_cast<kelzo_format_order_t>(format.order));
}

void describe_streams(std::ostringstream &text, const model::Network &network, bool virtual_streams)
{
    text << "        " << (virtual_streams ? "VStream infos:" : "Stream infos:") << "\n";
    // Inputs are listed before outputs; the input label is padded with an extra space so that its
    // names line up with those of the outputs.
    for (const auto *streams : {&network.inputs, &network.outputs}) {
        const char *direction = (streams == &network.inputs) ? "Input  " : "Output ";
        for (const auto &stream : *streams) {
            if (virtual_streams) {
                const auto &vstream = stream.vstream;
                text << "            " << direction << vstream.name << " " << format_text(vstream.format)
                     << shape_text(vstream.shape, vstream.format) << "\n";
            } else {
                text << "            " << direction << stream.name << " " << format_text(stream.hw_format)
                     << shape_text(stream.hw_shape, stream.hw_format, stream.nms ? &*stream.nms : nullptr) << "\n";
            }
        }
    }
}

} // namespace

Expected<std::string> Qim::get_description(bool stream_infos, bool vstream_infos) const
{
    std::ostringstream text;
    for (const auto &group : network_groups()) {
        text << "Network group name: " << group.name << ", ";
        if (group.is_multi_context) {
            text << "Multi Context - Number of contexts: " << group.dynamic_contexts.size() << "\n";
        } else {
            text << "Single Context\n";
        }
        // A rate of 0 means unpaced and is left out.
        if (group.frame_rate_fps > 0) {
            text << "    Bottleneck Fps: " << group.frame_rate_fps << "\n";
        }
        text << "    Latency: " << group.hw_latency_us << " us\n";
        for (const auto &network : group.networks) {
            text << "    Network name: " << network.name << "\n";
            // When both kinds are requested, virtual streams are listed before raw streams.
            if (vstream_infos) {
                describe_streams(text, network, true);
            }
            if (stream_infos) {
                describe_streams(text, network, false);
            }
        }
    }
    return text.str();
}

} // namespace kelzort
