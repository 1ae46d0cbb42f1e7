#include "support/fork_generation.hpp"

#include <pthread.h>

#include <atomic>

namespace kelzort {
namespace support {

namespace {

std::atomic<unsigned> g_generation{0};
std::atomic<Abandoned *> g_abandoned{nullptr};

// In the child, on its only thread, before anything else of it runs.
void count_fork() { g_generation.fetch_add(1, std::memory_order_relaxed); }

const bool g_counting = (0 == pthread_atfork(nullptr, nullptr, &count_fork));

} // namespace

unsigned fork_generation()
{
    (void)g_counting;
    return g_generation.load(std::memory_order_relaxed);
}

void keep_for_good(Abandoned *abandoned)
{
    abandoned->next = g_abandoned.load(std::memory_order_relaxed);
    while (!g_abandoned.compare_exchange_weak(abandoned->next, abandoned, std::memory_order_release,
                                              std::memory_order_relaxed)) {
    }
}

} // namespace support
} // namespace kelzort
