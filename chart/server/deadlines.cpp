#include "chart/server/deadlines.h"

namespace chart::server {

namespace {

// How often deadlines are looked at.
constexpr std::chrono::milliseconds WatchInterval{50};

}  // namespace

DeadlineWatcher::DeadlineWatcher(ConnectionRegistry& registry, std::chrono::milliseconds requestDeadline,
                                 std::chrono::seconds idleTimeout)
    : registry_(registry), requestDeadline_(requestDeadline), idleTimeout_(idleTimeout), thread_([this] { Watch(); })
{
}

DeadlineWatcher::~DeadlineWatcher()
{
    Stop();
}

void DeadlineWatcher::Stop()
{
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void DeadlineWatcher::Watch()
{
    std::unique_lock lock(mutex_);
    while (!done_) {
        wake_.wait_for(lock, WatchInterval);
        if (done_) break;
        lock.unlock();
        const Clock::time_point now = Clock::now();
        registry_.Sweep([&](const Link& link) {
            using Verdict = ConnectionRegistry::Verdict;
            if (link.started) return !link.cut && now - link.ready > requestDeadline_ ? Verdict::Cut : Verdict::Keep;
            // Handed over and never begun: the library gave it up without a
            // word. Its socket is the library's to close, and may be closed
            // already, so it is not touched.
            return now - link.ready > idleTimeout_ + std::chrono::seconds(1) ? Verdict::Forget : Verdict::Keep;
        });
        lock.lock();
    }
}

}  // namespace chart::server
