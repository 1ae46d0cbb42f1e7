/*
 * Runs a function on a thread started by the constructor and keeps its status; the destructor
 * joins through get().
 */
#include "common/status_thread.hpp"

#include "common/os/os_waitable.hpp"

StatusThread::StatusThread(const std::string &name, std::function<kelzo_status()> function)
    : m_status(KELZO_SUCCESS), m_thread([this, name, function = std::move(function)]() {
          if (!name.empty()) {
              kelzort::os::set_current_thread_name(name.c_str());
          }
          m_status = function();
      })
{}

StatusThread::~StatusThread() { (void)get(); }

kelzo_status StatusThread::get()
{
    if (m_thread.joinable()) {
        m_thread.join();
    }
    return m_status;
}
