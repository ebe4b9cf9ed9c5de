// A private directory under $TMPDIR (or /tmp) that is removed with everything in it
// when the object goes out of scope, even when a test fails.
#pragma once
#include <string>

namespace kep::test {

class TempDir {
public:
    TempDir();
    // Under `base` instead of $TMPDIR.
    explicit TempDir(const std::string& base);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path()/name
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Whole-file helpers for fixtures.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

}  // namespace kep::test
