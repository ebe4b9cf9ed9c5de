#include "indexformat.h"

#include <cstring>

namespace kep::eventdir {

namespace {

std::uint32_t wordAt(const unsigned char* data) {
    return (std::uint32_t{data[0]} << 24) | (std::uint32_t{data[1]} << 16) | (std::uint32_t{data[2]} << 8) | data[3];
}

}  // namespace

std::size_t readableIndexPrefix(const unsigned char* data, std::size_t size) {
    // Read as the reader reads: a 0 word at a record's place starts a header
    // block, whose items run until a word that is neither 0 nor an item.
    std::size_t pos = 0;
    std::size_t good = 0;  // end of the last complete record
    bool inBlock = false;
    while (pos + 4 <= size) {
        const std::uint32_t word = wordAt(data + pos);
        if (!inBlock && word == 0) {
            inBlock = true;
            pos += 4;
            continue;
        }
        if (inBlock && word == 0) {
            pos += 4;
            continue;
        }
        if (inBlock && (word & kItemBit)) {
            const std::uint32_t mask = word & kMaskBits;
            if (mask == kNameMask) {
                const std::uint32_t length = word & kValueBits;
                if (!validNameItemLength(length) || pos + 4 + length > size ||
                    std::memchr(data + pos + 4, '\0', length) == nullptr) {
                    return good;
                }
                pos += 4 + length;
            } else if (mask == kYearMask || mask == kExpMask || mask == kRunMask || mask == kFileNoMask) {
                pos += 4;
            } else {
                return good;
            }
            continue;
        }
        if (pos + kRecordBytes > size) return good;
        pos += kRecordBytes;
        good = pos;
        inBlock = false;
    }
    return good;
}

}  // namespace kep::eventdir
