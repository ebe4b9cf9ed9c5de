// The outer-tracker package in a plain Tcl interpreter (no X): the two canvas
// paths and tk_messageBox are procedures that record the exact words of every
// command they receive.
#pragma once
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tcl.h>

#include "otrs.h"
#include "rawevent_stdout.h"
#include "rawevent_writer.h"
#include "temp_dir.h"

namespace kep::test {

// The package and the reader as they are when the program starts.
inline void reset_otr_state() {
    reclose_data_file();
    close_data_file();
    curev = 0;
    ntdcs = 0;
    std::fill(std::begin(tdctoi), std::end(tdctoi), OTR_NO_INDEX);
    std::fill(std::begin(itotdc), std::end(itotdc), OTR_NO_INDEX);
    std::memset(&chtdc, 0, sizeof chtdc);
}

struct TclRun {
    int code;
    std::string result;
    std::string out;  // printed on standard output meanwhile
};

class OtrPackage : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Tcl_FindExecutable(nullptr); }

    void SetUp() override {
        reset_otr_state();
        interp_ = Tcl_CreateInterp();
        StdoutCapture capture;
        Kep_Init(interp_);
        init_output_ = capture.finish();
        ASSERT_EQ(Tcl_Eval(interp_, R"tcl(
            set ::calls {}
            foreach path {.ot.fed .ot.ts.f1.tdc tk_messageBox} {
                proc $path args "lappend ::calls \[list $path {*}\$args\]; return 1"
            }
            set sreset 1
            set scscale 100
            set sctdc 0
            set evreverse 0
            set tdccolor #123456
        )tcl"),
                  TCL_OK)
            << Tcl_GetStringResult(interp_);
    }

    void TearDown() override {
        Tcl_DeleteInterp(interp_);
        reset_otr_state();
    }

    TclRun run(const std::string& script) {
        StdoutCapture capture;
        int code = Tcl_Eval(interp_, script.c_str());
        std::string result = Tcl_GetStringResult(interp_);
        return {code, result, capture.finish()};
    }
    // Runs a script that must succeed; returns what it printed.
    std::string ok(const std::string& script) {
        TclRun r = run(script);
        EXPECT_EQ(r.code, TCL_OK) << script << ": " << r.result;
        return r.out;
    }
    std::string value(const std::string& script) {
        TclRun r = run(script);
        EXPECT_EQ(r.code, TCL_OK) << script << ": " << r.result;
        return r.result;
    }
    // The recorded commands since the last call, one Tcl list each.
    std::vector<std::string> calls() {
        std::vector<std::string> out;
        Tcl_Obj* list = Tcl_GetVar2Ex(interp_, "calls", nullptr, TCL_GLOBAL_ONLY);
        int n = 0;
        Tcl_Obj** items = nullptr;
        if (list != nullptr && Tcl_ListObjGetElements(interp_, list, &n, &items) == TCL_OK)
            for (int i = 0; i < n; ++i) out.emplace_back(Tcl_GetString(items[i]));
        Tcl_SetVar(interp_, "calls", "", TCL_GLOBAL_ONLY);
        return out;
    }
    std::string file(const std::string& name, const std::vector<raw::Event>& events, bool with_log = false) {
        std::string path = dir_.file(name);
        raw::write_file(path, events, with_log);
        return path;
    }

    Tcl_Interp* interp_ = nullptr;
    std::string init_output_;
    TempDir dir_;
};

// An outer-tracker event holding the given FED blocks (event-data word 0 = n).
inline raw::Event otr_event(std::uint32_t n, std::vector<raw::Fed> feds) {
    return raw::simple_event(n, raw::kOtr, std::move(feds));
}

// 128 channel times, all "no hit" except the listed (channel, time) pairs.
inline std::array<std::uint8_t, 128> times_with(std::initializer_list<std::pair<int, int>> hits) {
    std::array<std::uint8_t, 128> t;
    t.fill(0xFF);
    for (auto [ch, time] : hits) t[static_cast<std::size_t>(ch)] = static_cast<std::uint8_t>(time);
    return t;
}

}  // namespace kep::test
