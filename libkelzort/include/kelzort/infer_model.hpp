// The infer-model interface: a network group of a model file, run frame by frame with buffers the caller binds.
//
//   auto model = vdevice.create_infer_model("model.qim", "");   // InferModel, edges in the user formats
//   model->input("in").value().set_format_type(KELZO_FORMAT_TYPE_FLOAT32);
//   auto configured = model->configure();                        // ConfiguredInferModel
//   auto bindings = configured->create_bindings();               // one buffer slot per edge
//   bindings->input("in")->set_buffer(MemoryView(data, size));
//   auto job = configured->run_async(*bindings, callback);       // AsyncInferJob
//
// Jobs run in submission order and pipeline: up to get_async_queue_size() frames are in flight at once. Each
// job's completion function is called exactly once, on the configured model's own completion thread, in
// submission order; after shutdown() has returned none is called any more.
#ifndef KELZORT_INFER_MODEL_HPP
#define KELZORT_INFER_MODEL_HPP

#include "kelzort/buffer.hpp"
#include "kelzort/expected.hpp"
#include "kelzort/export.h"
#include "kelzort/inference_types.h"
#include "kelzort/network_group.hpp"
#include "kelzort/types.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kelzort {

namespace sim {
struct InferModelState;
struct InferEdgeState;
struct BindingSlot;
class InferPipeline;
struct InferJobState;
} // namespace sim

struct AsyncInferCompletionInfo {
    // 0, 63 when the model was shut down before the job ended, or the failure that ended it.
    kelzo_status status;
};

// A handle on one job. Move-only. Dropping a handle that was not detached waits for the job to end; a detached
// job runs to its end and calls its completion function whether or not the handle is kept.
class KELZORT_API AsyncInferJob final {
public:
    // An empty handle: wait gives 0 at once.
    AsyncInferJob() = default;
    KELZORT_LOCAL explicit AsyncInferJob(std::shared_ptr<sim::InferJobState> job) : m_job(std::move(job)) {}
    AsyncInferJob(AsyncInferJob &&other) noexcept;
    AsyncInferJob &operator=(AsyncInferJob &&other) noexcept;
    AsyncInferJob(const AsyncInferJob &) = delete;
    AsyncInferJob &operator=(const AsyncInferJob &) = delete;
    ~AsyncInferJob();

    // Waits until the job has ended and its completion function has returned: the job's status, or 4 after the
    // timeout. On the model's completion thread it does not wait: the status of a job that has ended, else 6.
    kelzo_status wait(std::chrono::milliseconds timeout);
    void detach();

private:
    std::shared_ptr<sim::InferJobState> m_job;
    bool m_detached = false;
};

class KELZORT_API ConfiguredInferModel final {
public:
    // One buffer slot per input and output. Copies are independent: a buffer set on a copy leaves the original
    // as it was.
    class KELZORT_API Bindings final {
    public:
        // A handle on one slot of the bindings it was taken from.
        class KELZORT_API InferStream final {
        public:
            KELZORT_LOCAL explicit InferStream(std::shared_ptr<sim::BindingSlot> slot) : m_slot(std::move(slot)) {}
            // The view must hold exactly one frame of the edge in its user format (else 2).
            kelzo_status set_buffer(MemoryView view);
            // The view last set; 6 when none was set.
            Expected<MemoryView> get_buffer() const;
            const std::string &name() const;
            size_t get_frame_size() const;

        private:
            std::shared_ptr<sim::BindingSlot> m_slot;
        };

        KELZORT_LOCAL Bindings(std::vector<std::shared_ptr<sim::BindingSlot>> inputs,
                               std::vector<std::shared_ptr<sim::BindingSlot>> outputs);
        Bindings(const Bindings &other);
        Bindings &operator=(const Bindings &other);
        Bindings(Bindings &&other) noexcept = default;
        Bindings &operator=(Bindings &&other) noexcept = default;
        ~Bindings();

        // The unnamed forms need a model with exactly one input (output), else 2; an unknown name gives 61.
        Expected<InferStream> input();
        Expected<InferStream> input(const std::string &name);
        Expected<InferStream> output();
        Expected<InferStream> output(const std::string &name);

        // The slots, inputs then outputs in the model's order (for the runtime).
        KELZORT_LOCAL const std::vector<std::shared_ptr<sim::BindingSlot>> &input_slots() const { return m_inputs; }
        KELZORT_LOCAL const std::vector<std::shared_ptr<sim::BindingSlot>> &output_slots() const { return m_outputs; }

    private:
        std::vector<std::shared_ptr<sim::BindingSlot>> m_inputs;
        std::vector<std::shared_ptr<sim::BindingSlot>> m_outputs;
    };

    using Callback = std::function<void(const AsyncInferCompletionInfo &completion_info)>;

    KELZORT_LOCAL explicit ConfiguredInferModel(std::shared_ptr<sim::InferPipeline> pipeline);
    ConfiguredInferModel(ConfiguredInferModel &&other) noexcept = default;
    ConfiguredInferModel &operator=(ConfiguredInferModel &&other) noexcept;
    ConfiguredInferModel(const ConfiguredInferModel &) = delete;
    ConfiguredInferModel &operator=(const ConfiguredInferModel &) = delete;
    // Shuts the model down (pending jobs end with 63) and waits for its threads.
    ~ConfiguredInferModel();

    Expected<Bindings> create_bindings();

    // 0 once `frames_count` more frames fit in the queue; 4 after the timeout, 63 after shutdown, 43 when the
    // model is not active (scheduling "none"); a count above get_async_queue_size() gives 2.
    kelzo_status wait_for_async_ready(std::chrono::milliseconds timeout, uint32_t frames_count = 1);
    Expected<size_t> get_async_queue_size() const;

    // One frame per bindings set, all in one job. The views the bindings hold at the call are the ones the job
    // uses (the caller may rebind at once); they must stay valid until the job's completion. Every slot needs a
    // buffer (else 2); 66 when the frames do not fit in the queue, 63 after shutdown, 43 when not active.
    Expected<AsyncInferJob> run_async(const std::vector<Bindings> &bindings, const Callback &callback = {});
    Expected<AsyncInferJob> run_async(const Bindings &bindings, const Callback &callback = {});
    // One frame, synchronously: the inference's status, or 4 after the timeout (the job then goes on with copies
    // of the inputs and leaves the output buffers alone).
    kelzo_status run(const Bindings &bindings, std::chrono::milliseconds timeout);

    // Scheduling "none" only (else 7); a second active model or group on the device gives 6. Deactivating first
    // lets the jobs in flight end.
    kelzo_status activate();
    kelzo_status deactivate();

    // Scheduled models only (else 6).
    kelzo_status set_scheduler_timeout(const std::chrono::milliseconds &timeout);
    kelzo_status set_scheduler_threshold(uint32_t threshold);
    kelzo_status set_scheduler_priority(uint8_t priority);

    // With hardware latency measurement set on the infer model; else, and before the first frame, 65.
    Expected<LatencyMeasurementResult> get_hw_latency_measurement();

    // Idempotent and safe from any thread: jobs in flight end with 63 and every later operation gives 63.
    // Returns once their completion functions have run (on the completion thread itself it cannot wait for the
    // call it is in).
    kelzo_status shutdown();

private:
    // One job of `count` frames, one bindings set each.
    Expected<AsyncInferJob> run_async(const Bindings *bindings, size_t count, const Callback &callback);

    std::shared_ptr<sim::InferPipeline> m_pipeline; // null once moved from
};

// A network group of a model file, prepared for the infer-model interface. Made by VDevice::create_infer_model
// and held by shared pointer.
class KELZORT_API InferModel final {
public:
    // A handle on one input or output edge; every copy refers to the same edge of the same model.
    class KELZORT_API InferStream final {
    public:
        KELZORT_LOCAL explicit InferStream(std::shared_ptr<sim::InferEdgeState> edge) : m_edge(std::move(edge)) {}

        const std::string &name() const;
        // Bytes of one frame in the edge's user format.
        size_t get_frame_size() const;
        kelzo_3d_image_shape_t shape() const;
        // The user format: the virtual stream's own type and order until set, flags NONE. AUTO takes the
        // virtual stream's own part.
        kelzo_format_t format() const;
        void set_format_type(kelzo_format_type_t type);
        void set_format_order(kelzo_format_order_t order);
        std::vector<kelzo_quant_info_t> get_quant_infos() const;
        bool is_nms() const;
        // 6 for an edge that is not NMS.
        Expected<kelzo_nms_shape_t> get_nms_shape() const;
        // NMS outputs; kept for configure(), which applies them as OutputVStream does.
        void set_nms_score_threshold(float threshold);
        void set_nms_iou_threshold(float threshold);
        void set_nms_max_proposals_per_class(uint32_t max_proposals_per_class);
        void set_nms_max_accumulated_mask_size(uint32_t max_accumulated_mask_size);

    private:
        std::shared_ptr<sim::InferEdgeState> m_edge;
    };

    KELZORT_LOCAL explicit InferModel(std::shared_ptr<sim::InferModelState> state);
    InferModel(const InferModel &) = delete;
    InferModel &operator=(const InferModel &) = delete;
    ~InferModel();

    const std::string &get_network_group_name() const;
    const std::vector<std::string> &get_input_names() const;
    const std::vector<std::string> &get_output_names() const;
    const std::vector<InferStream> &inputs() const;
    const std::vector<InferStream> &outputs() const;
    // The unnamed forms need exactly one input (output), else 2; an unknown name gives 61.
    Expected<InferStream> input();
    Expected<InferStream> input(const std::string &name);
    Expected<InferStream> output();
    Expected<InferStream> output(const std::string &name);

    // Settings of the network group that configure() configures (0: the model's default batch).
    void set_batch_size(uint16_t batch_size);
    void set_power_mode(kelzo_power_mode_t power_mode);
    void set_hw_latency_measurement_flags(kelzo_latency_measurement_flags_t latency);

    // Configures the network group on the virtual device (numbered after the groups configured before it) and
    // builds its pipeline; every call gives a separate configured model. 8 once the virtual device is gone.
    Expected<ConfiguredInferModel> configure();

private:
    std::shared_ptr<sim::InferModelState> m_state;
};

} // namespace kelzort

#endif
