#include "tabledef.h"

TableDef::~TableDef() {
    std::unique_ptr<TableDef> rest = std::move(next);
    while (rest) rest = std::move(rest->next);
}
int TableDef::BlockLength(const char*, const char*) { return -19; }
int TableDef::FromStrings(const char*, const char*, std::unique_ptr<TableDef>&) { return -19; }
int TableDef::FromBlock(const char*, int, std::unique_ptr<TableDef>&) { return -19; }
int TableDef::Parse(char*, std::size_t) { return -19; }

namespace kep {
void SetMessage(char*, std::size_t, const char*, ...) {}
int TranslateDesc(const char*, Formats*, char*, std::size_t) { return -19; }
int SetField(char*, Field*, char*, std::size_t) { return -19; }
int SetItem(char*, Item*, char*, std::size_t) { return -19; }
int NumberOfElements(char*) { return -19; }
int RowLength(const Formats&) { return -19; }
}  // namespace kep
