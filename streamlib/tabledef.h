// Table definitions and their parsed format descriptors.
//
// A format descriptor says how many 32-bit columns a table row has and how each
// column is coded:
//     descriptor := field { "," field }
//     field      := [ name ":" ] ( item | "{" item { "," item } "}" )
//     item       := [count] letter [flag] [ "(" low "," up "," accuracy ")" ]
// with the letters I (signed int), F (IEEE float), B (bit word, coded as I) and
// H (text, 4 characters per word), in either case.
//
// The parser works on a caller-supplied message buffer so that a stream can
// forward its own parser operations to it: messages replace the buffer's text
// and are cut to its size. A null buffer (or size 0) drops the message.
//
// The library uses no exceptions at its interfaces: allocation failures come
// back as -15, never as std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One item of a field: `count` consecutive 32-bit columns of one type.
struct Item {
    int count = 0;           // number of consecutive 32-bit columns
    int size = 4;            // bytes of one column, always 4
    char type = 0;           // 'I', 'F', 'B' or 'H'
    std::int16_t flag = 0;   // I/B: nonzero allows compression; H: 1 is compact text
    float low = 0.0f;        // range, checked (up >= low) and kept; no coding uses it
    float up = 0.0f;
    float accuracy = 0.0f;
};

// A field: an optional name and its items.
struct Field {
    std::string name;        // empty: the field has no name
    std::vector<Item> items; // number of items = items.size()
};

// A parsed descriptor.
struct Formats {
    std::vector<Field> fields;  // number of fields = fields.size()

    // What packing asks of the fields for every table, worked out once by
    // TranslateDesc (and reset with the fields when it fails).
    int rowLength = 0;            // RowLength of the fields, or its code
    int emptyTextItems = 0;       // text items of count 0: one packed word each
    char singleRawColumn = 0;     // 'I', 'B' or 'F' when a row is one column coded raw, else 0
};

// One named table definition known to a stream. Its block holds the name, a NUL,
// the descriptor, a NUL and zero padding up to `blocklen` bytes (a multiple of 4);
// `name` and `descriptor` point into it. Not copyable; moving keeps the pointers valid.
struct TableDef {
    std::uint32_t defpos = 0;          // stream position of the definition object; 0: not written yet
    int blocklen = 0;                  // L
    std::unique_ptr<char[]> block;     // L bytes
    char* name = nullptr;              // into block
    char* descriptor = nullptr;        // into block
    std::unique_ptr<Formats> format;   // null: not parsed (or parse failed)
    std::unique_ptr<TableDef> next;    // next definition of the stream's list

    TableDef() = default;
    TableDef(TableDef&&) = default;
    TableDef& operator=(TableDef&&) = default;
    ~TableDef();  // frees the rest of the list without recursion

    // Block length for a name and a descriptor: (strlen(name) + strlen(descriptor) + 5)
    // with the two low bits cleared; -16 when that does not fit an int.
    static int BlockLength(const char* name, const char* descriptor);

    // A new definition (defpos 0, not parsed) whose block holds `name` and `descriptor`.
    // 0, -1 for a null name or descriptor, -15 out of memory, -16 too long.
    static int FromStrings(const char* name, const char* descriptor, std::unique_ptr<TableDef>& out);

    // A new definition (defpos 0, not parsed) from a block read from a stream.
    // The block must hold two NUL-terminated strings within its `blocklen` bytes and
    // blocklen must be a positive multiple of 4; else -16. -15 out of memory.
    static int FromBlock(const char* block, int blocklen, std::unique_ptr<TableDef>& out);

    // Parses `descriptor` into `format` (TranslateDesc below). On failure `format`
    // stays null and the parser's code is returned.
    int Parse(char* msg, std::size_t msgsize);
};

namespace kep {

// Writes printf-style text into a message buffer of `msgsize` bytes, replacing
// what was there and cutting it to the buffer. Does nothing for a null buffer.
void SetMessage(char* msg, std::size_t msgsize, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// Parses a whole descriptor into `formats` (replacing its fields). The descriptor
// text is not changed. 0; -1 null or empty descriptor or no `formats`; -15 out of
// memory; -22 no elements or unbalanced braces/parentheses; or the first code of
// SetField / SetItem. On failure `formats` is left empty.
int TranslateDesc(const char* descriptor, Formats* formats, char* msg, std::size_t msgsize);

// Parses one field (cuts `text` in place). 0; -2 empty brace group; -15; -16; -17
// ("SetField: Right brace '}' is missing", or SetItem's messages).
int SetField(char* text, Field* field, char* msg, std::size_t msgsize);

// Parses one item (cuts `text` in place). 0; -16 range with up < low; -17 syntax
// ("SetItem: ..." messages).
int SetItem(char* text, Item* item, char* msg, std::size_t msgsize);

// Counts the elements of a comma-separated list, replacing each comma that lies
// outside braces and parentheses by a NUL. -2 for an empty text, -17 when braces or
// parentheses do not balance.
int NumberOfElements(char* text);

// Row length in bytes of a parsed format (sum of count x size over all items);
// -16 when it does not fit an int.
int RowLength(const Formats& formats);

}  // namespace kep
