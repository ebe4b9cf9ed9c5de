// Event reader: hands out single events matching the consumer's masks from the
// segments of the process's consumer handle, one held segment at a time.
#include <cstdint>
#include <cstring>

#include "emgb.h"
#include "export.h"

using namespace kep::emg;

namespace {

emg_segment g_seg = {-1, nullptr, 0, 0, 0, 0, 0};
bool g_holding = false;
int g_offset = 0;
// Offset of the last event of the held segment that matches the slot's masks;
// -1 when none does.
int g_last_match = -1;

std::uint32_t be_word(const unsigned char* at, int word) {
    int v;
    std::memcpy(&v, at + 4 * word, 4);
    return static_cast<std::uint32_t>(import_i(v));
}

int validate() {
    if (!emgsc_conptr || !emgsc_conptr->root || emgsc_conptr->slot < 0 || emgsc_conptr->slot >= kSlots)
        return EMG_FAILURE;
    if (!(emg_root.flags & EMG_ROOT_CONSUMER) || !emg_root.consumers) return EMG_BAD_SEGMENT;
    return EMG_SUCCESS;
}

std::uint32_t padded(std::uint32_t len) { return (len + 3) & ~3u; }

// The offset of the first event from `offset` on in the held segment that
// matches the slot's masks (*len its byte count), passing over the others;
// -1 when there is none. A record too short for its header or running past
// the segment ends the segment: nothing after it can be trusted.
int find_match(const emg_consumer& c, int offset, std::uint32_t* len) {
    const int limit = g_seg.fill < g_seg.capacity ? g_seg.fill : g_seg.capacity;
    while (offset < limit && limit - offset >= kMinRecord) {
        const unsigned char* at = static_cast<const unsigned char*>(g_seg.data) + offset;
        const std::uint32_t bc = be_word(at, 0);
        if (bc < std::uint32_t(kMinRecord) || bc > std::uint32_t(limit - offset)) break;
        if ((be_word(at, 4) & c.em) != 0 && (be_word(at, 3) & c.cm) != 0) {
            *len = bc;
            return offset;
        }
        offset += static_cast<int>(padded(bc));
    }
    return -1;
}

void hold_segment(const emg_consumer& c) {
    g_holding = true;
    g_offset = g_seg.nevents <= 0 ? g_seg.fill : 0;
    g_last_match = -1;
    std::uint32_t len = 0;
    for (int at = g_offset; (at = find_match(c, at, &len)) >= 0; at += static_cast<int>(padded(len)))
        g_last_match = at;
}

// Positions the reader on the next event matching the slot's masks, passing
// over the others; *len gets its byte count.
int next_matching(int flags, std::uint32_t* len) {
    const emg_consumer& c = partition()->consumers[emgsc_conptr->slot];
    // A matching event still ahead in the segment held: the call cannot wait,
    // and takes it without a system call.
    if (g_holding && g_offset <= g_last_match) {
        if (const int at = find_match(c, g_offset, len); at >= 0) {
            g_offset = at;
            return EMG_SUCCESS;
        }
    }
    // Otherwise the call gives the segment back and waits for the next: it
    // holds the signals from here, its first step that costs anything.
    HeldSignals held(!(flags & EMG_NOWAIT));
    for (;;) {
        if (g_holding) {
            const int at = find_match(c, g_offset, len);
            if (at >= 0) {
                g_offset = at;
                return EMG_SUCCESS;
            }
        }
        // A finished segment is given back and the next one taken, in one
        // gate hold when it can.
        const bool finished = g_holding;
        g_holding = false;
        int r = finished ? free_and_get(emgsc_conptr, &g_seg, flags) : emg_get_segment(&g_seg, flags);
        if (r != EMG_SUCCESS) return r;
        hold_segment(c);
    }
}

}  // namespace

namespace kep::emg {

void reader_on_release() {
    g_holding = false;
    g_seg.index = -1;
    g_offset = 0;
    g_last_match = -1;
}

}  // namespace kep::emg

extern "C" {

int emg_get_event(void* buf, int maxlen, int flags) {
    int r = validate();
    if (r != EMG_SUCCESS) return r;
    if (!buf && maxlen > 0) return EMG_FAILURE;
    std::uint32_t len = 0;
    r = next_matching(flags, &len);
    if (r != EMG_SUCCESS) return r;
    const unsigned char* at = static_cast<const unsigned char*>(g_seg.data) + g_offset;
    g_offset += static_cast<int>(padded(len));
    if (maxlen < 0 || len > static_cast<std::uint32_t>(maxlen)) return EMG_TOO_BIG;
    std::memcpy(buf, at, len);
    return EMG_SUCCESS;
}

int emg_get_length(int* len, int flags) {
    int r = validate();
    if (r != EMG_SUCCESS) return r;
    if (!len) return EMG_BAD_SEGMENT;
    std::uint32_t bc = 0;
    r = next_matching(flags, &bc);
    if (r != EMG_SUCCESS) return r;
    *len = static_cast<int>(padded(bc));
    return EMG_SUCCESS;
}

int emg_rel_evseg(void) {
    if (!g_holding) return EMG_SUCCESS;
    g_holding = false;
    return emg_free_segment(&g_seg, 0);
}

int emg_ignore(void) {
    emg_rel_evseg();
    emg_segment seg;
    while (emg_get_segment(&seg, EMG_NOWAIT) == EMG_SUCCESS)
        if (emg_free_segment(&seg, 0) != EMG_SUCCESS) break;
    return EMG_SUCCESS;
}

int emg_evtcpy(const void* from, void* to, int len) {
    if (from && to && len > 0) std::memmove(to, from, static_cast<std::size_t>(len));
    return EMG_SUCCESS;
}

}  // extern "C"
