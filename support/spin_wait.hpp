// Brief busy waits of hand-offs between threads.
//
// While frames flow, the change a thread waits for comes within microseconds, and sleeping costs a system call
// and a context switch on both sides. So a waiter first watches for the change for a short bound, pausing the
// processor between looks, and then sleeps. It never gives its processor away while it waits: on a busy machine
// that would hand another process a whole time slice.
#ifndef KELZORT_SUPPORT_SPIN_WAIT_HPP
#define KELZORT_SUPPORT_SPIN_WAIT_HPP

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace kelzort {
namespace support {

// How long a waiter watches before it sleeps, at most: about what a sleep and a wake-up cost together.
constexpr auto SPIN_BOUND = std::chrono::microseconds(20);
constexpr auto SPIN_FLOOR = std::chrono::microseconds(1);

// Tells the processor that this is a busy wait (lets the sibling hardware thread run, saves power).
inline void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield" ::: "memory");
#else
    std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
}

// Watches `done` for up to `bound`; whether it came true. The clock is read only every few looks.
template <typename Done>
bool spin_until(Done done, std::chrono::nanoseconds bound = SPIN_BOUND)
{
    constexpr int LOOKS_PER_CLOCK_READ = 32;
    const auto until = std::chrono::steady_clock::now() + bound;
    while (true) {
        for (int i = 0; i < LOOKS_PER_CLOCK_READ; i++) {
            if (done()) {
                return true;
            }
            cpu_relax();
        }
        if (std::chrono::steady_clock::now() >= until) {
            return done();
        }
    }
}

// How long the waiters of one place watch, learnt from how their last watches ended: a watch that saw its change
// lets the next watch twice as long (up to SPIN_BOUND), one that ended in a sleep halves it (down to SPIN_FLOOR).
// So a waiter whose partner keeps it waiting long (a slow stage, a partner without a processor) soon sleeps at
// once instead of burning processor time, and one whose changes come quickly keeps watching.
class SpinBudget final {
public:
    template <typename Done>
    bool spin(Done done, std::chrono::nanoseconds cap = SPIN_BOUND)
    {
        const auto bound = std::min(cap, std::chrono::nanoseconds(m_bound_ns.load(std::memory_order_relaxed)));
        const bool seen = spin_until(done, bound);
        const auto next = seen ? std::min<int64_t>(2 * bound.count(), SPIN_BOUND_NS)
                               : std::max<int64_t>(bound.count() / 2, SPIN_FLOOR_NS);
        m_bound_ns.store(next, std::memory_order_relaxed);
        return seen;
    }

private:
    static constexpr int64_t SPIN_BOUND_NS = std::chrono::nanoseconds(SPIN_BOUND).count();
    static constexpr int64_t SPIN_FLOOR_NS = std::chrono::nanoseconds(SPIN_FLOOR).count();
    std::atomic<int64_t> m_bound_ns{SPIN_BOUND_NS};
};

} // namespace support
} // namespace kelzort

#endif
