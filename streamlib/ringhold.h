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
    ~RingCallHold() {
        State& s = state();
        if (--s.depth > 0 || !s.held) return;
        s.held = false;
        sigprocmask(SIG_SETMASK, &s.callerMask, nullptr);
    }
    RingCallHold(const RingCallHold&) = delete;
    RingCallHold& operator=(const RingCallHold&) = delete;

    // The mask of the caller of the outermost call.
    static const sigset_t& callerMask() { return state().callerMask; }

private:
    struct State {
        int depth = 0;
        bool held = false;
        sigset_t callerMask{};
    };
    // Constant-initialised: usable before any static initialiser has run.
    static State& state() {
        static constinit State s;
        return s;
    }
};
