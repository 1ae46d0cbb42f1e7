// Ends a model's edges without the group's shutdown, for when that fails: an edge that simply stopped would leave
// its peers blocked in transfers that wait for its frames (a read for a frame never written, a write for room that
// only the reads make). So every edge claims its frames one at a time, and once the edges are stopped, each moves
// on to the highest count any edge had claimed and no further: every transfer of the model then completes.
#ifndef KELZORTCLI_RUN2_EDGE_STOP_HPP
#define KELZORTCLI_RUN2_EDGE_STOP_HPP

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class EdgeStop final {
public:
    // One edge's claims, made by one thread at a time.
    class Edge final {
    public:
        Edge(std::shared_ptr<EdgeStop> stop, size_t index) : m_stop(std::move(stop)), m_index(index) {}
        // Whether to move the edge's next frame.
        bool claim() { return m_stop->claim(m_index); }

    private:
        std::shared_ptr<EdgeStop> m_stop;
        size_t m_index;
    };

    explicit EdgeStop(size_t edges_count) : m_claimed(edges_count) {}
    EdgeStop(const EdgeStop &) = delete;
    EdgeStop &operator=(const EdgeStop &) = delete;

    // From now on no edge claims beyond the highest count claimed so far. Any thread, once or more.
    void stop();

private:
    bool claim(size_t index);

    // Each on a cache line of its own: every edge writes its count once per frame.
    struct alignas(64) Claimed {
        std::atomic<uint64_t> count{0};
    };
    std::vector<Claimed> m_claimed;
    std::atomic<bool> m_stopping{false};
    std::mutex m_mutex;
    uint64_t m_last = 0; // the count every edge stops at, set under the lock together with m_stopping
};

#endif
