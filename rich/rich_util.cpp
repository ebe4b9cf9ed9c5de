/*
 * Reads the next piece of a map file with fgets, dropping its trailing newline.
 */
#include "rich_util.h"

#include <cstring>

namespace rich {

bool MapLines::next(std::string& line) {
    char buf[100];
    if (std::fgets(buf, sizeof buf, f_) == nullptr) return false;
    std::size_t n = std::strlen(buf);
    if (n > 0 && buf[n - 1] == '\n') --n;
    line.assign(buf, n);
    return true;
}

}  // namespace rich
