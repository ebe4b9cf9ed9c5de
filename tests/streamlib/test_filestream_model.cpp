// The file stream's write mode against a model of the file, under every single
// and every double fault of its system calls.
//
// Short scripts of put, setpos, get, buflush, seteof and tail discards (the
// way the logger drops an unfinished event's bytes) run on a writer with a
// block of 8 bytes, so that every script crosses block and window edges many
// times, moves back over bytes in the file and past its end. The model is the
// file as the writer has been told it is: its bytes and size. A call that
// succeeds changes the model as it says; a call refused changes nothing. The
// file on disk is looked at after every call:
//
// - after a buflush or seteof that succeeds it is the model, byte for byte
//   (but for zeros up to a position moved to past the end, which reach the
//   file with close when nothing is written after them);
// - after any other call that succeeds it is no longer than the model and
//   holds at each place a byte that was put there and not dropped since:
//   never a byte of a refused put, nor of a dropped tail;
// - after a put or buflush refused by one fault it is as it was before the
//   call, every byte and its size (with a second fault in the same call, what
//   could not be undone is owed, and the next call that succeeds makes it);
// - when the faults end, buflush succeeds and close leaves the model.
//
// A single EINTR changes nothing: every call it interrupts is made again, the
// free-space query too.
#include "filecall_faults.h"
#include "scratch_dir.h"
#include "test_datastream_util.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <functional>
#include <memory>
#include <gtest/gtest.h>
#include <string>
#include <tuple>
#include <vector>

using kep::filecalls::Call;
using kep::filecalls::FaultPlan;
using kep::filecalls::ScopedFaults;
using kep::test::read_file;
using streamtest::openFile;
using streamtest::ScratchDir;

namespace {

constexpr int kBlock = 8;  // the writer's window: two blocks

class Writer : public filestream {
public:
    int discard(unsigned int from) { return discardEvent(from, UINT_MAX); }
};

struct Op {
    enum Kind { Put, Setpos, Get, Buflush, Seteof, Discard } kind;
    unsigned arg = 0;  // bytes (put, get) or a position (setpos, discard)
};

Op put(unsigned n) { return {Op::Put, n}; }
Op setpos(unsigned at) { return {Op::Setpos, at}; }
Op get(unsigned n) { return {Op::Get, n}; }
Op buflush() { return {Op::Buflush}; }
Op seteof() { return {Op::Seteof}; }
// Drops the tail from a position at or before the writer's (and within its block).
Op discard(unsigned from) { return {Op::Discard, from}; }

struct Script {
    const char* name;
    std::vector<Op> ops;
};

const std::vector<Script>& scripts() {
    static const std::vector<Script> all = {
        {"appending across the edges",
         {put(5), put(11), put(3), setpos(2), put(4), setpos(19), put(20), buflush(), put(8), discard(41), put(6),
          setpos(47), put(1), buflush(), seteof()}},
        {"moving back over the file",
         {put(40), buflush(), setpos(0), put(8), setpos(13), put(17), setpos(5), get(10), setpos(33), put(24), buflush(),
          setpos(60), put(2), seteof(), discard(56), buflush()}},
        {"tails dropped",
         {put(12), setpos(4), put(2), setpos(20), put(5), discard(16), put(9), buflush(), put(30), discard(48), setpos(8),
          get(8), put(1), seteof(), buflush()}},
        {"changes apart in a block not read",
         {put(48), buflush(), setpos(20), put(2), setpos(26), put(3), setpos(17), get(12), setpos(48), put(7), buflush(),
          setpos(3), put(29), setpos(55), put(16), buflush()}},
        {"whole blocks and windows",
         {put(8), put(16), put(7), put(9), setpos(0), put(16), get(8), setpos(31), put(1), buflush(), setpos(4), put(24),
          discard(20), seteof(), put(33), setpos(40), put(8), buflush()}},
    };
    return all;
}

// The bytes of the op-th put: distinct from every other put's at each place.
std::string putBytes(std::size_t op, unsigned n) {
    std::string s(n, '\0');
    for (unsigned i = 0; i < n; ++i) s[i] = static_cast<char>((op + 1) * 8 + i % 8);
    return s;
}

// The file as the writer has been told it is, and for each place the bytes
// that were put there (or the zeros of a gap) since it was last dropped: the
// ones the file may still hold there until the next buflush.
struct Model {
    std::string bytes;
    unsigned pos = 0;
    std::vector<std::string> allowed;

    void place(unsigned at, const std::string& b) {
        if (bytes.size() < at + b.size()) bytes.resize(at + b.size(), '\0');
        if (allowed.size() < bytes.size()) allowed.resize(bytes.size());
        for (std::size_t i = 0; i < b.size(); ++i) {
            bytes[at + i] = b[i];
            allowed[at + i] += b[i];
        }
    }
    void extendTo(unsigned size) {
        if (size > bytes.size()) place(static_cast<unsigned>(bytes.size()), std::string(size - bytes.size(), '\0'));
    }
    void dropFrom(unsigned from) {
        if (from < bytes.size()) bytes.resize(from);
        for (std::size_t i = from; i < allowed.size(); ++i) allowed[i].clear();
    }
    // Whether the file holds only bytes put and not dropped, and no more than the model.
    std::string disowned(const std::string& file) const {
        if (file.size() > bytes.size())
            return "the file holds " + std::to_string(file.size()) + " bytes, the writer " + std::to_string(bytes.size());
        for (std::size_t i = 0; i < file.size(); ++i)
            if (allowed[i].find(file[i]) == std::string::npos) return "a byte never put at " + std::to_string(i);
        return "";
    }
};

// One fault planned at a call: an errno, or a short count then an errno at the next.
struct Fault {
    int call;
    int err;
    long shortBytes = -1;  // >= 0: the call moves at most this many bytes, the next one fails with err
};

std::string describe(const std::vector<Fault>& faults) {
    std::string s;
    for (const Fault& f : faults) {
        if (!s.empty()) s += " and ";
        s += (f.shortBytes >= 0 ? "short " + std::to_string(f.shortBytes) + " then " : std::string()) +
             std::to_string(f.err) + " at call " + std::to_string(f.call);
    }
    return s;
}

FaultPlan planOf(const std::vector<Fault>& faults) {
    FaultPlan plan;
    for (const Fault& f : faults) {
        if (f.shortBytes >= 0) {
            plan.shortCall(f.call, static_cast<std::size_t>(f.shortBytes));
            plan.failCall(f.call + 1, f.err);
        } else {
            plan.failCall(f.call, f.err);
        }
    }
    return plan.watchReads();
}

// The calls that fail among [from, to]: those given an errno, and writes cut
// to nothing, which the stream takes for a full disk.
int failingIn(const std::vector<Fault>& faults, int from, int to) {
    int n = 0;
    auto among = [&](int call) { return call >= from && call <= to; };
    for (const Fault& f : faults) {
        if (f.shortBytes == 0 && among(f.call)) ++n;
        const int failing = f.shortBytes >= 0 ? f.call + 1 : f.call;
        if (among(failing) && f.err != EINTR) ++n;
    }
    return n;
}

struct Outcome {
    std::vector<int> results;  // of each op
    int calls = 0;
    std::vector<Call> seen;
};

// Runs a script under the faults (none: counts the calls), checking the file
// after every op.
Outcome runScript(const std::string& path, const Script& script, const std::vector<Fault>& faults) {
    Outcome run;
    ::unlink(path.c_str());
    Writer s;
    EXPECT_EQ(openFile(s, path, WriteMode, kBlock), 0);
    Model m;
    FaultPlan plan = planOf(faults);
    if (std::getenv("KEP_MODEL_TRACE")) std::printf("RUN %s\n", describe(faults).c_str());
    {
        ScopedFaults on(plan);
        for (std::size_t i = 0; i < script.ops.size(); ++i) {
            const Op& op = script.ops[i];
            SCOPED_TRACE("op " + std::to_string(i));
            const std::string before = read_file(path);
            const int firstCall = plan.calls() + 1;
            int rc = 0;
            switch (op.kind) {
            case Op::Put: {
                const std::string b = putBytes(i, op.arg);
                rc = s.put(b.data(), static_cast<int>(op.arg));
                if (rc == static_cast<int>(op.arg)) {
                    m.place(m.pos, b);
                    m.pos += op.arg;
                } else {
                    EXPECT_TRUE(rc == KEP_FAILURE || rc == KEP_DISK_OVERFLOW) << rc;
                }
                break;
            }
            case Op::Setpos:
                rc = s.setpos(op.arg);
                if (rc == 0) {
                    m.extendTo(op.arg);
                    m.pos = op.arg;
                }
                break;
            case Op::Get: {
                std::string got(op.arg, '\x5a');
                rc = s.get(got.data(), static_cast<int>(op.arg));
                if (rc == static_cast<int>(op.arg)) {
                    EXPECT_TRUE(got == m.bytes.substr(m.pos, op.arg)) << "get read other bytes";
                    m.pos += op.arg;
                } else {
                    EXPECT_LT(rc, 0);
                    EXPECT_GE(s.getpos(), m.pos);
                    EXPECT_LE(s.getpos(), m.pos + op.arg);
                    m.pos = s.getpos();
                }
                break;
            }
            case Op::Buflush:
                rc = s.buflush();
                break;
            case Op::Seteof:
                rc = s.seteof();
                if (rc >= 0) {
                    // The file's size on disk: the model's, or short of a
                    // position moved to past the end and not written (zeros).
                    EXPECT_LE(rc, static_cast<int>(m.bytes.size()));
                    EXPECT_EQ(m.bytes.find_first_not_of('\0', static_cast<std::size_t>(rc)), std::string::npos);
                    m.dropFrom(static_cast<unsigned>(rc));
                    m.pos = static_cast<unsigned>(rc);
                } else {
                    m.pos = s.getpos();
                }
                break;
            case Op::Discard: {
                const unsigned was = m.pos;
                rc = s.discard(op.arg);
                if (op.arg > m.bytes.size()) {
                    // Past the end (a refused call before kept the writer short
                    // of it): nothing to drop, a move there.
                    if (rc == 0) {
                        m.extendTo(op.arg);
                        m.pos = op.arg;
                    }
                } else {
                    // Dropped whatever the code; a writer before the window
                    // that cannot move there stays where it was.
                    m.dropFrom(op.arg);
                    m.pos = rc == 0 || s.getpos() == op.arg ? op.arg : was;
                }
                break;
            }
            }
            run.results.push_back(rc);
            if (std::getenv("KEP_MODEL_TRACE")) {
                std::string calls;
                for (int c = firstCall; c <= plan.calls(); ++c)
                    calls += " " + std::to_string(c) + ":" + "WTQRC"[static_cast<int>(plan.seen()[static_cast<std::size_t>(c - 1)])];
                std::printf("op %zu kind %d arg %u rc %d pos %u calls%s\n  file %s\n  model %s\n", i, op.kind, op.arg, rc,
                            s.getpos(), calls.c_str(), streamtest::hex(read_file(path)).c_str(),
                            streamtest::hex(m.bytes).c_str());
            }
            EXPECT_EQ(s.getpos(), m.pos);
            const std::string after = read_file(path);
            const bool oneFault = failingIn(faults, firstCall, plan.calls()) <= 1;
            if (rc >= 0 && (op.kind == Op::Buflush || op.kind == Op::Seteof)) {
                // (A position moved to past the end and not written since
                // reaches the file only with close: zeros the file may lack.)
                EXPECT_TRUE(after == m.bytes.substr(0, after.size()) &&
                            m.bytes.find_first_not_of('\0', after.size()) == std::string::npos)
                    << "after a buflush or seteof the file is not what was put";
            } else if (rc >= 0) {
                EXPECT_EQ(m.disowned(after), "");
            } else if (rc < 0 && (op.kind == Op::Put || op.kind == Op::Buflush) && oneFault) {
                EXPECT_TRUE(after == before) << "the refused call changed the file";
            }
            if (testing::Test::HasFailure()) break;
        }
        plan.stop();
        run.calls = plan.calls();
        run.seen = plan.seen();
        EXPECT_EQ(s.buflush(), 0) << s.getErrorMsg();
        EXPECT_EQ(s.close(), static_cast<int>(m.bytes.size())) << s.getErrorMsg();
    }
    EXPECT_TRUE(read_file(path) == m.bytes) << "the file closed is not what was put";
    return run;
}

// Each script on a roomy file system, where puts that stay in the buffer
// write nothing, and on a small one (a tmpfs of 1 MiB, below the margin of
// room the stream trusts), where every put asks about the room and takes the
// way that may write.
class WriteModel : public ::testing::TestWithParam<std::tuple<std::size_t, bool>> {
protected:
    void SetUp() override {
        if (small() && !tmpfs_->ok()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root): skipped";
    }
    const Script& script() const { return scripts()[std::get<0>(GetParam())]; }
    bool small() const { return std::get<1>(GetParam()); }
    std::string file() const { return small() ? tmpfs_->file("f") : scratch_->file("f"); }

private:
    std::unique_ptr<ScratchDir> scratch_ = small() ? nullptr : std::make_unique<ScratchDir>();
    std::unique_ptr<streamtest::Tmpfs> tmpfs_ = small() ? std::make_unique<streamtest::Tmpfs>("1m") : nullptr;
};

std::string paramName(const ::testing::TestParamInfo<std::tuple<std::size_t, bool>>& info) {
    std::string name;
    for (const char* c = scripts()[std::get<0>(info.param)].name; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
    return name + (std::get<1>(info.param) ? "_Small" : "_Roomy");
}

TEST_P(WriteModel, EverySingleFault) {
    const std::string path = file();
    const Outcome clean = runScript(path, script(), {});
    ASSERT_FALSE(HasFailure());
    for (int rc : clean.results) ASSERT_GE(rc, 0);
    const std::vector<std::function<Fault(int)>> kinds = {
        [](int k) { return Fault{k, EIO}; },
        [](int k) { return Fault{k, ENOSPC}; },
        [](int k) { return Fault{k, EIO, 0}; },            // a write of nothing, then a failure
        [](int k) { return Fault{k, ENOSPC, 1}; },         // a disk filling in the middle of a write
        [](int k) { return Fault{k, EIO, kBlock / 2}; },
        [](int k) { return Fault{k, EINTR}; },
    };
    int refused = 0;
    for (const auto& kind : kinds) {
        for (int k = 1; k <= clean.calls; ++k) {
            const std::vector<Fault> faults = {kind(k)};
            // A read comes back short only at the end of the file: one cut to
            // nothing inside it would be a file shortened underneath.
            if (faults[0].shortBytes == 0 && clean.seen[static_cast<std::size_t>(k - 1)] == Call::Read) continue;
            SCOPED_TRACE(describe(faults));
            const Outcome r = runScript(path, script(), faults);
            for (int rc : r.results) refused += rc < 0;
            if (faults[0].err == EINTR && faults[0].shortBytes < 0) {
                EXPECT_EQ(r.results, clean.results) << "an interrupted call was not made again";
            }
            if (HasFailure()) return;
        }
    }
    EXPECT_GT(refused, clean.calls);
}

TEST_P(WriteModel, EveryDoubleFault) {
    const std::string path = file();
    const Outcome clean = runScript(path, script(), {});
    ASSERT_FALSE(HasFailure());
    for (int j = 1; j <= clean.calls; ++j) {
        for (int k = j + 1; k <= clean.calls + 2; ++k) {
            for (int second : {EIO, ENOSPC}) {
                const std::vector<Fault> faults = {{j, EIO}, {k, second}};
                SCOPED_TRACE(describe(faults));
                runScript(path, script(), faults);
                if (HasFailure()) return;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Scripts, WriteModel,
                         ::testing::Combine(::testing::Range<std::size_t>(0, scripts().size()), ::testing::Bool()), paramName);

}  // namespace
