// Outside data through the QA reader and the HV map: the input is split into a
// QA database pair, a normalisation file and the three HV map files, which are
// then opened, indexed, analysed and looked up. Nothing may read or write
// outside a table whatever the bytes hold.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "qapmt.h"
#include "rich_hv.h"

namespace {

std::string g_dir;

void put(const std::string& name, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen((g_dir + "/" + name).c_str(), "wb");
    if (!f) return;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char tmpl[] = "/tmp/kep-fuzz-pmtqa-XXXXXX";
    g_dir = mkdtemp(tmpl);
    if (chdir(g_dir.c_str()) != 0) return 0;  // the index cache goes here
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Six parts separated at fixed fractions of the input: m16.db, m4.db, v1.m16,
    // pm.dat, monitor.db_all, hv_dis.txt. The databases take record-sized pieces
    // as the input grows.
    std::size_t cut[7] = {0};
    for (int k = 1; k < 6; ++k) cut[k] = size * k / 6;
    cut[6] = size;
    const char* names[6] = {"m16.db", "m4.db", "v1.m16", "pm.dat", "monitor.db_all", "hv_dis.txt"};
    for (int k = 0; k < 6; ++k) put(names[k], data + cut[k], cut[k + 1] - cut[k]);
    // A record's worth of bytes from the front, repeated, makes whole records likely.
    if (size >= 64) {
        std::string m16(sizeof(memory_m16), '\0'), m4(sizeof(memory_m4), '\0');
        for (std::size_t i = 0; i < m16.size(); ++i) m16[i] = static_cast<char>(data[i % size]);
        for (std::size_t i = 0; i < m4.size(); ++i) m4[i] = static_cast<char>(data[(i * 7) % size]);
        std::FILE* f = std::fopen((g_dir + "/m16.db").c_str(), "ab");
        if (f) { std::fwrite(m16.data(), 1, m16.size(), f); std::fclose(f); }
        f = std::fopen((g_dir + "/m4.db").c_str(), "ab");
        if (f) { std::fwrite(m4.data(), 1, m4.size(), f); std::fclose(f); }
    }
    unlink("pmtid1.db");
    {
        Qa_pmt qa((g_dir + "/m4.db").c_str(), (g_dir + "/m16.db").c_str(), g_dir.c_str(), 1);
        for (int i = -1; i <= qa.n_pmts; ++i) {
            qa.Get(i);
            qa.print();
            qa.PrintRef();
            qa.print_rqe();
            qa.Get(qa.GetSerialNumber());
        }
    }
    RichPM map((g_dir + "/pm.dat").c_str(), (g_dir + "/monitor.db_all").c_str(), (g_dir + "/hv_dis.txt").c_str());
    for (int i = 0; i < map.npm; ++i) {
        map.hv(map.tubes[i].serial_no);
        map.hvChannel(map.tubes[i].serial_no);
    }
    map.hv("");
    return 0;
}
