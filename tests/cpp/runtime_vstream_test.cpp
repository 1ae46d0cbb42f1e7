// Virtual streams: quantization both ways, NMS outputs, pipeline elements and their statistics.
#include "inference_test_helpers.hpp"
#include "kelzort/kelzort.hpp"
#include "sim/frames/sim_core.hpp"
#include "sim/frames/sim_pipeline_element.hpp"

#include <cmath>
#include <cstring>
#include <thread>

using namespace kelzort;
using namespace inference_test;

namespace {

// One group q with one network: a 6-element UINT8 input with zp 10 and scale 0.5, and a 12-element
// UINT8 output with zp 4 and scale 0.25, both seen by the host as FLOAT32 vstreams, the output
// renamed q/out_v.
const char *QUANTIZED_MODEL = R"({"network_groups": [{"name": "q", "networks": [{"name": "q/q",
    "inputs": [{"name": "q/in", "shape": [1, 1, 6], "format": {"type": "UINT8", "order": "NC"},
                "quant": {"zp": 10, "scale": 0.5}, "vstream": {"format": {"type": "FLOAT32"}}}],
    "outputs": [{"name": "q/out", "shape": [1, 1, 12], "format": {"type": "UINT8", "order": "NC"},
                 "quant": {"zp": 4, "scale": 0.25}, "vstream": {"name": "q/out_v", "format": {"type": "FLOAT32"}}}]}]}]})";

// User values and the device bytes they quantize to with zp 10 and scale 0.5 (rounded, clamped to 0..255).
const std::vector<float> USER_VALUES = {-10.0f, 200.0f, 1.2f, 3.75f, 0.0f, 50.0f};
// Each byte is value/scale + zp: -10/0.5+10 = -10 clamps to 0, 200/0.5+10 = 410 clamps to 255,
// 3.75/0.5+10 = 17.5 rounds to 18, 50/0.5+10 = 110.
const std::vector<uint8_t> DEVICE_BYTES = {0, 255, 12, 18, 10, 110};

// Fixture that opens a simulated device, configures a model on it and activates only the first
// group. Device and activation live in members for the whole test, and their declaration order
// destroys the activation before the device.
class VStreamTest : public SimTest {
protected:
    ConfiguredNetworkGroupVector configure(Qim &qim)
    {
        auto device = Device::create("0000:01:00.0");
        EXPECT_TRUE(device.has_value());
        m_device = device.release();
        auto groups = m_device->configure(qim);
        EXPECT_TRUE(groups.has_value());
        m_activated = groups->at(0)->activate().release();
        return groups.release();
    }

    std::unique_ptr<Device> m_device;
    std::unique_ptr<ActivatedNetworkGroup> m_activated;
};

// Writes the same six floats three times. Each read must equal the simulator's expected output for
// that frame index, computed from the checksum of DEVICE_BYTES and dequantized as (byte - 4) *
// 0.25, so a byte of 12 reads as 2.0. A match means the input was quantized to exactly those
// bytes.
TEST_F(VStreamTest, QuantizesInputsAndDequantizesOutputsByTheQuantizationRecord)
{
    auto qim = make_qim(QUANTIZED_MODEL);
    auto groups = configure(qim);
    auto vstreams = VStreamsBuilder::create_vstreams(*groups.at(0), false, KELZO_FORMAT_TYPE_FLOAT32);
    ASSERT_TRUE(vstreams.has_value());
    auto &input = vstreams->first.at(0);
    auto &output = vstreams->second.at(0);
    EXPECT_EQ("q/out_v", output.name());
    // Host frames are 6 floats (24 bytes) in and 12 floats (48 bytes) out, and the vstream agrees
    // with the common frame-size helper.
    ASSERT_EQ(USER_VALUES.size() * sizeof(float), input.get_frame_size());
    ASSERT_EQ(12 * sizeof(float), output.get_frame_size());
    EXPECT_EQ(input.get_frame_size(), KelzoRTCommon::get_frame_size(input.get_info(), input.get_user_buffer_format()));

    // A score threshold applies only to NMS outputs, so this plain output refuses it.
    EXPECT_EQ(KELZO_INVALID_OPERATION, output.set_nms_score_threshold(0.5f));
    std::vector<float> read_back(12);
    for (uint64_t n = 0; n < 3; n++) {
        ASSERT_EQ(KELZO_SUCCESS, input.write(MemoryView::create_const(USER_VALUES.data(), input.get_frame_size())));
        ASSERT_EQ(KELZO_SUCCESS, output.read(MemoryView(read_back.data(), output.get_frame_size())));
        const auto device_out =
            sim::expected_output(n, sim::input_checksum({DEVICE_BYTES}), 0, stream_description(qim, "q/out"));
        for (size_t i = 0; i < device_out.size(); i++) {
            EXPECT_FLOAT_EQ((device_out[i] - 4.0f) * 0.25f, read_back[i]) << "frame " << n << " element " << i;
        }
    }
}

// A plain FLOAT32 source is quantized with zp and scale. With the QUANTIZED flag the floats are
// only rounded and clamped into bytes: -10 to 0, 1.2 to 1, 3.75 to 4, while 200 and 50 stay as
// they are.
TEST_F(VStreamTest, InputTransformContextQuantizesOrCopiesByTheUserFormat)
{
    auto qim = make_qim(QUANTIZED_MODEL);
    auto infos = qim.get_input_stream_infos("q");
    ASSERT_TRUE(infos.has_value());
    const auto &info = infos->at(0);
    struct Case {
        const char *what;
        kelzo_transform_params_t params;
        std::vector<uint8_t> expected;
    };
    const std::vector<Case> cases = {
        {"float32, not quantized",
         {KELZO_STREAM_TRANSFORM_COPY, {KELZO_FORMAT_TYPE_FLOAT32, KELZO_FORMAT_ORDER_AUTO, KELZO_FORMAT_FLAGS_NONE}},
         DEVICE_BYTES},
        {"float32, already quantized",
         {KELZO_STREAM_TRANSFORM_COPY,
          {KELZO_FORMAT_TYPE_FLOAT32, KELZO_FORMAT_ORDER_AUTO, KELZO_FORMAT_FLAGS_QUANTIZED}},
         {0, 200, 1, 4, 0, 50}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto context = InputTransformContext::create(info, c.params);
        ASSERT_TRUE(context.has_value());
        ASSERT_EQ(USER_VALUES.size() * sizeof(float), (*context)->get_src_frame_size());
        // Sized to the stream's device frame, six bytes, the length of each expected vector.
        std::vector<uint8_t> device(info.hw_frame_size);
        ASSERT_EQ(KELZO_SUCCESS,
                  (*context)->transform(MemoryView::create_const(USER_VALUES.data(), (*context)->get_src_frame_size()),
                                        MemoryView(device.data(), device.size())));
        EXPECT_EQ(c.expected, device);
        // A 4-byte source instead of the 24 the context expects is refused.
        EXPECT_EQ(KELZO_INVALID_ARGUMENT, (*context)->transform(MemoryView::create_const(USER_VALUES.data(), 4),
                                                                MemoryView(device.data(), device.size())));
    }
    // Without a transformation the host frame is the device frame.
    kelzo_transform_params_t none{KELZO_STREAM_NO_TRANSFORM,
                                  {KELZO_FORMAT_TYPE_AUTO, KELZO_FORMAT_ORDER_AUTO, KELZO_FORMAT_FLAGS_NONE}};
    auto copy = InputTransformContext::create(info, none);
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(info.hw_frame_size, (*copy)->get_src_frame_size());
    // An order the stream does not have is refused.
    kelzo_transform_params_t other_order{KELZO_STREAM_TRANSFORM_COPY,
                                         {KELZO_FORMAT_TYPE_UINT8, KELZO_FORMAT_ORDER_NHWC, KELZO_FORMAT_FLAGS_NONE}};
    EXPECT_EQ(KELZO_NOT_SUPPORTED, InputTransformContext::create(info, other_order).status());
}

// Per class the device writes a 2-byte box count, then 4 boxes of bbox_size 10, five little-endian
// UINT16 values each: 2 + 4*10 = 42 bytes. On the host each class is one FLOAT32 count plus 4*5
// values, 21 floats, so 3 classes take 252 bytes. Values are scaled by 0.5, and boxes past the
// count read zero.
TEST_F(VStreamTest, NmsOutputsBecomeTheHostNmsLayout)
{
    auto qim = make_qim(R"({"network_groups": [{"name": "d", "networks": [{"name": "d/d",
        "inputs": [{"name": "d/in", "shape": [1, 1, 4], "format": {"type": "UINT8", "order": "NC"}}],
        "outputs": [{"name": "d/nms", "format": {"type": "UINT16", "order": "KELZO_NMS"},
                     "quant": {"zp": 0, "scale": 0.5},
                     "nms": {"number_of_classes": 3, "max_bboxes_per_class": 4, "bbox_size": 10}}]}]}]})");
    auto groups = configure(qim);
    auto vstreams = VStreamsBuilder::create_vstreams(*groups.at(0), false, KELZO_FORMAT_TYPE_AUTO);
    ASSERT_TRUE(vstreams.has_value());
    auto &output = vstreams->second.at(0);
    const auto &info = output.get_info();
    ASSERT_EQ(KELZO_FORMAT_ORDER_KELZO_NMS, info.format.order);
    ASSERT_EQ(KELZO_FORMAT_TYPE_FLOAT32, info.format.type);
    EXPECT_EQ((4u * 5 + 1) * 3 * sizeof(float), output.get_frame_size());
    auto &input = vstreams->first.at(0);
    const std::vector<uint8_t> in(4, 7);
    std::vector<float> host(output.get_frame_size() / sizeof(float));
    ASSERT_EQ(KELZO_SUCCESS, input.write(MemoryView::create_const(in.data(), in.size())));
    ASSERT_EQ(KELZO_SUCCESS, output.read(MemoryView(host.data(), output.get_frame_size())));
    const auto device = sim::expected_output(0, sim::input_checksum({in}), 0, stream_description(qim, "d/nms"));
    // Little-endian UINT16: bytes 0x03 then 0x01 give 259.
    auto u16 = [&](size_t offset) { return uint32_t(device[offset] | (device[offset + 1] << 8)); };
    size_t boxes = 0;
    for (size_t cls = 0; cls < 3; cls++) {
        // For class 1 the device block starts at byte 42 and the host block at float 21.
        const size_t offset = cls * (2 + 4 * 10);
        const size_t base = cls * (4 * 5 + 1);
        const uint32_t count = u16(offset);
        ASSERT_LE(count, 4u);
        boxes += count;
        EXPECT_FLOAT_EQ(float(count), host[base]);
        for (size_t b = 0; b < 4; b++) {
            for (size_t v = 0; v < 5; v++) {
                // Class 0, box 1, value 2 lies at device byte 2 + 10 + 4 = 16 and at host float 1
                // + 5 + 2 = 8.
                const float expected = (b < count) ? u16(offset + 2 + b * 10 + v * 2) * 0.5f : 0.0f;
                EXPECT_FLOAT_EQ(expected, host[base + 1 + b * 5 + v]) << "class " << cls << " box " << b;
            }
        }
    }
    // At least one box must come through, or the per-box checks would compare only zeros.
    EXPECT_GT(boxes, 0u);

    // A score threshold above every score leaves no box.
    ASSERT_EQ(KELZO_SUCCESS, output.set_nms_score_threshold(1e9f));
    ASSERT_EQ(KELZO_SUCCESS, input.write(MemoryView::create_const(in.data(), in.size())));
    ASSERT_EQ(KELZO_SUCCESS, output.read(MemoryView(host.data(), output.get_frame_size())));
    for (size_t cls = 0; cls < 3; cls++) {
        // Each class's count sits at float cls*21.
        EXPECT_EQ(0.0f, host[cls * 21]);
    }
}

// Enables every element statistic on the input only, then runs 150 frames. Element counters skip
// the warm-up frames, while whole-pipeline latency counts each frame.
TEST_F(VStreamTest, PipelineElementsAreLinkedAndMeasureAfterTheWarmUpFrames)
{
    auto qim = make_qim(QUANTIZED_MODEL);
    auto groups = configure(qim);
    auto &group = *groups.at(0);
    auto input_params = group.make_input_vstream_params(false, KELZO_FORMAT_TYPE_FLOAT32, 1000, 2, "");
    auto output_params = group.make_output_vstream_params(false, KELZO_FORMAT_TYPE_FLOAT32, 1000, 2, "q/q");
    ASSERT_TRUE(input_params.has_value());
    ASSERT_TRUE(output_params.has_value());
    ASSERT_EQ(1u, input_params->count("q/in"));
    EXPECT_EQ(KELZO_FORMAT_FLAGS_NONE, input_params->at("q/in").user_buffer_format.flags);
    EXPECT_EQ(1000u, input_params->at("q/in").timeout_ms);
    EXPECT_EQ(KELZO_NOT_FOUND, group.make_input_vstream_params(true, KELZO_FORMAT_TYPE_AUTO, 1, 1, "nope").status());
    for (auto &entry : *input_params) {
        // Only input parameters get statistics flags; output parameters stay as built, and the
        // checks below find no statistics on the output.
        entry.second.pipeline_elements_stats_flags = static_cast<kelzo_pipeline_elem_stats_flags_t>(
            KELZO_PIPELINE_ELEM_STATS_MEASURE_FPS | KELZO_PIPELINE_ELEM_STATS_MEASURE_LATENCY |
            KELZO_PIPELINE_ELEM_STATS_MEASURE_QUEUE_SIZE);
        entry.second.vstream_stats_flags = KELZO_VSTREAM_STATS_MEASURE_LATENCY;
    }
    auto inputs = VStreamsBuilder::create_input_vstreams(group, *input_params);
    auto outputs = VStreamsBuilder::create_output_vstreams(group, *output_params);
    ASSERT_TRUE(inputs.has_value());
    ASSERT_TRUE(outputs.has_value());
    auto &input = inputs->at(0);
    auto &output = outputs->at(0);

    const auto &pipeline = input.get_pipeline();
    // The input pipeline is PreInfer then HwWrite, linked both ways: the first element's source
    // leads to the second element, whose sink points back at that source.
    ASSERT_EQ(2u, pipeline.size());
    EXPECT_EQ("PreInfer_q/in", pipeline[0]->name());
    EXPECT_EQ("HwWrite_q/in", pipeline[1]->name());
    ASSERT_NE(nullptr, pipeline[0]->sources().at(0).next());
    EXPECT_EQ(pipeline[1].get(), &pipeline[0]->sources().at(0).next()->element());
    EXPECT_EQ(&pipeline[0]->sources().at(0), pipeline[1]->sinks().at(0).prev());
    EXPECT_EQ(2u, output.get_pipeline().size());
    // Statistics exist only where they were asked for, queue sizes only where an element owns a queue.
    EXPECT_EQ(2u, input.get_fps_accumulators().size());
    EXPECT_EQ(2u, input.get_latency_accumulators().size());
    ASSERT_EQ(1u, input.get_queue_size_accumulators().size());
    EXPECT_EQ(1u, input.get_queue_size_accumulators().count("HwWrite_q/in"));
    EXPECT_NE(nullptr, input.get_pipeline_latency_accumulator());
    EXPECT_TRUE(output.get_fps_accumulators().empty());
    EXPECT_EQ(nullptr, output.get_pipeline_latency_accumulator());

    constexpr uint64_t FRAMES = 150;
    // Reads run on their own thread so output frames drain while the main thread writes all 150.
    std::thread reader([&]() {
        std::vector<float> out(12);
        for (uint64_t n = 0; n < FRAMES; n++) {
            ASSERT_EQ(KELZO_SUCCESS, output.read(MemoryView(out.data(), output.get_frame_size())));
        }
    });
    for (uint64_t n = 0; n < FRAMES; n++) {
        ASSERT_EQ(KELZO_SUCCESS, input.write(MemoryView::create_const(USER_VALUES.data(), input.get_frame_size())));
    }
    EXPECT_EQ(KELZO_SUCCESS, input.flush());
    reader.join();
    // Per-element counters skip the first WARMUP_FRAMES frames, so each holds 150 minus that many
    // samples.
    const auto measured = FRAMES - sim::SimPipelineElement::WARMUP_FRAMES;
    for (const auto &entry : input.get_fps_accumulators()) {
        EXPECT_EQ(measured, entry.second->count().value()) << entry.first;
        EXPECT_GT(entry.second->mean().value(), 0.0);
        EXPECT_EQ("fps", entry.second->data_name());
    }
    // The HwWrite queue counter also skips the warm-up, and its largest sample never exceeds the
    // group's queue capacity.
    auto queue = input.get_queue_size_accumulators().at("HwWrite_q/in").at(0)->get();
    EXPECT_EQ(measured, queue.count().value());
    EXPECT_LE(queue.max().value(), double(sim::GroupCore::QUEUE_CAPACITY));
    // The whole-pipeline latency counter has no warm-up and counts all 150 frames.
    EXPECT_EQ(FRAMES, input.get_pipeline_latency_accumulator()->count().value());
}

// A map naming a stream the group lacks is refused. A 3-byte write or read is refused because it
// is not the frame size (24 in, 48 out), although the buffer behind it holds 1024 bytes.
TEST_F(VStreamTest, UnknownNamesAndWrongSizesAreRefused)
{
    auto qim = make_qim(QUANTIZED_MODEL);
    auto groups = configure(qim);
    std::map<std::string, kelzo_vstream_params_t> params;
    params["nope"] = kelzo_vstream_params_t{};
    EXPECT_EQ(KELZO_NOT_FOUND, VStreamsBuilder::create_input_vstreams(*groups.at(0), params).status());
    auto vstreams = VStreamsBuilder::create_vstreams(*groups.at(0), false, KELZO_FORMAT_TYPE_FLOAT32);
    ASSERT_TRUE(vstreams.has_value());
    std::vector<uint8_t> buffer(1024);
    EXPECT_EQ(KELZO_INVALID_ARGUMENT, vstreams->first.at(0).write(MemoryView(buffer.data(), 3)));
    EXPECT_EQ(KELZO_INVALID_ARGUMENT, vstreams->second.at(0).read(MemoryView(buffer.data(), 3)));
}

} // namespace
