// Raw streams of a configured network group: one frame, exactly as the device transfers it, per write or read.
#ifndef KELZORT_STREAM_HPP
#define KELZORT_STREAM_HPP

#include "kelzort/buffer.hpp"
#include "kelzort/expected.hpp"
#include "kelzort/export.h"
#include "kelzort/inference_types.h"
#include "kelzort/info_types.h"
#include "kelzort/stream_types.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kelzort {

// Streams belong to their network group and are handed out by reference.
//
// A stream configured with KELZO_STREAM_FLAGS_ASYNC moves frames only with the asynchronous operations (the
// blocking ones give 6), and a synchronous stream only with the blocking ones (the asynchronous ones give 6).
// Asynchronous transfers wait in a bounded queue (get_async_max_queue_size); a runtime thread of the stream
// performs them in launch order and calls each completion function exactly once, in launch order, after the
// transfer has left the queue. Completion functions must not destroy the stream's network group.
class KELZORT_API InputStream {
public:
    // The transfer's status (0, or 63 when the group was shut down first) and the view it was launched with.
    struct CompletionInfo {
        kelzo_status status;
        const void *buffer_addr;
        size_t buffer_size;
    };
    using TransferDoneCallback = std::function<void(const CompletionInfo &completion_info)>;

    virtual ~InputStream() = default;
    InputStream(const InputStream &) = delete;
    InputStream &operator=(const InputStream &) = delete;

    // Blocks until the device takes the frame. The view must hold exactly one frame (else 2). Status 4 after the
    // stream's timeout, 43 when the group is not active (and not scheduled), 63 once the group is shut down.
    virtual kelzo_status write(const MemoryView &buffer) = 0;
    // Blocks until every written frame has been taken by the core; the same statuses as write.
    virtual kelzo_status flush() = 0;

    virtual size_t get_frame_size() const = 0;
    virtual const kelzo_stream_info_t &get_info() const = 0;
    virtual const std::string &name() const = 0;
    virtual const std::string &network_name() const = 0;
    virtual kelzo_stream_interface_t get_interface() const = 0;
    virtual std::chrono::milliseconds get_timeout() const = 0;
    virtual kelzo_status set_timeout(std::chrono::milliseconds timeout) = 0;
    // Frames the device holds for this input and has not consumed yet.
    virtual size_t get_pending_frames_count() const = 0;

    // 0 once a transfer of `transfer_size` bytes (one frame, else 2) can be launched without a full queue;
    // 4 after the timeout, 63 once the group is shut down, 43 when it is not active (and not scheduled).
    virtual kelzo_status wait_for_async_ready(size_t transfer_size, std::chrono::milliseconds timeout) = 0;
    virtual Expected<size_t> get_async_max_queue_size() const = 0;
    // Queues one frame (exactly get_frame_size() bytes, else 2); the view must stay valid until its completion.
    // 66 when the queue is full, 63 after shutdown, 43 when the group is not active (and not scheduled).
    // The transfer completes once the device has taken the frame.
    virtual kelzo_status write_async(const MemoryView &buffer, const TransferDoneCallback &user_callback) = 0;

protected:
    InputStream() = default;
};

class KELZORT_API OutputStream {
public:
    struct CompletionInfo {
        kelzo_status status;
        void *buffer_addr;
        size_t buffer_size;
    };
    using TransferDoneCallback = std::function<void(const CompletionInfo &completion_info)>;

    virtual ~OutputStream() = default;
    OutputStream(const OutputStream &) = delete;
    OutputStream &operator=(const OutputStream &) = delete;

    // Blocks until one frame is ready and copies it into the view, which must hold exactly one frame (else 2).
    // Status 4 after the stream's timeout, 43 when the group is not active (and not scheduled), 63 once the group
    // is shut down.
    virtual kelzo_status read(MemoryView buffer) = 0;

    virtual size_t get_frame_size() const = 0;
    virtual const kelzo_stream_info_t &get_info() const = 0;
    virtual const std::string &name() const = 0;
    virtual const std::string &network_name() const = 0;
    virtual kelzo_stream_interface_t get_interface() const = 0;
    virtual std::chrono::milliseconds get_timeout() const = 0;
    virtual kelzo_status set_timeout(std::chrono::milliseconds timeout) = 0;
    // Frames produced (ready or still in flight) and not read yet.
    virtual size_t get_pending_frames_count() const = 0;

    // As for InputStream. A read completes once a frame is ready and has been copied into the view.
    virtual kelzo_status wait_for_async_ready(size_t transfer_size, std::chrono::milliseconds timeout) = 0;
    virtual Expected<size_t> get_async_max_queue_size() const = 0;
    virtual kelzo_status read_async(MemoryView buffer, const TransferDoneCallback &user_callback) = 0;

protected:
    OutputStream() = default;
};

using InputStreamRefVector = std::vector<std::reference_wrapper<InputStream>>;
using OutputStreamRefVector = std::vector<std::reference_wrapper<OutputStream>>;

} // namespace kelzort

#endif
