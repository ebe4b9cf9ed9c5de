/*
 * Opens the M4 and M16 QA databases, builds or loads the tube index, and reads one tube record at
 * a time into the current-record members for analysis. Construction runs in a fixed order:
 * normalisation loading, then database opening, then index building. The index holds every M16
 * record first and every M4 record after them, so an M4 entry i is record i - n_m16 of the M4
 * file. Get copies a record into cur_m16 or cur_m4 only when it was read whole, sets type, and
 * then runs change_channels, HVoptimum, rqe and write_rqe on it.
 */
#include "qapmt.h"

#include <algorithm>
#include <cstddef>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

// Copies a text field that may lack its NUL into an index-sized name (7 characters and a NUL).
void copy_name(char (&dst)[8], const char* src, std::size_t src_size) {
    // strnlen stops at src_size, so a field filled to its end without a NUL is still read within
    // its bounds.
    std::size_t n = strnlen(src, src_size);
    // At most 7 characters are kept and the rest of dst, byte 7 included, is zeroed; a name
    // "ABCDEFGHIJ" becomes "ABCDEFG".
    n = std::min(n, sizeof dst - 1);
    std::memcpy(dst, src, n);
    std::memset(dst + n, 0, sizeof dst - n);
}

template <int NCH>
void clamp_points(qa_record<NCH>& rec) {
    // Clamps each of the six scans' point counts to 0..25, so loops over a scan's points stay
    // inside its scale, volt and val arrays whatever count the file holds.
    for (qa_scan<NCH>* s : {&rec.A0, &rec.A1, &rec.A2, &rec.B0, &rec.B1, &rec.B2})
        s->npt = std::clamp<std::int32_t>(s->npt, 0, kQaMaxPoints);
}

}  // namespace

Qa_pmt::Qa_pmt(const char* m4path, const char* m16path, const char* dir, int flag) {
    load_normalisation(dir ? dir : "");
    open_databases(m4path, m16path);
    std::cout << size_m16 << ":" << size_m4 << "\n";
    build_index(flag);
    std::printf("N_pmts=%d m4:%d m16:%d\n", n_pmts, n_m4, n_m16);
    // These equal the per-type thresholds that take_record sets: 400 for M16 and 5000 for M4.
    thr4 = 5000;
    thr16 = 400;
}

void Qa_pmt::open_databases(const char* m4path, const char* m16path) {
    size_m4 = static_cast<int>(sizeof(memory_m4));
    size_m16 = static_cast<int>(sizeof(memory_m16));
    for (auto [db, path] : {std::pair{&m4file, m4path}, std::pair{&m16file, m16path}}) {
        const char* p = path ? path : "";
        // open returns an error number, 0 on success; any failure ends the process, so a
        // constructed Qa_pmt has both databases open.
        int err = db->open(p);
        if (err != 0) {
            std::printf("open_input=%s failed :\n %s\n ", p, std::strerror(err));
            std::exit(1);
        }
    }
}

void Qa_pmt::build_index(int flag) {
    char cache[32];
    std::snprintf(cache, sizeof cache, "pmtid%d.db", flag);
    // A cache that loads and passes its checks replaces indexing entirely, and the databases are
    // not read here.
    if (load_index_cache(cache)) return;
    n_m4 = n_m16 = n_pmts = 0;
    std::memset(tube_index, 0, sizeof tube_index);
    // M16 comes first because Get(int) reads M4 entries at i - n_m16 of the M4 file; with 100 M16
    // and 50 M4 records, entry 120 is M4 record 20.
    index_database(m16file, 16, n_m16);
    index_database(m4file, 4, n_m4);
    save_index_cache(cache);
}

void Qa_pmt::index_database(QaDatabase& db, int record_type, int& count) {
    // Only the name is kept; records are read into a scratch buffer so that a
    // partial record at the end of the file never reaches the current record.
    static_assert(offsetof(memory_m16, name) == offsetof(memory_m4, name));
    constexpr std::size_t name_at = offsetof(memory_m16, name);
    constexpr std::size_t name_size = sizeof(memory_m16::name);
    std::size_t size = record_type == 16 ? sizeof(memory_m16) : sizeof(memory_m4);
    std::vector<char> scratch(size);
    db.rewind();
    while (db.read_next(scratch.data(), size)) {
        // The 3000 slots are shared by both types; if the M16 pass fills them, the M4 pass stops
        // at its first record.
        if (n_pmts >= kQaIndexCapacity) {
            std::printf("tube index full: %d entries, further M%d records not indexed\n", kQaIndexCapacity,
                        record_type);
            break;
        }
        dbindex_entry& e = tube_index[n_pmts];
        copy_name(e.name, scratch.data() + name_at, name_size);
        e.type = record_type;
        // count is n_m16 or n_m4 by reference, so n_pmts stays the sum of the two per-type counts.
        ++count;
        ++n_pmts;
    }
}

bool Qa_pmt::load_index_cache(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    auto cache = std::make_unique<qa_index_cache>();
    std::size_t done = 0;
    auto* p = reinterpret_cast<char*>(cache.get());
    while (done < sizeof *cache) {
        ssize_t got = ::read(fd, p + done, sizeof *cache - done);
        // An interrupted read is retried; end of file or any other error stops the loop with done
        // short of the full size.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    // A cache damaged in itself is rebuilt; a sound one is used as it stands.
    if (done != sizeof *cache) return false;
    auto in_range = [](std::int32_t n) { return n >= 0 && n <= kQaIndexCapacity; };
    // Each count must lie in 0..3000, and n_pmts must equal n_m4 + n_m16, the sum that indexing
    // keeps; otherwise the cache is refused and the index is rebuilt.
    if (!in_range(cache->n_pmts) || !in_range(cache->n_m4) || !in_range(cache->n_m16)) return false;
    if (cache->n_pmts != cache->n_m4 + cache->n_m16) return false;
    n_pmts = cache->n_pmts;
    n_m4 = cache->n_m4;
    n_m16 = cache->n_m16;
    std::memcpy(tube_index, cache->entries, sizeof tube_index);
    // Terminates every name at its eighth byte, so later strstr calls stay inside the entry
    // whatever bytes the file held.
    for (dbindex_entry& e : tube_index) e.name[sizeof e.name - 1] = '\0';
    return true;
}

void Qa_pmt::save_index_cache(const std::string& path) const {
    auto cache = std::make_unique<qa_index_cache>();
    cache->n_pmts = n_pmts;
    cache->n_m4 = n_m4;
    cache->n_m16 = n_m16;
    std::memcpy(cache->entries, tube_index, sizeof cache->entries);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return;  // no cache this time; the index is built again next time
    const auto* p = reinterpret_cast<const char*>(cache.get());
    std::size_t done = 0;
    while (done < sizeof *cache) {
        ssize_t put = ::write(fd, p + done, sizeof *cache - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        done += static_cast<std::size_t>(put);
    }
    // close can report a delayed write error, so it counts toward success along with the byte
    // total.
    bool ok = ::close(fd) == 0 && done == sizeof *cache;
    if (!ok) ::unlink(path.c_str());  // a partial cache would be rebuilt anyway; leave none
}

int Qa_pmt::dbindex(const char* sn) {
    const char* wanted = sn ? sn : "";
    for (int i = 0; i < n_pmts; ++i) {
        // This is a substring match and the first hit wins, so a null or empty sn matches entry 0
        // whenever the index is not empty.
        if (std::strstr(tube_index[i].name, wanted) != nullptr) {
            type = tube_index[i].type;
            std::cout << type << " indx:" << i << "sn/" << tube_index[i].name << "\n";
            return i;
        }
    }
    type = 0;
    return -1;
}

int Qa_pmt::Get(const char* sn) {
    int i = dbindex(sn);
    if (i < 0) {
        std::cout << (sn ? sn : "") << " not measured\n";
        return -1;
    }
    return Get(i);
}

template <int NCH>
void Qa_pmt::take_record(const qa_record<NCH>& rec) {
    // Copies only the date, the position, the clamped point count of scan A0 and the threshold;
    // the full record stays in cur_m16 or cur_m4.
    month = rec.month;
    year = rec.year;
    pos = rec.pos;
    npoints = rec.A0.npt;
    thr = NCH == 16 ? 400 : 5000;
}

int Qa_pmt::Get(int i) {
    if (i < 0 || i >= n_pmts) {
        type = 0;
        std::cout << i << " not measured\n";
        return -1;
    }
    const dbindex_entry& entry = tube_index[i];
    bool whole = false;
    if (entry.type == 16) {
        // The record is read into a separate heap buffer first, so a short read leaves cur_m16 as
        // it was and only a whole record replaces it.
        auto rec = std::make_unique<memory_m16>();
        whole = m16file.read_record(i, rec.get(), sizeof *rec);
        if (whole) {
            clamp_points(*rec);
            cur_m16 = *rec;
            type = 16;
            take_record(cur_m16);
        }
    } else {
        auto rec = std::make_unique<memory_m4>();
        // M4 records follow all M16 entries in the index, so the M4 file position is i - n_m16,
        // widened before the subtraction.
        whole = m4file.read_record(static_cast<long long>(i) - n_m16, rec.get(), sizeof *rec);
        if (whole) {
            clamp_points(*rec);
            cur_m4 = *rec;
            type = 4;
            take_record(cur_m4);
        }
    }
    if (!whole) {
        // Never analyse what is left of the previous tube under this index.
        type = 0;
        std::cout << entry.name << " not measured\n";
        return -1;
    }
    // The channel reorder runs before the analysis so that HVoptimum sees it; the mean HV optimum
    // then feeds rqe, and write_rqe fills the result table from these results.
    change_channels();
    float hv = HVoptimum();
    std::cout << "opt:" << hv << "type" << type << "\n";
    float mean = rqe(hv);
    std::cout << mean << "\n";
    write_rqe();
    return i;
}

const char* Qa_pmt::GetSerialNumber() {
    // sn may fill all 20 bytes without a NUL; strnlen bounds the copy, and serial_ keeps the text
    // valid until the next call.
    if (type == 16)
        serial_.assign(cur_m16.sn, strnlen(cur_m16.sn, sizeof cur_m16.sn));
    else
        serial_.assign(cur_m4.sn, strnlen(cur_m4.sn, sizeof cur_m4.sn));
    return serial_.c_str();
}
