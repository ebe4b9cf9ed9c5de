// A program whose work is done by a global object's constructor, which runs
// before the static initialisers of the libraries linked after this file: it
// installs a handler for a signal, makes one wait of the ring functions or of
// the event manager, and ends with what came of it. Told what to do by
// KEP_WAIT_AT_LOAD: "ring <key> <signal>" (a read of the ring at that key) or
// "emg <partition> <signal>" (a consumer's emg_get_event).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "emg.h"
#include "logobjects.h"
#include "retcodes.h"
#include "ringfuncs.h"

namespace {

// Exit codes.
enum {
    kInterruptedOnce = 0,
    kUsage = 2,
    kLibraryInitialised = 3,  // too late: the libraries' own initialisers had run
    kNotReady = 4,            // no ring or partition to wait on, or could not leave it
    kOtherResult = 5,
    kHandlerRuns = 6,         // the handler ran other than once
};

volatile std::sig_atomic_t g_handled = 0;

void count_signal(int) { g_handled = g_handled + 1; }

int wait_once() {
    const char* what = std::getenv("KEP_WAIT_AT_LOAD");
    char kind[8] = {};
    char name[64] = {};
    int sig = 0;
    if (!what || std::sscanf(what, "%7s %63s %d", kind, name, &sig) != 3) return kUsage;
    // The ring of the ring functions is constructed by a static initialiser.
    if (kep::logging::rb.getsize() != 0) return kLibraryInitialised;
    struct sigaction sa {};
    sa.sa_handler = count_signal;
    sigemptyset(&sa.sa_mask);
    if (sigaction(sig, &sa, nullptr) != 0) return kUsage;
    int result = 0, interrupted = 0;
    if (std::strcmp(kind, "ring") == 0) {
        if (OpenSHM(static_cast<int>(std::strtol(name, nullptr, 0))) != 0) return kNotReady;
        char buf[256];
        int len = sizeof buf;
        result = ReadSHM(buf, &len);
        interrupted = KEP_INTERRUPTED;
    } else if (std::strcmp(kind, "emg") == 0) {
        if (emg_attach(name, EMG_ATTACH_ONLY | EMG_ATTACH_NOGATE) != 0) return kNotReady;
        if (emg_consum(~0u, ~0u, 0, EMGSC_NOQUOTA) != 0) return kNotReady;
        char buf[256];
        result = emg_get_event(buf, sizeof buf, 0);
        interrupted = EMG_INTERRUPTED;
        // The next program takes the same slot and sleeps on the same semaphore.
        if (emg_relcon() != EMG_SUCCESS || emg_release(name, 0) != EMG_SUCCESS) return kNotReady;
    } else {
        return kUsage;
    }
    if (result != interrupted) return kOtherResult;
    return g_handled == 1 ? kInterruptedOnce : kHandlerRuns;
}

struct WaitAtLoad {
    WaitAtLoad() { _exit(wait_once()); }
} g_wait_at_load;

}  // namespace

int main() { return kUsage; }  // never reached: the constructor ends the program
