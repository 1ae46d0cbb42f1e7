// The first failure among the completions of a loop's asynchronous transfers, which run on the runtime's threads;
// the loop looks at it between launches.
#ifndef KELZORTCLI_RUN2_TRANSFER_FAILURE_HPP
#define KELZORTCLI_RUN2_TRANSFER_FAILURE_HPP

#include "kelzort/status.h"

#include <atomic>
#include <memory>

class TransferFailure final {
public:
    // A transfer aborted by the group's shutdown is the quiet end of a stopped run, not a failure.
    void record(kelzo_status status)
    {
        if ((KELZO_SUCCESS == status) || (KELZO_STREAM_ABORT == status)) {
            return;
        }
        kelzo_status expected = KELZO_SUCCESS;
        (void)m_status.compare_exchange_strong(expected, status);
    }
    kelzo_status status() const { return m_status.load(); }

private:
    std::atomic<kelzo_status> m_status{KELZO_SUCCESS};
};

#endif
