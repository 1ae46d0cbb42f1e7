// The shared end of a device and of everything made from its network groups.
#include "device_life.hpp"
#include "interpreter_unlock.hpp"

#include <pthread.h>

#include <algorithm>
#include <map>
#include <new>

namespace py = pybind11;

namespace kelzort {

namespace {

// Device lives by the client handle of each group they configured, for unpickling. Handles are never reused
// within the process.
struct LivesByGroup {
    std::mutex mutex;
    std::map<uint32_t, std::weak_ptr<DeviceLife>> lives;
};

LivesByGroup &lives_by_group()
{
    // Never destroyed: group objects may go after static destruction began.
    static auto *instance = new LivesByGroup;
    return *instance;
}

// Every device life of the process, for the child of a fork to release those it inherited.
struct Lives {
    std::mutex mutex;
    std::vector<DeviceLife *> all;
};

Lives &lives()
{
    static auto *instance = new Lives; // never destroyed, as lives_by_group()
    return *instance;
}

template <typename T>
void forget_expired(std::vector<std::weak_ptr<T>> &list)
{
    list.erase(std::remove_if(list.begin(), list.end(), [](const std::weak_ptr<T> &item) { return item.expired(); }),
               list.end());
}

} // namespace

DeviceLife::DeviceLife()
{
    static const bool watching_forks = [] {
        // The list is held across the fork, so that the child finds it whole; the child releases every life on it.
        pthread_atfork([] { lives().mutex.lock(); }, [] { lives().mutex.unlock(); },
                       [] {
                           for (auto *life : lives().all) {
                               life->m_released.store(true);
                           }
                           lives().mutex.unlock();
                       });
        return true;
    }();
    (void)watching_forks;
    std::lock_guard<std::mutex> lock(lives().mutex);
    lives().all.push_back(this);
}

DeviceLife::~DeviceLife()
{
    {
        std::lock_guard<std::mutex> lock(lives().mutex);
        auto &all = lives().all;
        all.erase(std::find(all.begin(), all.end(), this));
    }
    if (m_generation.inherited()) {
        // A thread of the parent may have been waiting in release(); such a waiter never leaves the condition,
        // and destroying it would wait for that.
        new (&m_calls_ended) std::condition_variable();
    }
}

// A call is counted without the mutex: calls come and go with every frame. Whichever of the last call's end and
// the release's mark comes second sees the other (both sequentially consistent), and only a release that may be
// waiting needs the wake-up.
DeviceLife::Call::Call(std::shared_ptr<DeviceLife> life) : m_life(std::move(life))
{
    if (m_life) {
        m_life->m_calls.fetch_add(1);
    }
}

DeviceLife::Call::~Call()
{
    if (m_life && (1 == m_life->m_calls.fetch_sub(1)) && m_life->m_released.load()) {
        // Under the mutex, so that a release between its test and its wait cannot miss it.
        std::lock_guard<std::mutex> lock(m_life->m_mutex);
        m_life->m_calls_ended.notify_all();
    }
}

void DeviceLife::Call::check(kelzo_status status) const
{
    if ((KELZO_SUCCESS != status) && m_life && m_life->released()) {
        raise_object_gone();
    }
    throw_on_failed_status(status);
}

void DeviceLife::add_group(const std::shared_ptr<DeviceLife> &life,
                           const std::shared_ptr<ConfiguredNetworkGroup> &group)
{
    {
        std::lock_guard<std::mutex> lock(life->m_mutex);
        forget_expired(life->m_groups);
        life->m_groups.push_back(group);
    }
    const auto handle = group->get_client_handle();
    if (!handle) {
        return; // a group without a handle cannot be unpickled
    }
    auto &all = lives_by_group();
    std::lock_guard<std::mutex> lock(all.mutex);
    for (auto it = all.lives.begin(); it != all.lives.end();) {
        it = it->second.expired() ? all.lives.erase(it) : std::next(it);
    }
    all.lives[*handle] = life;
}

std::shared_ptr<DeviceLife> DeviceLife::of_group(uint32_t client_handle)
{
    auto &all = lives_by_group();
    std::lock_guard<std::mutex> lock(all.mutex);
    const auto found = all.lives.find(client_handle);
    return (found == all.lives.end()) ? nullptr : found->second.lock();
}

void DeviceLife::add(const std::shared_ptr<Droppable> &held)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    forget_expired(m_held);
    m_held.push_back(held);
}

bool DeviceLife::released() const { return m_released.load(); }

void DeviceLife::require_open() const
{
    if (released()) {
        raise_object_gone();
    }
}

void DeviceLife::release()
{
    std::vector<std::shared_ptr<ConfiguredNetworkGroup>> to_shut_down;
    std::vector<std::shared_ptr<Droppable>> held;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released.store(true);
        if (0 != m_calls.load()) {
            for (const auto &weak : m_groups) {
                if (auto group = weak.lock()) {
                    to_shut_down.push_back(std::move(group));
                }
            }
        }
        for (const auto &weak : m_held) {
            if (auto item = weak.lock()) {
                held.push_back(std::move(item));
            }
        }
        m_held.clear();
    }
    // Blocked reads, writes and waits end; a group that refuses keeps its calls until their timeouts.
    for (const auto &group : to_shut_down) {
        (void)group->shutdown();
    }
    to_shut_down.clear();
    // Outside the mutex: ending an activation or stopping a model takes a while. A call in progress keeps its own
    // share of what it uses until it ends.
    for (const auto &item : held) {
        item->drop();
    }
    held.clear();
    // At exit the threads of those calls may never run again, and in a forked child they are the parent's: nothing
    // is left to protect then.
    if ((0 != m_calls.load()) && !_Py_IsFinalizing() && !m_generation.inherited()) {
        InterpreterUnlock unlocked;
        // Let go before the interpreter lock is taken back: a call ends under that lock.
        std::unique_lock<std::mutex> lock(m_mutex);
        m_calls_ended.wait(lock, [this]() { return 0 == m_calls.load(); });
    }
}

} // namespace kelzort
