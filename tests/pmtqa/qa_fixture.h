// Fixture writers for the tube QA and HV map tests. QA records, index caches and
// the text files are built byte by byte with the offsets of the stored layout,
// never by writing the production structs, so that a layout mistake shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "temp_dir.h"

namespace pmtqa_test {

enum Scan { A0 = 0, A1, A2, B0, B1, B2 };

// The bytes of one QA record of a tube with nch anodes (4 or 16).
class RecordImage {
public:
    explicit RecordImage(int nch);

    int nch() const { return nch_; }
    const std::string& bytes() const { return bytes_; }
    static std::size_t size_for(int nch) { return 156 + 4 * nch + 6 * scan_size(nch); }
    static std::size_t scan_size(int nch) { return 204 + 100 * static_cast<std::size_t>(nch + 2); }
    std::size_t scan_at(Scan s) const { return 156 + 4 * nch_ + s * scan_size(nch_); }

    void put_i32(std::size_t offset, std::int32_t v);
    void put_f32(std::size_t offset, float v);
    // Copies the text into a field of the given width; zero-filled, no NUL added
    // when the text fills the field.
    void put_text(std::size_t offset, std::size_t width, std::string_view text);

    RecordImage& sn(std::string_view s) { put_text(0, 20, s); return *this; }
    RecordImage& name(std::string_view s) { put_text(20, 28, s); return *this; }
    RecordImage& pos(int p) { put_i32(48, p); return *this; }
    RecordImage& date(int day, int month, int year, int hour = 0, int minute = 0, int second = 0);
    RecordImage& maker(int k, float v) { put_f32(136 + 4 * k, v); return *this; }
    RecordImage& anode(int c, float v) { put_f32(156 + 4 * c, v); return *this; }
    RecordImage& npt(Scan s, int n) { put_i32(scan_at(s), n); return *this; }
    RecordImage& scale(Scan s, int i, float v) { put_f32(scan_at(s) + 4 + 4 * i, v); return *this; }
    RecordImage& volt(Scan s, int i, float v) { put_f32(scan_at(s) + 104 + 4 * i, v); return *this; }
    RecordImage& val(Scan s, int i, int c, float v) {
        put_f32(scan_at(s) + 204 + 4 * (static_cast<std::size_t>(i) * (nch_ + 2) + c), v);
        return *this;
    }
    // Every scale of a scan set to v.
    RecordImage& scales(Scan s, float v);

private:
    int nch_;
    std::string bytes_;
};

// Writes records one after the other.
void write_db(const std::string& path, const std::vector<RecordImage>& records);
// "v<p>.m16" with the given text.
void write_norm(const std::string& dir, int p, const std::string& text);
// Four normalisation files of 16 values `value` each.
void write_flat_norms(const std::string& dir, float value = 1.0f);
// Image of an index cache file: counts, then entries, zero-filled to 36012 bytes.
std::string cache_image(std::int32_t n_pmts, std::int32_t n_m4, std::int32_t n_m16,
                        const std::vector<std::pair<std::string, std::int32_t>>& entries);

// A pm.dat record in the five-line form.
std::string pm_text(std::string_view serial, int type, int sm, int row, int col);

// Redirects standard output (stdio and std::cout) into a file while alive.
class CaptureStdout {
public:
    CaptureStdout();
    ~CaptureStdout();
    CaptureStdout(const CaptureStdout&) = delete;
    CaptureStdout& operator=(const CaptureStdout&) = delete;
    // Ends the capture (once) and returns everything written.
    std::string finish();

private:
    kep::test::TempDir dir_;
    int saved_ = -1;
    std::string text_;
    bool done_ = false;
};

// A fresh temporary working directory for the duration of a test; the index
// caches of the QA objects are written there.
class WorkDir {
public:
    WorkDir();
    ~WorkDir();
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;
    const std::string& path() const { return dir_.path(); }
    std::string file(const std::string& name) const { return dir_.file(name); }

private:
    kep::test::TempDir dir_;
    std::string previous_;
};

}  // namespace pmtqa_test
