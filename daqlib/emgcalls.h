// The event-manager calls through which the event copier places the records
// of an event in segments and hands them on.
//
// They go straight to the event manager. Only tests put a hook in between, to
// make a chosen call fail as the event manager would fail it; product code
// never sets one. Without a hook each call costs one test of a null pointer.
#pragma once

#include "emg.h"
#include "emgproducer.h"

namespace kep::emgcalls {

enum class Call { Allocate, Distribute };

// Decides for each call whether it goes ahead.
class Hook {
public:
    virtual ~Hook() = default;
    // 0 to make the call, or the event manager's code to fail it with
    // (nothing done).
    virtual int onCall(Call call) = 0;
};

namespace detail {
// The hook in place, or null (defined with the event copier).
extern Hook* hook;
}

// Puts `hook` in place (null: none); returns the one it replaces. Tests only.
inline Hook* setHook(Hook* hook) {
    Hook* old = detail::hook;
    detail::hook = hook;
    return old;
}

// emg_allocate, waiting for a free segment.
inline int allocate(emg_segment* seg) {
    if (detail::hook) [[unlikely]] {
        if (int c = detail::hook->onCall(Call::Allocate); c != 0) {
            seg->index = -1;
            return c;
        }
    }
    return emg_allocate(seg, 0);
}

// Every segment handed on, or none.
inline int distribute(emg_segment* segs, int count) {
    if (detail::hook) [[unlikely]] {
        if (int c = detail::hook->onCall(Call::Distribute); c != 0) return c;
    }
    return kep::emg::distribute_all(segs, count, 0);
}

}  // namespace kep::emgcalls
