// Outside data through the QA reader and the HV map: the input holds a QA
// database pair, a normalisation file and the three HV map files (layout in
// fuzz_pmtqa_input.h), which are then opened, indexed, analysed and looked up.
// Nothing may read or write outside a table whatever the bytes hold.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

#include "fuzz_pmtqa_input.h"
#include "qapmt.h"
#include "rich_hv.h"

namespace {

std::string g_dir;

void put(const std::string& name, std::string_view bytes) {
    std::FILE* f = std::fopen((g_dir + "/" + name).c_str(), "wb");
    if (!f) return;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// The scratch directory goes when the run ends (libFuzzer ends it with exit()).
void remove_scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(g_dir, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char tmpl[] = "/tmp/kep-fuzz-pmtqa-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    g_dir = tmpl;
    std::atexit(remove_scratch);
    if (chdir(g_dir.c_str()) != 0) std::abort();  // the index cache goes here
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    int k = 0;
    for (const char* name : pmtqa_fuzz::kParts) {
        const std::size_t end = rest.find(pmtqa_fuzz::kPartEnd);
        const std::string_view part = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + pmtqa_fuzz::kPartEnd.size());
        if (k++ == pmtqa_fuzz::kNormalisationPart) {
            for (int p = 1; p <= 4; ++p) put("v" + std::to_string(p) + ".m16", part);
        } else {
            put(name, part);
        }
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
