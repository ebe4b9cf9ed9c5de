/*
 * Takes apart an index image one tag at a time. scanTag reads an optional header block and the
 * five-word record after it from the start of a byte range, and readableIndexPrefix walks tags
 * back to back with it. A scan is Incomplete when the bytes run out, Corrupt on a header item no
 * reader can take, and otherwise Complete with the tag's byte size.
 */
#include "indexformat.h"

#include <cstring>

namespace kep::eventdir {

TagScan scanTag(const unsigned char* data, std::size_t size) {
    TagScan scan;
    // Returns a copy that keeps the items read so far, so a caller still applies them.
    auto corrupt = [&scan](TagScan::Fault fault, std::uint32_t value = 0) {
        scan.result = TagScan::Result::Corrupt;
        scan.fault = fault;
        scan.faultValue = value;
        return scan;
    };
    std::size_t pos = 0;
    // Fewer than 4 bytes, an empty range included, is Incomplete.
    if (size < 4) return scan;
    if (load_be32(data) == 0) {
        for (pos = 4;; ) {
            if (pos + 4 > size) return scan;
            const std::uint32_t word = load_be32(data + pos);
            if (word == 0) {
                pos += 4;
                continue;
            }
            // A nonzero word with bit 31 clear ends the block: it is the record's event number,
            // and pos stays on it.
            if (!(word & kItemBit)) break;
            const std::uint32_t mask = word & kMaskBits;
            const auto value = static_cast<int>(word & kValueBits);
            switch (mask) {
                case kYearMask:
                    scan.year = value;
                    break;
                case kExpMask:
                    scan.exp = value;
                    break;
                case kRunMask:
                    scan.run = value;
                    break;
                case kFileNoMask:
                    scan.fileNo = value;
                    break;
                case kNameMask: {
                    const auto length = static_cast<std::uint32_t>(value);
                    if (length > kMaxNameItem) return corrupt(TagScan::Fault::NameTooLong, length);
                    if (!validNameItemLength(length)) return corrupt(TagScan::Fault::NameLengthInvalid, length);
                    // A payload that runs past the bytes given is Incomplete, not Corrupt, since
                    // later bytes may complete it.
                    if (pos + 4 + length > size) return scan;
                    if (std::memchr(data + pos + 4, '\0', length) == nullptr) {
                        return corrupt(TagScan::Fault::NameNotTerminated, length);
                    }
                    scan.name = data + pos + 4;
                    scan.nameLength = length;
                    scan.fileNo = -1;
                    pos += length;
                    break;
                }
                default:
                    return corrupt(TagScan::Fault::UnknownMask);
            }
            // A name item also counts as a file-number item, because it sets fileNo to -1.
            scan.itemsSeen |= mask == kNameMask ? kNameMask | kFileNoMask : mask;
            pos += 4;
        }
    }
    if (pos + kRecordBytes > size) return scan;
    scan.record = recordAt(data + pos);
    scan.size = pos + kRecordBytes;
    scan.result = TagScan::Result::Complete;
    return scan;
}

std::size_t readableIndexPrefix(const unsigned char* data, std::size_t size) {
    std::size_t good = 0;  // end of the last complete record
    for (;;) {
        // The first tag that is not Complete ends the prefix, so a trailing header block without
        // its record is left out.
        const TagScan scan = scanTag(data + good, size - good);
        if (scan.result != TagScan::Result::Complete) return good;
        good += scan.size;
    }
}

}  // namespace kep::eventdir
