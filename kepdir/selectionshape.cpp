/*
 * Reads a compiled selection's T-code block word by word, passing over the arrays the directory
 * stream does not need, to learn which fields its primaries name and which run ranges it lists.
 * Every count and name length is checked against the bytes left in the block before use, and any
 * mismatch makes the whole block unusable.
 */
#include "selectionshape.h"

#include <cstdint>
#include <cstring>
#include <strings.h>

namespace kep::eventdir {

namespace {

class TcodeReader {
public:
    TcodeReader(const char* block, std::int64_t size) : p_(block), left_(size) {}
    bool word(std::int32_t& v) {
        if (left_ < 4) return false;
        std::memcpy(&v, p_, 4);
        p_ += 4;
        left_ -= 4;
        return true;
    }
    // n bytes from here on, or nullptr when the block is shorter.
    const char* take(std::int64_t n) {
        if (n < 0 || n > left_) return nullptr;
        const char* at = p_;
        p_ += n;
        left_ -= n;
        return at;
    }
    // A count word followed by that many entries of `bytes` each.
    const char* array(int bytes, std::int32_t& count) {
        if (!word(count) || count < 0) return nullptr;
        return take(std::int64_t{count} * bytes);
    }

private:
    const char* p_;
    // Kept 64-bit so that a count times an entry size cannot overflow before it is compared.
    std::int64_t left_;
};

std::int32_t wordAt(const char* p, int index) {
    std::int32_t v;
    std::memcpy(&v, p + 4 * index, 4);
    return v;
}

constexpr std::int32_t kFieldPrimary = 3;

}  // namespace

bool readSelectionShape(const char* tcode, SelectionShape& shape) {
    // Reset first; ranges are pushed only after the last check, so a false result always leaves
    // none.
    shape = SelectionShape{};
    if (tcode == nullptr) return false;
    std::int32_t total;
    // The first word is the block's size in bytes and bounds every read; take(4) then steps over
    // it.
    std::memcpy(&total, tcode, 4);
    TcodeReader in(tcode, total);
    std::int32_t nameCount;
    if (!in.take(4) || !in.word(nameCount) || nameCount < 0) return false;
    std::vector<const char*> names;
    for (std::int32_t i = 0; i < nameCount; ++i) {
        std::int32_t length;
        const char* name = nullptr;
        // A name's length counts its closing NUL, which must be there so that the strcasecmp calls
        // below stay inside it.
        if (!in.word(length) || length < 1 || !(name = in.take(length)) || name[length - 1] != '\0') return false;
        names.push_back(name);
    }
    std::int32_t count;
    if (!in.array(12, count) || !in.array(12, count) || !in.array(16, count)) return false;  // numbers, dates, times
    std::int32_t fieldCount;
    const char* fields = in.array(8, fieldCount);  // {name index, kind}
    std::int32_t primaryCount;
    const char* primaries = in.array(8, primaryCount);  // {kind, index}
    if (!fields || !primaries || !in.array(12, count)) return false;  // items
    for (std::int32_t i = 0; i < primaryCount; ++i) {
        // Only primaries of kind 3 refer to a field; every other kind is passed over.
        if (wordAt(primaries, 2 * i) != kFieldPrimary) continue;
        const std::int32_t field = wordAt(primaries, 2 * i + 1);
        if (field < 0 || field >= fieldCount) return false;
        const std::int32_t name = wordAt(fields, 2 * field);
        if (name < 0 || name >= nameCount) return false;
        if (strcasecmp(names[name], "DATE") == 0) shape.readsDate = true;
        if (strcasecmp(names[name], "TIME") == 0) shape.readsTime = true;
        // Names compare without regard to case; any field but RUN and EXP, DATE and TIME included,
        // marks the answer as varying within a run.
        if (strcasecmp(names[name], "RUN") != 0 && strcasecmp(names[name], "EXP") != 0) shape.readsTagFields = true;
    }
    std::int32_t rangeCount;
    const char* ranges = in.array(8, rangeCount);
    if (!ranges) return false;
    for (std::int32_t i = 0; i < rangeCount; ++i) shape.ranges.push_back({wordAt(ranges, 2 * i), wordAt(ranges, 2 * i + 1)});
    return true;
}

}  // namespace kep::eventdir
