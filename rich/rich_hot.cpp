// Hot channels: channels that fire in more than a tenth of a sample of events.
// The mask keeps one bit per channel (1 = used, 0 = hot), laid out like the
// payload of each FED's record so that masking a record is one AND per byte.
#include <bit>
#include <cstdlib>
#include <cstring>

#include "kep.h"
#include "rich_util.h"

namespace rich {
namespace {

constexpr int kSampleEvents = 1000;   // accepted events in the sample
constexpr unsigned kMaxEventHits = 1000;  // busier events are passed over

// Mapped hits of one event: set bits in payload bytes whose connector is mapped.
unsigned mapped_hits(int n) {
    unsigned m = 0;
    for (int i = 0; i < n; ++i) {
        const fedrec& rec = fedr[i];
        if (rec.fedid >= kFeds) continue;
        for (int b = 0; b < kPayloadBytes; ++b)
            if (fedch[rec.fedid][hit_connector(b)].type != 0) m += static_cast<unsigned>(std::popcount(rec.payload[b]));
    }
    return m;
}

void tally(int n) {
    for (int i = 0; i < n; ++i) {
        const fedrec& rec = fedr[i];
        if (rec.fedid >= kFeds) continue;
        for (int b = 0; b < kPayloadBytes; ++b) {
            const int k = hit_connector(b);
            if (rec.payload[b] == 0 || fedch[rec.fedid][k].type == 0) continue;
            for (int t = 0; t < 8; ++t)
                if (rec.payload[b] & (1u << t)) ++hits.count[rec.fedid][k][hit_channel(b, t)];
        }
    }
}

// Tube place of a channel in file numbering, as the hot-channel list names it.
// False for a connector whose tube type gives no place.
bool file_place(const fedchrec& rec, int ch, int& sm, int& row, int& col, int& pixel) {
    int p;
    if (rec.type == 4) {
        p = m4pm[ch];
        pixel = m4pc[ch];
    } else if (rec.type == 16) {
        p = m16pm[rec.asd][ch];
        pixel = m16pc[rec.asd][ch];
    } else {
        return false;
    }
    sm = rec.sm;
    row = 2 * rec.r + p / 2;
    col = 2 * rec.c + p % 2;
    if (sm > 6) {  // back from the display numbering
        sm = 20 - sm;
        row = 31 - row;
        col = 11 - col;
    }
    return true;
}

}  // namespace

void mask_hot(int fed, std::uint8_t* bits) {
    for (int i = 0; i < kPayloadBytes; ++i) bits[i] &= hotchannels[fed][i];
}

int find_hot(void) {
    std::memset(hotchannels, 0xFF, sizeof hotchannels);
    std::memset(hits.count, 0, sizeof hits.count);
    if (reopen_data_file() != 0) {
        say("find_hot: cannot open the data file a second time\n");
        std::exit(1);
    }

    int accepted = 0;
    for (;;) {
        const int n = get_nextev(fedr, kFeds, kRichComponent, 0);
        if (n == 0 || accepted >= kSampleEvents) break;
        if (mapped_hits(n) > kMaxEventHits) continue;
        tally(n);
        ++accepted;
    }

    const unsigned threshold = static_cast<unsigned>(accepted / 10);
    if (threshold <= 4) {  // fewer than 50 events: every channel stays in use
        reclose_data_file();
        return 1;
    }

    // A list that cannot be written is not written; the mask is computed all the same.
    File list(std::fopen("hotchannels", "w"));
    if (!list) say("find_hot: cannot create hotchannels\n");
    int hot = 0;
    for (int mb = 0; mb < kFeds; ++mb) {
        for (int b = 0; b < kPayloadBytes; ++b) {
            for (int t = 0; t < 8; ++t) {
                const int k = hit_connector(b);
                const int ch = hit_channel(b, t);
                if (hits.count[mb][k][ch] <= threshold) continue;
                ++hot;
                int sm, row, col, pixel;
                if (list && file_place(fedch[mb][k], ch, sm, row, col, pixel))
                    std::fprintf(list.get(), "%d%.2d%.2d%.2d 1\n", sm, row, col, pixel);
                hotchannels[mb][b] &= static_cast<std::uint8_t>(~(1u << t));
            }
        }
    }
    list.reset();

    File rawmask(std::fopen("hotchannels.raw", "wb"));
    if (!rawmask || std::fwrite(hotchannels, 1, sizeof hotchannels, rawmask.get()) != sizeof hotchannels)
        say("find_hot: cannot write hotchannels.raw\n");
    rawmask.reset();

    say("%d hot channels found\n", hot);
    if (reclose_data_file() != 0) {
        say("find_hot: cannot close the second handle of the data file\n");
        std::exit(1);
    }
    return 0;
}

}  // namespace rich
