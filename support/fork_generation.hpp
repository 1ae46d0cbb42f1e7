// What the child of a fork inherits from its parent.
//
// A child of fork() has only the thread that forked: the parent's other threads do not exist there, and a lock
// that one of them held stays held for good. An object that runs threads of its own notes the fork generation it
// was made in; in a child forked since, it is inherited: its threads must not be joined, signalled or waited for,
// nor its locks taken. The child abandons it instead: the object, and all that its threads used, is kept until
// the process ends.
#ifndef KELZORT_SUPPORT_FORK_GENERATION_HPP
#define KELZORT_SUPPORT_FORK_GENERATION_HPP

#include <utility>

namespace kelzort {
namespace support {

// How many forks lie between this process and the first one: 0 there, counted up in each child by a fork handler.
unsigned fork_generation();

class ForkGeneration final {
public:
    ForkGeneration() : m_generation(fork_generation()) {}
    // In a child forked after this object was made.
    bool inherited() const { return m_generation != fork_generation(); }

private:
    const unsigned m_generation;
};

// Something kept until the process ends; its destructor never runs.
struct Abandoned {
    virtual ~Abandoned() = default;
    Abandoned *next = nullptr;
};
void keep_for_good(Abandoned *abandoned);

// Keeps `object` (a handle on a thread that is not in this process, what such a thread uses) until the process
// ends, never destroyed. It stays reachable, so a leak checker does not count it.
template <typename T>
void abandon(T object)
{
    struct Kept final : Abandoned {
        explicit Kept(T kept) : object(std::move(kept)) {}
        T object;
    };
    keep_for_good(new Kept(std::move(object)));
}

} // namespace support
} // namespace kelzort

#endif
