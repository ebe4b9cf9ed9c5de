// Producer side, event level: packs events into the process's open segment and
// hands the segment on when the next event does not fit or on emg_flush.
#include <cstdint>
#include <cstring>

#include "emgb.h"
#include "emgproducer.h"
#include "byte_order.h"

using namespace kep::emg;

namespace {

emg_segment g_open = {-1, nullptr, 0, 0, 0, 0, 0};
bool g_is_open = false;

std::uint32_t be_word(const void* record, int word) {
    return kep::load_be32(static_cast<const unsigned char*>(record) + 4 * word);
}

}  // namespace

namespace kep::emg {

void producer_on_release(bool give_back) {
    if (g_is_open && give_back) emg_drop(&g_open);
    g_is_open = false;
    g_open.index = -1;
}

int append_record(emg_segment* seg, const void* record) {
    const std::uint32_t len = be_word(record, 0);
    if (len < static_cast<std::uint32_t>(kMinRecord) ||
        std::uint64_t(seg->fill) + len > std::uint64_t(seg->capacity))
        return EMG_TOO_BIG;
    std::memcpy(static_cast<unsigned char*>(seg->data) + seg->fill, record, len);
    seg->em |= static_cast<int>(be_word(record, 4));
    seg->cm |= static_cast<int>(be_word(record, 3));
    seg->fill += static_cast<int>((len + 3) & ~3u);
    seg->nevents += 1;
    return EMG_SUCCESS;
}

}  // namespace kep::emg

extern "C" {

int emg_put_event(const void* event) {
    if (!event) return EMG_FAILURE;
    std::uint32_t len = be_word(event, 0);
    // The manager reads words 0, 3 and 4 of every record.
    if (len < static_cast<std::uint32_t>(kMinRecord)) return EMG_TOO_BIG;
    const bool full = g_is_open && std::uint64_t(g_open.fill) + len > std::uint64_t(g_open.capacity);
    // The flush of a full segment comes before the wait for a free one.
    HeldSignals held(full || !g_is_open);
    if (full) {
        // The flush and the allocation that follows it, in one gate hold when
        // a free segment is at hand.
        g_is_open = false;
        emg_segment full = g_open;
        int r = distribute_and_allocate(&full, &g_open);
        if (r != EMG_SUCCESS) return r;
        g_is_open = true;
    }
    if (!g_is_open) {
        int r = emg_allocate(&g_open, 0);
        if (r != EMG_SUCCESS) return r;
        g_is_open = true;
    }
    return append_record(&g_open, event);
}

int emg_flush(void) {
    if (!g_is_open) return EMG_BAD_SEGMENT;
    g_is_open = false;
    emg_segment seg = g_open;
    g_open.index = -1;
    return emg_distribute(&seg, 0);
}

}  // extern "C"
