// One QA record database opened for reading: fixed-size records, record k at
// byte k * size. A record counts only when it is read whole.
#pragma once

#include <cstddef>
#include <string>

class QaDatabase {
public:
    QaDatabase() = default;
    ~QaDatabase();
    QaDatabase(const QaDatabase&) = delete;
    QaDatabase& operator=(const QaDatabase&) = delete;

    // 0, or the errno of the failed open.
    int open(const std::string& path);
    bool is_open() const { return fd_ >= 0; }

    // Reads record `index` of `size` bytes into dst; false for a negative index, a
    // record that ends past the end of the file, or a read error. dst may have been
    // written partly when the result is false.
    bool read_record(long long index, void* dst, std::size_t size) const;

    // Rewinds for read_next.
    void rewind();
    // The next whole record in file order; false at the end (a trailing partial
    // record included) or on a read error.
    bool read_next(void* dst, std::size_t size);

private:
    int fd_ = -1;
};
