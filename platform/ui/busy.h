// Long work without a frozen window: the work runs on a thread of its own
// while the GUI thread waits in a local loop that keeps painting, and a busy
// cursor shows that the program is at work.
#pragma once

#include <functional>

// Runs work on another thread and returns when it has ended, rethrowing
// what it threw. Meanwhile the window repaints, but user input (keys,
// clicks, the wheel, context menus, closing a window) is dropped, so no
// other handler runs before the caller goes on; the busy cursor shows.
// Without a running toolkit it simply runs the work.
void RunWhileRepainting(const std::function<void()>& work);

// Shows the busy cursor for as long as it lives.
class TBusyCursor {
public:
    TBusyCursor();
    ~TBusyCursor();
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;
};
