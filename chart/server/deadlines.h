// The request deadline, kept by a thread of its own: libmicrohttpd's own
// time-out counts idleness only, so a client sending a byte now and then
// would otherwise hold a connection for ever. The same thread drops the
// records of connections handed to the library that it gave up without a
// word, so that they count against no limit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "chart/server/connection_registry.h"

namespace chart::server {

class DeadlineWatcher {
public:
    // Starts watching: a connection begun by the library is cut once it has
    // been ready for a request (accepted, or done with the one before) for
    // longer than requestDeadline; one handed over and not begun within the
    // idle time-out and a second is forgotten.
    DeadlineWatcher(ConnectionRegistry& registry, std::chrono::milliseconds requestDeadline,
                    std::chrono::seconds idleTimeout);
    ~DeadlineWatcher();  // Stop
    DeadlineWatcher(const DeadlineWatcher&) = delete;
    DeadlineWatcher& operator=(const DeadlineWatcher&) = delete;

    // Ends the thread; safe to call more than once.
    void Stop();

private:
    void Watch();

    ConnectionRegistry& registry_;
    const std::chrono::milliseconds requestDeadline_;
    const std::chrono::seconds idleTimeout_;
    std::mutex mutex_;  // guards done_
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;  // last: it starts once the rest is set
};

}  // namespace chart::server
