// Every signal held from the first step of a ring call to its end.
//
// A signal whose handler runs while a call spins or looks at the ring leaves
// no trace the call's wait could see: the wait would then sleep through it.
// So each call that may wait or update the ring holds every signal as its
// first step, and gives the caller's mask back as its last; a signal that came
// meanwhile either ends the call's wait (ringbase.cpp) or has its handler run
// as the call returns. Calls nest (the ring functions call the ring's own):
// only the outermost one touches the mask, so a nested call costs nothing.
// The processes that share a ring are single-threaded.
#pragma once

#include "held_sleep.h"

#include <csignal>

class RingCallHold {
public:
    RingCallHold() {
        State& s = state();
        if (s.depth++ > 0) return;
        const sigset_t all = kep::held::every_signal();
        s.held = sigprocmask(SIG_BLOCK, &all, &s.callerMask) == 0;
    }
    // Handlers run here only, once the outermost call's state is reset: one
    // that leaves by a jump leaves nothing behind that would keep the next
    // call from holding.
    ~RingCallHold() {
        State& s = state();
        if (--s.depth > 0 || !s.held) return;
        s.held = false;
        if (s.letIn) {
            s.letIn = false;
            const sigset_t letInMask = s.letInMask;
            sigprocmask(SIG_SETMASK, &letInMask, nullptr);
        }
        sigprocmask(SIG_SETMASK, &s.callerMask, nullptr);
    }
    RingCallHold(const RingCallHold&) = delete;
    RingCallHold& operator=(const RingCallHold&) = delete;

    // The mask of the caller of the outermost call.
    static const sigset_t& callerMask() { return state().callerMask; }

    // The outermost call lets in the pending signals that `mask` lets through
    // before it gives the caller's mask back, so that their handlers run as
    // the call returns, even those of signals the caller blocks.
    static void letInOnReturn(const sigset_t& mask) {
        State& s = state();
        s.letIn = true;
        s.letInMask = mask;
    }

private:
    struct State {
        int depth = 0;
        bool held = false;
        bool letIn = false;
        sigset_t callerMask{};
        sigset_t letInMask{};
    };
    // Constant-initialised: usable before any static initialiser has run.
    static State& state() {
        static constinit State s;
        return s;
    }
};
