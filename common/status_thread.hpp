// A named worker thread that keeps the status its function returned.
#ifndef KELZORT_COMMON_STATUS_THREAD_HPP
#define KELZORT_COMMON_STATUS_THREAD_HPP

#include "kelzort/status.h"

#include <functional>
#include <string>
#include <thread>

class StatusThread final {
public:
    // Starts at once; std::system_error propagates when the OS refuses a thread.
    StatusThread(const std::string &name, std::function<kelzo_status()> function);
    StatusThread(const StatusThread &) = delete;
    StatusThread &operator=(const StatusThread &) = delete;
    ~StatusThread();

    // Joins on the first call; later calls return the kept status.
    kelzo_status get();

private:
    kelzo_status m_status;
    std::thread m_thread;
};

#endif
