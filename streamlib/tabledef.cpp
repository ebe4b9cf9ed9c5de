/*
 * Turns table descriptors into parsed formats. FromStrings and FromBlock build a TableDef whose
 * single zero-padded block holds the name and the descriptor as consecutive NUL-terminated
 * strings, its length a multiple of 4. Parse hands the descriptor to TranslateDesc, which cuts a
 * copy at top-level commas (NumberOfElements), reads each element as a field (SetField) and each
 * field's items (SetItem), then summarizes the result. Parsing writes NULs into the text it walks,
 * so element boundaries are fixed before the pieces are cut further. Any failure leaves no fields
 * behind.
 */
#include "tabledef.h"

#include "retcodes.h"

#include <cctype>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <new>

namespace {

// An empty item list ends the descriptor parser's walk like the end of data.
constexpr int kEmptyList = KEP_END_OF_DATA;

// Reads a decimal integer the way the descriptor syntax wants it: leading blanks
// skipped, an optional sign, digits up to the first other character; no digits
// read as 0. Saturates instead of overflowing.
long long ReadInteger(const char* p) {
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    // A sign is consumed and remembered; "-12x" reads 12 and returns -12.
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    long long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Once value reaches LLONG_MAX/10, further digits are still consumed but no longer added,
        // so the multiply never overflows.
        if (value < LLONG_MAX / 10) value = value * 10 + (*p - '0');
    }
    // value never exceeds LLONG_MAX, so its negation is representable.
    return negative ? -value : value;
}

// Absolute value of ReadInteger, clamped to int.
int ReadAbsInt(const char* p) {
    long long v = ReadInteger(p);
    if (v < 0) v = -v;
    // "-5000000000" gives 5000000000, which is clamped to INT_MAX.
    return v > INT_MAX ? INT_MAX : static_cast<int>(v);
}

// Reads a decimal floating-point number (no digits read as 0) independently of
// the process locale, and stores it as a float (out-of-range magnitudes become
// infinities rather than undefined conversions).
float ReadFloat(const char* p) {
    // The C locale is made once, on the first call; if newlocale fails, strtod uses the process
    // locale and its decimal separator.
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    double v = c_locale ? strtod_l(p, nullptr, c_locale) : std::strtod(p, nullptr);
    if (std::isnan(v)) return static_cast<float>(v);
    if (v > 3.4028234663852886e38) return HUGE_VALF;
    if (v < -3.4028234663852886e38) return -HUGE_VALF;
    return static_cast<float>(v);
}

}  // namespace

TableDef::~TableDef() {
    // Unlink the list one node at a time so that a long list does not recurse.
    std::unique_ptr<TableDef> rest = std::move(next);
    while (rest) rest = std::move(rest->next);
}

// The block needs name, NUL, descriptor, NUL, rounded up to a multiple of 4; (n+d+5)&~3 is at
// least n+d+2. For name "AB" and descriptor "I,F": 2+3+5=10, rounded down to 8, enough for 7
// bytes.
int TableDef::BlockLength(const char* name, const char* descriptor) {
    if (!name || !descriptor) return KEP_FAILURE;
    std::size_t len = std::strlen(name) + std::strlen(descriptor) + 5;
    if (len > static_cast<std::size_t>(INT_MAX)) return KEP_INVALID_DATA;
    return static_cast<int>(len & ~static_cast<std::size_t>(3));
}

int TableDef::FromStrings(const char* name, const char* descriptor, std::unique_ptr<TableDef>& out) {
    out.reset();
    int len = BlockLength(name, descriptor);
    if (len < 0) return len;
    std::unique_ptr<TableDef> def(new (std::nothrow) TableDef);
    if (!def) return KEP_OUT_OF_MEMORY;
    // Value-initialised, so the separator NUL, the terminating NUL and the padding are already
    // zero.
    def->block.reset(new (std::nothrow) char[len]());
    if (!def->block) return KEP_OUT_OF_MEMORY;
    std::size_t nameLen = std::strlen(name);
    std::memcpy(def->block.get(), name, nameLen);
    std::memcpy(def->block.get() + nameLen + 1, descriptor, std::strlen(descriptor));
    def->blocklen = len;
    def->name = def->block.get();
    def->descriptor = def->block.get() + nameLen + 1;
    out = std::move(def);
    return 0;
}

// Accepts a block only if its length is a positive multiple of 4 and it holds a NUL ending the
// name and another NUL after it ending the descriptor; the whole block, padding included, is
// copied.
int TableDef::FromBlock(const char* block, int blocklen, std::unique_ptr<TableDef>& out) {
    out.reset();
    if (!block || blocklen <= 0 || blocklen % 4 != 0) return KEP_INVALID_DATA;
    const auto len = static_cast<std::size_t>(blocklen);
    const char* nameEnd = static_cast<const char*>(std::memchr(block, 0, len));
    if (!nameEnd) return KEP_INVALID_DATA;
    std::size_t descStart = static_cast<std::size_t>(nameEnd - block) + 1;
    // descStart equal to len means the name's NUL is the last byte, leaving no room for a
    // descriptor.
    if (descStart >= len || !std::memchr(block + descStart, 0, len - descStart)) return KEP_INVALID_DATA;
    std::unique_ptr<TableDef> def(new (std::nothrow) TableDef);
    if (!def) return KEP_OUT_OF_MEMORY;
    def->block.reset(new (std::nothrow) char[len]);
    if (!def->block) return KEP_OUT_OF_MEMORY;
    std::memcpy(def->block.get(), block, len);
    def->blocklen = blocklen;
    def->name = def->block.get();
    def->descriptor = def->block.get() + descStart;
    out = std::move(def);
    return 0;
}

// Each call replaces format; after a failure format is null, so a non-null format means the
// descriptor parsed.
int TableDef::Parse(char* msg, std::size_t msgsize) {
    format.reset(new (std::nothrow) Formats);
    if (!format) return KEP_OUT_OF_MEMORY;
    int rc = kep::TranslateDesc(descriptor, format.get(), msg, msgsize);
    if (rc != 0) format.reset();
    return rc;
}

namespace kep {

// A null or zero-sized buffer takes no message; longer text is truncated by vsnprintf.
void SetMessage(char* msg, std::size_t msgsize, const char* fmt, ...) {
    if (!msg || msgsize == 0) return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg, msgsize, fmt, ap);
    va_end(ap);
}

// Cuts text in place: each top-level comma becomes a NUL, so elements become consecutive strings.
// "I,{F,B},H" yields 3, with the comma inside the braces kept. Unbalanced text returns
// KEP_INVALID_FORMAT after the commas are already cut.
int NumberOfElements(char* text) {
    if (!text || *text == '\0') return kEmptyList;
    int braces = 0;
    int parens = 0;
    int commas = 0;
    for (char* p = text; *p; ++p) {
        switch (*p) {
        case '{': ++braces; break;
        case '}': --braces; break;
        case '(': ++parens; break;
        case ')': --parens; break;
        case ',':
            // Commas inside braces or parentheses stay, so lists and ranges like "(0,1,2)" reach
            // SetField and SetItem whole.
            if (braces == 0 && parens == 0) {
                *p = '\0';
                ++commas;
            }
            break;
        default: break;
        }
    }
    // Only the final balance is checked, not the order of openers and closers.
    if (braces != 0 || parens != 0) return KEP_INVALID_FORMAT;
    return commas + 1;
}

// The first of I, F, B, H in either case sets the type; size is 4 for all types. "3I2(0,10,0.5)"
// gives count 3, type I, flag 2, low 0, up 10, accuracy 0.5.
int SetItem(char* text, Item* item, char* msg, std::size_t msgsize) {
    char* letter = std::strpbrk(text, "IFBHifbh");
    if (!letter) {
        SetMessage(msg, msgsize, "%s",
                   "SetItem: Unsupported descriptor found. Supported descriptors are 'I','F','B','H'");
        return KEP_INVALID_FORMAT;
    }
    Item parsed;
    parsed.type = static_cast<char>(std::toupper(static_cast<unsigned char>(*letter)));
    parsed.size = 4;

    // Count: the text before the letter. The letter ends any number, so reading
    // from the start of the text gives the same value as reading the cut text.
    parsed.count = (letter == text) ? 1 : ReadAbsInt(text);

    // Range: "(" low "," up "," accuracy ")".
    char* open = std::strchr(letter + 1, '(');
    // Range parsing writes NULs at ')', both commas and finally '(' so that the flag text ends
    // before the range.
    if (open) {
        char* close = std::strchr(open + 1, ')');
        if (!close) {
            SetMessage(msg, msgsize, "%s", "SetItem: Right parenthesis is missing.");
            return KEP_INVALID_FORMAT;
        }
        *close = '\0';
        char* lowText = open + 1;
        char* comma1 = std::strchr(lowText, ',');
        if (!comma1) {
            SetMessage(msg, msgsize, "%s", "SetItem: Fields 'up' and 'accuracy' are missing.");
            return KEP_INVALID_FORMAT;
        }
        *comma1 = '\0';
        char* upText = comma1 + 1;
        char* comma2 = std::strchr(upText, ',');
        if (!comma2) {
            SetMessage(msg, msgsize, "%s", "SetItem: Field 'accuracy' is missing");
            return KEP_INVALID_FORMAT;
        }
        *comma2 = '\0';
        parsed.low = ReadFloat(lowText);
        parsed.up = ReadFloat(upText);
        // This failure leaves msg as it was.
        if (parsed.up < parsed.low) return KEP_INVALID_DATA;
        char* accuracyText = comma2 + 1;
        if (std::strchr(accuracyText, ',')) {
            SetMessage(msg, msgsize, "%s", "SetItem: Extra delimiter in the range.");
            return KEP_INVALID_FORMAT;
        }
        parsed.accuracy = ReadFloat(accuracyText);
        *open = '\0';  // the flag text ends here
    }

    // Flag: the text between the letter and the range (or the end).
    if (letter[1] != '\0') {
        // Values above 32767 keep their low 16 bits, read as signed: 40000 becomes -25536.
        int flag = ReadAbsInt(letter + 1);
        if (flag > 32767) flag &= 0xFFFF;
        parsed.flag = static_cast<std::int16_t>(static_cast<std::uint16_t>(flag));
    }
    *item = parsed;
    return 0;
}

// A name is taken from the text before the first colon; the rest is either one item or a brace
// list of NUL-separated items.
int SetField(char* text, Field* field, char* msg, std::size_t msgsize) {
    try {
        field->name.clear();
        field->items.clear();
        char* items = text;
        if (char* colon = std::strchr(text, ':')) {
            field->name.assign(text, colon);
            items = colon + 1;
        }
        int count = 1;
        if (*items == '{') {
            ++items;
            char* close = std::strchr(items, '}');
            if (!close) {
                SetMessage(msg, msgsize, "%s", "SetField: Right brace '}' is missing");
                return KEP_INVALID_FORMAT;
            }
            *close = '\0';
            count = NumberOfElements(items);
            if (count < 0) return count;
        }
        // Items are created up front and filled in order; a failing item leaves the field
        // part-filled, and TranslateDesc clears all fields.
        field->items.resize(static_cast<std::size_t>(count));
        char* p = items;
        for (int i = 0; i < count; ++i) {
            // next is found before SetItem, which writes NULs inside p and would shorten strlen.
            char* next = p + std::strlen(p) + 1;  // elements are NUL-separated
            int rc = SetItem(p, &field->items[static_cast<std::size_t>(i)], msg, msgsize);
            if (rc != 0) return rc;
            p = next;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return KEP_OUT_OF_MEMORY;
    }
}

namespace {

void forgetFields(Formats& formats) {
    formats.fields.clear();
    formats.rowLength = 0;
    formats.emptyTextItems = 0;
    formats.singleRawColumn = 0;
}

bool codedRaw(const Item& item) {
    return item.type == 'F' || ((item.type == 'I' || item.type == 'B') && item.flag == 0);
}

// rowLength may hold RowLength's error code; singleRawColumn is the type letter of a lone count-1
// coded item, else 0.
void summarize(Formats& formats) {
    formats.rowLength = RowLength(formats);
    formats.emptyTextItems = 0;
    const Item* only = nullptr;
    int items = 0;
    for (const Field& field : formats.fields) {
        for (const Item& item : field.items) {
            if (item.type == 'H' && item.count == 0) ++formats.emptyTextItems;
            only = &item;
            ++items;
        }
    }
    // The && chain dereferences only after items == 1 has set only.
    formats.singleRawColumn = items == 1 && only->count == 1 && codedRaw(*only) ? only->type : 0;
}

}  // namespace

// Works on a copy so the caller's descriptor is never cut.
int TranslateDesc(const char* descriptor, Formats* formats, char* msg, std::size_t msgsize) {
    if (!descriptor || *descriptor == '\0' || !formats) return KEP_FAILURE;
    forgetFields(*formats);
    try {
        std::string copy(descriptor);
        char* text = copy.data();
        int count = NumberOfElements(text);
        // A count below 1, including the unbalanced-bracket code, is reported as
        // KEP_EMPTY_DATA_FORM.
        if (count < 1) return KEP_EMPTY_DATA_FORM;
        // Element starts are taken before SetField cuts the elements further.
        std::vector<char*> starts;
        starts.reserve(static_cast<std::size_t>(count));
        // Steps over each NUL to the next element.
        for (char* p = text; starts.size() < static_cast<std::size_t>(count); p += std::strlen(p) + 1) {
            starts.push_back(p);
        }
        formats->fields.resize(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            int rc = SetField(starts[static_cast<std::size_t>(i)], &formats->fields[static_cast<std::size_t>(i)],
                              msg, msgsize);
            if (rc != 0) {
                forgetFields(*formats);
                return rc;
            }
        }
        summarize(*formats);
        return 0;
    } catch (const std::bad_alloc&) {
        forgetFields(*formats);
        return KEP_OUT_OF_MEMORY;
    }
}

// Sums count*size over all items: items 3I and 2F give 12+8=20. The total is checked after each
// item, so it never passes INT_MAX undetected.
int RowLength(const Formats& formats) {
    long long total = 0;
    for (const Field& field : formats.fields) {
        for (const Item& item : field.items) {
            if (item.count < 0 || item.size < 0) return KEP_INVALID_DATA;
            total += static_cast<long long>(item.count) * item.size;
            if (total > INT_MAX) return KEP_INVALID_DATA;
        }
    }
    return static_cast<int>(total);
}

}  // namespace kep
