// What a Device or VDevice shares with everything made from its network groups (group objects, unpickled copies,
// activations, virtual streams, infer sets): whether it was released, and which calls use its runtime objects
// right now. Releasing ends them all at once: later calls raise status 8, calls in progress end first, and every
// runtime object that a Python object holds is dropped, so once the release returns nothing of the device can
// move a frame and the runtime device can go (with this process's use of the device).
#ifndef PYKELZORT_DEVICE_LIFE_HPP
#define PYKELZORT_DEVICE_LIFE_HPP

#include "exceptions.hpp"
#include "object_gone.hpp"

#include "kelzort/network_group.hpp"
#include "support/fork_generation.hpp"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace kelzort {

// A runtime object held for Python that a release can take away.
class Droppable {
public:
    virtual ~Droppable() = default;
    virtual void drop() = 0;
};

// In the child of a fork, the devices the parent had open are released from the start: every call on what was made
// from them raises status 8, and their runtime objects, whose threads are the parent's, are left to the runtime
// to abandon.
class DeviceLife final {
public:
    DeviceLife();
    ~DeviceLife();
    DeviceLife(const DeviceLife &) = delete;
    DeviceLife &operator=(const DeviceLife &) = delete;

    // One call that uses the device's runtime objects, from its start to its end (the interpreter lock may be let
    // go meanwhile); a release waits for it.
    class Call final {
    public:
        explicit Call(std::shared_ptr<DeviceLife> life);
        ~Call();
        Call(Call &&other) noexcept = default;
        Call(const Call &) = delete;
        Call &operator=(const Call &) = delete;
        Call &operator=(Call &&) = delete;
        // A failing status raises; "8" when the device was released meanwhile, whatever the runtime answered.
        void check(kelzo_status status) const;

    private:
        std::shared_ptr<DeviceLife> m_life;
    };

    // The device's group, to be shut down when a release meets calls in progress, and to be found again by its
    // client handle when a copy of it is unpickled.
    static void add_group(const std::shared_ptr<DeviceLife> &life,
                          const std::shared_ptr<ConfiguredNetworkGroup> &group);
    // The life of the device that configured the group of this client handle; null when none is known.
    static std::shared_ptr<DeviceLife> of_group(uint32_t client_handle);

    void add(const std::shared_ptr<Droppable> &held);
    bool released() const;
    // Status 8 once released.
    void require_open() const;

    // With the interpreter lock held. Marks the device released, shuts its groups down when calls are in progress
    // (so blocked ones end), drops every held runtime object, then waits for those calls without the interpreter
    // lock (each keeps its own share of what it uses until it ends). Again, or on another thread meanwhile: waits
    // the same way. In the child of a fork, the calls counted are the parent's: nothing waits for them.
    void release();

private:
    const support::ForkGeneration m_generation;
    mutable std::mutex m_mutex;
    std::condition_variable m_calls_ended;
    std::atomic<bool> m_released{false};
    std::atomic<size_t> m_calls{0};
    std::vector<std::weak_ptr<Droppable>> m_held;
    std::vector<std::weak_ptr<ConfiguredNetworkGroup>> m_groups;
};

using DeviceLifePtr = std::shared_ptr<DeviceLife>;

// A runtime object of a device, held for Python until the Python side lets go of it or the device is released.
// Without a life it belongs to no device and never expires.
template <typename T>
class Held final : public Droppable {
public:
    // Made through `hold`, so that the device's release reaches it.
    Held(std::shared_ptr<T> object, DeviceLifePtr life) : m_object(std::move(object)), m_life(std::move(life)) {}

    // The object for the span of a call that keeps the interpreter lock; status 8 once released or dropped.
    std::shared_ptr<T> get() const
    {
        if (m_life) {
            m_life->require_open();
        }
        if (!m_object) {
            raise_object_gone();
        }
        return m_object;
    }

    // For a call that lets the interpreter lock go: the object, and the call that a release waits for. Declared
    // in this order, the object goes before the call ends.
    struct Lease {
        DeviceLife::Call call;
        std::shared_ptr<T> object;
    };
    Lease lease() const
    {
        auto object = get();
        return Lease{DeviceLife::Call(m_life), std::move(object)};
    }

    void drop() override { m_object.reset(); }
    const DeviceLifePtr &life() const { return m_life; }

private:
    std::shared_ptr<T> m_object;
    DeviceLifePtr m_life;
};

template <typename T>
std::shared_ptr<Held<T>> hold(std::shared_ptr<T> object, const DeviceLifePtr &life)
{
    auto held = std::make_shared<Held<T>>(std::move(object), life);
    if (life) {
        life->add(held);
    }
    return held;
}

} // namespace kelzort

#endif
