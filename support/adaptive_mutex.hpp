// A mutex for the short critical sections of frame hand-offs between threads.
//
// A plain mutex puts a thread that finds it held to sleep at once, and its holder then pays a system call to wake
// it at unlock, although the holder lets go within a microsecond. This one first watches the holder for a short
// bounded while (the C library's adaptive kind), so contention between two busy threads costs no system call.
// It is a std::mutex, so std::condition_variable waits on it as on any other.
#ifndef KELZORT_SUPPORT_ADAPTIVE_MUTEX_HPP
#define KELZORT_SUPPORT_ADAPTIVE_MUTEX_HPP

#include <mutex>

#include <pthread.h>

namespace kelzort {
namespace support {

class AdaptiveMutex final : public std::mutex {
public:
    AdaptiveMutex()
    {
#if defined(__GLIBC__) && defined(PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP)
        // Before any use: only the kind changes, the mutex is unlocked either way.
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
        pthread_mutex_init(native_handle(), &attributes);
        pthread_mutexattr_destroy(&attributes);
#endif
    }
};

} // namespace support
} // namespace kelzort

#endif
