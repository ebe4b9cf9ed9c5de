/* The event manager's interface used from C: one process produces an event and
   reads it back through its consumer handle. Returns 0 when all went right. */
#include <string.h>

#include "emg.h"

static void put_be32(unsigned char* at, unsigned v) {
    at[0] = (unsigned char)(v >> 24);
    at[1] = (unsigned char)(v >> 16);
    at[2] = (unsigned char)(v >> 8);
    at[3] = (unsigned char)v;
}

int emg_c_round_trip(void) {
    unsigned char event[40], back[40];
    int nseg = 2, seglen = 128, len = 0;
    emg_segment seg;
    memset(event, 0x5a, sizeof event);
    put_be32(event, sizeof event);
    put_be32(event + 12, 1); /* cm */
    put_be32(event + 16, 1); /* em */
    if (emg_ctrl(0, &nseg) || emg_ctrl(1, &seglen)) return 1;
    if (emg_attach("c-api", 0) != EMG_SUCCESS) return 2;
    if (emg_consum(1, 1, 0, EMGSC_NOQUOTA) != EMG_SUCCESS) return 3;
    if (emg_put_event(event) || emg_flush()) return 4;
    if (emg_get_length(&len, EMG_NOWAIT) || len != 40) return 5;
    if (emg_get_event(back, sizeof back, EMG_NOWAIT) || memcmp(event, back, sizeof event) != 0) return 6;
    if (emg_get_segment(&seg, EMG_NOWAIT) != EMG_NOTHING) return 7;
    if (emg_relcon() || emgsc_conptr != 0) return 8;
    if (emg_release("c-api", 0) || emg_root.flags != 0) return 9;
    return 0;
}
