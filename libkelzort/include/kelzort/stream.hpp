// Raw streams of a configured network group: one frame, exactly as the device transfers it, per write or read.
#ifndef KELZORT_STREAM_HPP
#define KELZORT_STREAM_HPP

#include "kelzort/export.h"
#include "kelzort/buffer.hpp"
#include "kelzort/expected.hpp"
#include "kelzort/inference_types.h"
#include "kelzort/info_types.h"
#include "kelzort/stream_types.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kelzort {

// Streams belong to their network group and are handed out by reference.
class KELZORT_API InputStream {
public:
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

protected:
    InputStream() = default;
};

class KELZORT_API OutputStream {
public:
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

protected:
    OutputStream() = default;
};

using InputStreamRefVector = std::vector<std::reference_wrapper<InputStream>>;
using OutputStreamRefVector = std::vector<std::reference_wrapper<OutputStream>>;

} // namespace kelzort

#endif
