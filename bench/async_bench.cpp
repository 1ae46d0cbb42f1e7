// Drives the simulated runtime's asynchronous interfaces with nothing else around them and prints frames per
// second: the yardstick that run2 and the Python module are measured against.
//
//   kelzort-async-bench MODEL.qim [SECONDS] [MODE...]
//
// MODE is raw_async_single_thread (one thread keeps every raw stream's queue full), raw_async (one thread per
// raw stream) or full_async (one thread keeps the infer model's queue full); all three by default. full_async_busy
// is full_async with 1 us of the launching thread's own work before each job, as a program around the loop has
// (the Python module's loop among them): how much of full_async's rate needs a loop that does nothing else. The
// model's only network group runs on a round-robin virtual device; a frame counts when the first output has it
// (raw) or its job has completed (full_async).
#include "bench_args.hpp"
#include "kelzort/kelzort.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace kelzort;

namespace {
using Clock = std::chrono::steady_clock;
// How long a wait for room in a queue may block. A wait that ends without success stops the mode
// with that status (full_async) or stops that stream's thread and records the status (raw_async).
constexpr auto READY_TIMEOUT = std::chrono::seconds(10);

// status stays KELZO_SUCCESS unless a launch or a wait fails. frames is counted from completion
// callbacks, and seconds runs from the mode's start to the moment frames is read.
struct Result {
    kelzo_status status = KELZO_SUCCESS;
    uint64_t frames = 0;
    double seconds = 0;
};

// Raw streams of the model's group, configured asynchronous.
struct RawGroup {
    // Holds the virtual device that the group was configured on, so both are kept together for the
    // whole run.
    std::unique_ptr<VDevice> vdevice;
    std::shared_ptr<ConfiguredNetworkGroup> group;
    std::vector<std::vector<uint8_t>> inputs;
    std::vector<std::vector<std::vector<uint8_t>>> outputs; // per output, one buffer per queue slot

    // Returns the first failing status from device creation, parameter creation or configuration.
    // Only the first entry of the params map gets asynchronous flags and is configured, so the
    // group is always the model's first network group.
    static Expected<RawGroup> create(Qim &qim)
    {
        RawGroup raw;
        auto vdevice = VDevice::create();
        if (!vdevice) {
            return vdevice.status();
        }
        raw.vdevice = vdevice.release();
        auto params = raw.vdevice->create_configure_params(qim);
        if (!params) {
            return params.status();
        }
        // The flags have to be in the params before configure, because configure is what turns
        // them into asynchronous streams.
        for (auto &stream : params->begin()->second.stream_params_by_name) {
            stream.second.flags = KELZO_STREAM_FLAGS_ASYNC;
        }
        auto groups = raw.vdevice->configure(qim, {*params->begin()});
        if (!groups) {
            return groups.status();
        }
        raw.group = groups->at(0);
        for (InputStream &stream : raw.group->get_input_streams()) {
            // One constant-filled frame per input, reused by every write on that stream.
            raw.inputs.emplace_back(stream.get_frame_size(), 0xAB);
        }
        for (OutputStream &stream : raw.group->get_output_streams()) {
            // Each output gets as many buffers as its asynchronous queue holds, and callers hand
            // them out in turn.
            raw.outputs.emplace_back(stream.get_async_max_queue_size().value(),
                                     std::vector<uint8_t>(stream.get_frame_size()));
        }
        return raw;
    }
};

// One transfer per free queue slot of every stream, from one thread; completions free their slot.
Result raw_single_thread(Qim &qim, std::chrono::seconds duration)
{
    auto raw = RawGroup::create(qim);
    if (!raw) {
        return {raw.status()};
    }
    auto inputs = raw->group->get_input_streams();
    auto outputs = raw->group->get_output_streams();
    std::mutex mutex;
    std::condition_variable freed;
    // Free queue slots per stream: input streams come first, then output streams. They start at
    // each queue's size. With 2 inputs and 1 output, each with a queue of 4, this is {4, 4, 4},
    // and index 2 stands for output 0.
    std::vector<size_t> free_slots;
    for (InputStream &stream : inputs) {
        free_slots.push_back(stream.get_async_max_queue_size().value());
    }
    for (OutputStream &stream : outputs) {
        free_slots.push_back(stream.get_async_max_queue_size().value());
    }
    // The next buffer to use for each output; it wraps around the output's buffers.
    std::vector<size_t> next_buffer(outputs.size(), 0);
    std::atomic<uint64_t> frames{0};
    // Called from completion callbacks. The count changes under the mutex so the launcher's
    // predicate sees it, and the notify comes after the lock is released.
    auto release = [&](size_t slot) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            free_slots[slot]++;
        }
        freed.notify_one();
    };

    Result result;
    const auto start = Clock::now();
    const auto end = start + duration;
    while (Clock::now() < end) {
        size_t slot = 0;
        {
            std::unique_lock<std::mutex> lock(mutex);
            // Picks the lowest index that has room, so when several streams have room, inputs are
            // served before outputs. With {0, 3, 1}, slot is 1.
            auto has_free = [&]() {
                for (size_t s = 0; s < free_slots.size(); s++) {
                    if (free_slots[s] > 0) {
                        slot = s;
                        return true;
                    }
                }
                return false;
            };
            // The predicate form returns false only when the deadline passes with no stream free,
            // which ends the run normally.
            if (!freed.wait_until(lock, end, has_free)) {
                break;
            }
            // The slot is reserved under the lock before the launch, so a release that runs during
            // the launch still adds to an accurate count.
            free_slots[slot]--;
        }
        kelzo_status status;
        if (slot < inputs.size()) {
            // A write completion only frees its slot. Frames are counted on the read side.
            status = inputs[slot].get().write_async(MemoryView(raw->inputs[slot].data(), raw->inputs[slot].size()),
                                                    [&, slot](const InputStream::CompletionInfo &) { release(slot); });
        } else {
            const size_t o = slot - inputs.size();
            auto &buffer = raw->outputs[o][next_buffer[o]];
            // Example with a queue of 4: the read uses buffer 3 and sets next_buffer back to 0.
            next_buffer[o] = (next_buffer[o] + 1) % raw->outputs[o].size();
            status = outputs[o].get().read_async(MemoryView(buffer.data(), buffer.size()),
                                                 [&, slot, o](const OutputStream::CompletionInfo &info) {
                                                     // Only successful reads of the first output count,
                                                     // which gives one frame per frame through the group.
                                                     if ((0 == o) && (KELZO_SUCCESS == info.status)) {
                                                         frames++;
                                                     }
                                                     release(slot);
                                                 });
        }
        // A failed launch ends the mode with its status. Its reserved slot is never given back,
        // which does not matter because the loop stops.
        if (KELZO_SUCCESS != status) {
            result.status = status;
            break;
        }
    }
    // Frames and seconds are taken before shutdown, so completions that arrive during shutdown are
    // left out.
    result.frames = frames.load();
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    raw->group->shutdown();
    return result;
}

// One thread per raw stream, each launching as fast as its queue admits.
Result raw_threads(Qim &qim, std::chrono::seconds duration)
{
    auto raw = RawGroup::create(qim);
    if (!raw) {
        return {raw.status()};
    }
    std::atomic<uint64_t> frames{0};
    // Stored as an int so it can be atomic. If several threads fail, the last one to store wins.
    std::atomic<int> failure{KELZO_SUCCESS};
    std::vector<std::thread> threads;
    // Launches until the group is shut down.
    auto pump = [&failure](auto &stream, size_t size, auto launch) {
        while (true) {
            auto status = stream.wait_for_async_ready(size, READY_TIMEOUT);
            if (KELZO_SUCCESS == status) {
                status = launch();
            }
            if (KELZO_SUCCESS != status) {
                if (KELZO_STREAM_ABORT != status) {
                    failure = status;
                }
                return;
            }
        }
    };
    // start is taken before the threads are created, so their start-up counts toward the measured
    // seconds.
    const auto start = Clock::now();
    auto inputs = raw->group->get_input_streams();
    for (size_t i = 0; i < inputs.size(); i++) {
        // i is copied for each thread. raw and inputs are captured by reference and stay alive
        // because every thread is joined before the function returns.
        threads.emplace_back([&, i]() {
            auto &frame = raw->inputs[i];
            pump(inputs[i].get(), frame.size(),
                 [&]() { return inputs[i].get().write_async(MemoryView(frame.data(), frame.size()), {}); });
        });
    }
    auto outputs = raw->group->get_output_streams();
    for (size_t o = 0; o < outputs.size(); o++) {
        threads.emplace_back([&, o]() {
            auto &buffers = raw->outputs[o];
            // Each thread has its own next, so the output's buffers rotate without a lock.
            size_t next = 0;
            pump(outputs[o].get(), buffers[0].size(), [&]() {
                auto &buffer = buffers[next];
                next = (next + 1) % buffers.size();
                return outputs[o].get().read_async(MemoryView(buffer.data(), buffer.size()),
                                                   [&frames, o](const OutputStream::CompletionInfo &info) {
                                                       if ((0 == o) && (KELZO_SUCCESS == info.status)) {
                                                           frames++;
                                                       }
                                                   });
            });
        });
    }
    // The main thread only times the run. Stopping is done by the shutdown below, not by the
    // threads checking a deadline.
    std::this_thread::sleep_for(duration);
    Result result;
    result.frames = frames.load();
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The threads leave pump only when a wait or launch returns non-success, so the joins depend
    // on shutdown making that happen.
    raw->group->shutdown();
    for (auto &thread : threads) {
        thread.join();
    }
    // failure is read after the joins, so every thread's store is visible.
    result.status = static_cast<kelzo_status>(failure.load());
    return result;
}

// One thread keeps the infer model's queue full, rebinding nothing: every job reuses the same buffers.
Result full_async(const std::string &path, std::chrono::seconds duration,
                  std::chrono::nanoseconds own_work = std::chrono::nanoseconds(0))
{
    auto vdevice = VDevice::create();
    if (!vdevice) {
        return {vdevice.status()};
    }
    auto model = (*vdevice)->create_infer_model(path);
    if (!model) {
        return {model.status()};
    }
    auto configured = (*model)->configure();
    if (!configured) {
        return {configured.status()};
    }
    auto bindings = configured->create_bindings();
    if (!bindings) {
        return {bindings.status()};
    }
    std::vector<std::vector<uint8_t>> buffers;
    // Each edge gets its own buffer, bound by name. Inputs are filled with 0xAB and outputs with
    // zeros.
    auto bind = [&](const std::vector<InferModel::InferStream> &edges, bool input) {
        for (const auto &edge : edges) {
            buffers.emplace_back(edge.get_frame_size(), input ? 0xAB : 0);
            auto slot = input ? bindings->input(edge.name()) : bindings->output(edge.name());
            slot->set_buffer(MemoryView(buffers.back().data(), buffers.back().size()));
        }
    };
    // The outer vector is reserved for exactly one buffer per edge, so it allocates once.
    buffers.reserve((*model)->inputs().size() + (*model)->outputs().size());
    bind((*model)->inputs(), true);
    bind((*model)->outputs(), false);

    std::atomic<uint64_t> frames{0};
    Result result;
    const auto start = Clock::now();
    const auto end = start + duration;
    while (Clock::now() < end) {
        // Spins instead of sleeping, so the launching thread stays busy for own_work the way a
        // loop with other work would. The default of 0 skips this; full_async_busy passes 1 us.
        if (own_work.count() > 0) {
            const auto until = Clock::now() + own_work;
            while (Clock::now() < until) {
            }
        }
        // Waits until the queue can take one more job.
        auto status = configured->wait_for_async_ready(READY_TIMEOUT, 1);
        if (KELZO_SUCCESS == status) {
            // Every job uses the same bindings. Only successful completions count as frames.
            auto job = configured->run_async(*bindings, [&frames](const AsyncInferCompletionInfo &info) {
                if (KELZO_SUCCESS == info.status) {
                    frames++;
                }
            });
            status = job.status();
            if (job) {
                // The handle is let go, so each job's completion is seen only through the
                // callback.
                job->detach();
            }
        }
        if (KELZO_SUCCESS != status) {
            result.status = status;
            break;
        }
    }
    result.frames = frames.load();
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // As in the raw modes, frames and seconds are fixed before shutdown.
    configured->shutdown();
    return result;
}
} // namespace

int main(int argc, char **argv)
{
    // Exit code 2 means a usage error, both here and for an unknown mode.
    if (argc < 2) {
        std::fprintf(stderr, "usage: kelzort-async-bench MODEL.qim [SECONDS] [MODE...]\n");
        return 2;
    }
    long seconds = 5;
    // argv[2] is taken as seconds only if it parses as a positive whole number; otherwise it is
    // the first mode. With "m.qim full_async", modes start at argv[2]. With "m.qim 10 raw_async",
    // seconds is 10 and modes start at argv[3].
    int first_mode = 2;
    if ((argc > 2) && bench::parse_seconds(argv[2], seconds)) {
        first_mode = 3;
    }
    std::vector<std::string> modes(argv + first_mode, argv + argc);
    if (modes.empty()) {
        modes = {"raw_async_single_thread", "raw_async", "full_async"};
    }
    // The raw modes share this one opened model, while full_async builds its own infer model from
    // the path.
    auto qim = Qim::create(argv[1]);
    if (!qim) {
        // The failing status becomes the exit code.
        return qim.status();
    }
    const auto duration = std::chrono::seconds(seconds);
    int exit_status = 0;
    for (const auto &mode : modes) {
        Result result;
        if ("raw_async_single_thread" == mode) {
            result = raw_single_thread(*qim, duration);
        } else if ("raw_async" == mode) {
            result = raw_threads(*qim, duration);
        } else if ("full_async" == mode) {
            result = full_async(argv[1], duration);
        } else if ("full_async_busy" == mode) {
            result = full_async(argv[1], duration, std::chrono::microseconds(1));
        } else {
            // An unknown mode stops the program even when earlier modes have already printed.
            std::fprintf(stderr, "unknown mode '%s'\n", mode.c_str());
            return 2;
        }
        // A failing mode does not stop the ones after it. The exit code is the status of the last
        // mode that failed.
        if (KELZO_SUCCESS != result.status) {
            std::fprintf(stderr, "%s failed: status %d\n", mode.c_str(), result.status);
            exit_status = result.status;
            continue;
        }
        // The FPS is 0 rather than a division by zero when no time was measured.
        std::printf("%s: %llu frames in %.3f s: %.2f FPS\n", mode.c_str(),
                    static_cast<unsigned long long>(result.frames), result.seconds,
                    (result.seconds > 0) ? result.frames / result.seconds : 0.0);
    }
    return exit_status;
}
