#include "l4alog.h"

#include <cstdio>
#include <ctime>

#include "datatree.h"
#include "logobjects.h"
#include "retcodes.h"

extern "C" {
int DEVT_DQMon_ON = 0;
}

namespace {

using kep::logging::dl_dst;
using kep::logging::dl_mini;
using kep::logging::dlp;
using kep::logging::pub;

// Attach options of the logger's partition: none of emg_attach's flags.
constexpr int kEmgAttachFlags = 4;
// A copier's message, " <=> " and its file's message.
constexpr std::size_t kErrorTextSize = std::size_t{dalogstream::kMessageSize} + filestream::kMessageSize + 8;

// A run's files can be numbered only once year, experiment and run name a
// place in the data tree.
bool namesRun(const DSTPath& p) { return p.year != 0 && p.exp != 0 && p.run != 0; }

int calendarYear(std::int32_t seconds) {
    const std::time_t t = seconds;
    std::tm tm{};
    tzset();
    if (localtime_r(&t, &tm) == nullptr) return 0;
    return tm.tm_year + 1900;
}

const LoggerRules& rules() { return kep::loggerRules(); }

bool directoryHeldOff() { return rules().noWriteHoldsOffDirectory && (dl_dst.noWrite() || dl_mini.noWrite()); }

bool closesAtRunChange(dalogstream& copier) {
    return copier.is_open() || (rules().runChangeClosesNoWriteCopier && copier.noWrite());
}

// Set when a close at the size limit failed, or a file was closed but the
// next file number could not be had. The event that reached the limit is
// filed; the next call finishes the close before it files anything, and while
// that fails it reports it and files nothing: a file must not grow past its
// limit, and opening the old number again would overwrite a finished file.
// A close(2) that failed there left its file closed: its file stream keeps
// the failure, which the next call reports once (keptCloseFailure).
bool closeOwed = false;

bool sameEvent(const EventHdr& a, const EventHdr& b) {
    return a.run == b.run && a.event == b.event && a.exp == b.exp && a.time == b.time && a.evclass == b.evclass;
}

// Starts a new run: everything of the previous run is closed first. The DST
// file's byte count is stored in *finished.
int changeRun(const EventHdr& hdr, int* finished) {
    if (closesAtRunChange(dl_dst)) {
        const int rc = dl_dst.close();
        if (rc < 0) return rc;
        *finished = rc;
    }
    if (closesAtRunChange(dl_mini)) {
        if (int rc = dl_mini.close(); rc < 0) return rc;
    }
    if (pub.is_open() && !directoryHeldOff()) {
        if (int rc = pub.close(); rc < 0) return rc;
    }
    // The run is taken over only with its file number, so that an event that
    // meets a failure here starts the run again instead of writing files under
    // the previous run's number.
    DSTPath next = dlp;
    next.run = hdr.run;
    next.exp = hdr.exp;
    next.year = calendarYear(hdr.time);
    if (namesRun(next)) {
        const int number = kep::getFileNumber(1, next.year, next.exp, next.run);
        if (number < 0) return KEP_LOG_NO_FILE_NUMBER;
        next.fileno = number;
    }
    dlp = next;
    closeOwed = false;
    return 0;
}

int openEventDirectory() {
    pub.setMode(WriteMode);
    pub.lock(WaitForLock);
    pub.setYER(dlp.year, dlp.exp, dlp.run);
    return pub.open();
}

// Flushes the event directory's buffer unless the logger holds off it.
int flushDirectory() {
    if (!pub.is_open() || directoryHeldOff()) return 0;
    const int rc = pub.buflush();
    return rc < 0 ? rc : 0;
}

// The steps of one event after its full copy: the mini copy, the files'
// buffers, the tag, the event manager. A step that fails takes back what the
// steps before it filed (the full copy included), so that a refused event is
// in no file, no index and no partition, and a retry files it once. The
// partition comes last: what it has taken cannot be taken back. A mini copy
// whose failures the rules ignore leaves the event out of the mini file only,
// and its tag says so.
int fileEvent(const EventHdr& hdr, bool tagging) {
    const bool miniStops = rules().miniFaultsStopEvent;
    bool inMini = dl_mini.is_open() != 0;
    auto refuse = [&](int rc) {
        dl_mini.WithdrawEvent();
        dl_dst.WithdrawEvent();
        return rc;
    };
    if (int rc = dl_mini.WriteEvent(); rc < 0) {
        if (miniStops) return refuse(rc);
        inMini = false;
    }
    if (dl_dst.is_open()) {
        if (int rc = dl_dst.file().buflush(); rc < 0) return refuse(rc);
    }
    if (inMini) {
        if (int rc = dl_mini.file().buflush(); rc < 0) {
            if (miniStops) return refuse(rc);
            dl_mini.WithdrawEvent();
            inMini = false;
        }
    }
    const unsigned int tagAt = pub.getpos();
    auto refuseTagged = [&](int rc) {
        pub.withdrawTag(tagAt);
        return refuse(rc);
    };
    if (tagging) {
        if (int rc = pub.setFileNo(dlp.fileno); rc < 0) return refuse(rc);
        const int dstStart = dl_dst.is_open() ? static_cast<int>(dl_dst.eventStart()) : -1;
        const int miniStart = inMini ? static_cast<int>(dl_mini.eventStart()) : -1;
        if (int rc = pub.putTag(hdr.event, hdr.time, hdr.evclass, dstStart, miniStart); rc < 0)
            return refuseTagged(rc);
        if (int rc = flushDirectory(); rc < 0) return refuseTagged(rc);
    }
    if (int rc = dl_dst.FeedEvent(); rc < 0) return tagging ? refuseTagged(rc) : refuse(rc);
    return 0;
}

const char* composeError(dalogstream& copier, char* out, std::size_t size) {
    std::snprintf(out, size, "%s <=> %s", copier.getErrorMsg(), copier.file().getErrorMsg());
    return out;
}

int nextFileNumber() {
    if (namesRun(dlp)) {
        const int number = kep::getFileNumber(1, dlp.year, dlp.exp, dlp.run);
        if (number < 0) return KEP_LOG_NO_FILE_NUMBER;
        dlp.fileno = number;
    }
    return 0;
}

// Closes a copier's file when it is open; its byte count goes to *bytes.
int closeIfOpen(dalogstream& copier, int* bytes) {
    if (!copier.is_open()) return 0;
    const int rc = copier.close();
    if (rc < 0) return rc;
    if (bytes != nullptr) *bytes = rc;
    return 0;
}

int headerWord(void* event, int word) {
    dalogstream reader;
    reader.setEvent(event);
    EventHdr hdr;
    const int rc = reader.ReadHeader(hdr);
    return rc < 0 ? rc : hdr.word(word);
}

// Closes the files in the rules' order and moves to the next file number:
// the DST file's byte count, 0, or a code.
int closeFiles() {
    int result = 0;
    int rc = 0;
    if (rules().closesDstFirst) {
        if ((rc = closeIfOpen(dl_dst, &result)) < 0 || (rc = closeIfOpen(dl_mini, nullptr)) < 0 ||
            (rc = flushDirectory()) < 0)
            return rc;
    } else if ((rc = closeIfOpen(dl_mini, nullptr)) < 0 || (rc = flushDirectory()) < 0 ||
               (rc = closeIfOpen(dl_dst, &result)) < 0) {
        return rc;
    }
    if ((rc = nextFileNumber()) < 0) {
        closeOwed = true;  // the files are closed: what is left is the number
        return rc;
    }
    closeOwed = false;
    return result;
}

// The failure of a close(2) of a copier's file that no call has reported
// yet: -1 once (the file stream's message names the file), else 0.
int keptCloseFailure() {
    for (dalogstream* copier : {&dl_dst, &dl_mini})
        if (int rc = copier->file().takeCloseFailure(); rc < 0) return rc;
    return 0;
}

// A close that fails is reported by the call that meets it: its file stream
// need not keep it for a later one.
int reported(int rc) {
    if (rc < 0) keptCloseFailure();
    return rc;
}

// The owed close, first thing of the next call: the failure of the close at
// the limit, once, then the rest of the close.
int finishOwedClose() {
    if (int rc = keptCloseFailure(); rc < 0) return rc;
    return reported(closeFiles());
}

}  // namespace

extern "C" {

int WriteFullMiniKepir(void* full, void* mini) {
    EventHdr hdr, miniHdr;
    dl_dst.setEvent(full);
    if (int rc = dl_dst.ReadHeader(hdr); rc < 0) return rc;
    dl_mini.setEvent(mini);
    if (int rc = dl_mini.ReadHeader(miniHdr); rc < 0) return rc;
    // The kinds differ by design (0 full, 1 mini); everything else must agree.
    if (!sameEvent(hdr, miniHdr)) return rules().headersDifferCode;

    int result = 0;
    bool firstOfRun = false;
    if (hdr.run != dlp.run) {
        // A new run closes everything anyway; a failed close at the limit is
        // still reported first.
        if (int rc = closeOwed ? keptCloseFailure() : 0; rc < 0) return rc;
        if (int rc = reported(changeRun(hdr, &result)); rc < 0) return rc;
        firstOfRun = hdr.run != 0;
    } else if (closeOwed) {
        if (int rc = finishOwedClose(); rc < 0) return rc;
    }

    if (!dl_dst.noWrite() && !dl_dst.is_open() && dl_dst.open(dlp) < 0) return KEP_LOG_CANNOT_OPEN;
    if (dl_dst.emgFeeding() && !dl_dst.emgAttached() && dl_dst.openEmg(kEmgAttachFlags) < 0)
        return KEP_LOG_CANNOT_OPEN;
    if (!dl_mini.noWrite() && !dl_mini.is_open() && dl_mini.open(dlp) < 0) return KEP_LOG_CANNOT_OPEN;
    const LoggerRules& r = rules();
    const bool heldOff = directoryHeldOff();
    const bool directoryWanted =
        !heldOff && (!r.directoryWaitsForBothFiles || (dl_dst.is_open() && dl_mini.is_open()));
    if (directoryWanted && !pub.is_open() && openEventDirectory() < 0) return KEP_LOG_CANNOT_OPEN;
    const bool tagging = pub.is_open() && !heldOff;

    // A mini event that cannot be filed for its definitions keeps the full
    // event out too. (Its other faults show only in its own copy, after the
    // full event's, as the mini copy always has.)
    if (r.miniFaultsStopEvent) {
        if (int rc = dl_mini.CheckDefinitions(); rc < 0) return rc;
    }
    const int copied = dl_dst.WriteEvent();
    if (copied < 0) return copied;
    if (copied > 0) result = copied;
    if (int rc = fileEvent(hdr, tagging); rc < 0) return rc;

    if (result > 0 && !firstOfRun) {
        // The event is filed: a failure to move to the next file cannot be
        // its failure. The close stays owed (see closeOwed), and the next call
        // finishes it, or reports it, before it touches anything.
        const int closed = closeFiles();
        if (closed < 0) closeOwed = true;
        if (r.sizeLimitReturnsClose && closed >= 0) return closed;
    }
    return result;
}

int CloseFullMini(void) {
    if (closeOwed) return finishOwedClose();
    return reported(closeFiles());
}

int CloseKepir(void) {
    if (directoryHeldOff()) return 0;
    return pub.is_open() ? pub.close() : 0;
}

// While the logger holds off the event directory (see LoggerRules) it reports it
// as open and without a message.
int IsOpenKepir(void) { return directoryHeldOff() || pub.is_open() ? 1 : 0; }
int IsOpenDst(void) { return dl_dst.is_open() ? 1 : 0; }
int IsOpenMini(void) { return dl_mini.is_open() ? 1 : 0; }

const char* ErrorKepir(void) { return pub.is_open() && !directoryHeldOff() ? pub.getErrorMsg() : nullptr; }

const char* ErrorFull(void) {
    static char text[kErrorTextSize];
    return composeError(dl_dst, text, sizeof text);
}

const char* ErrorMini(void) {
    static char text[kErrorTextSize];
    return composeError(dl_mini, text, sizeof text);
}

void SetDstSizeLimit(int bytes) { dl_dst.setSizeLimit(bytes); }

void SetDstNoWrite(int flag) {
    dl_dst.setNoWrite(flag);
    // The file numbering reads the same switch.
    kep::DstNoWriteSwitch = flag != 0 ? 1 : 0;
}

void SetMiniNoWrite(int flag) { dl_mini.setNoWrite(flag); }

void SetAllNoWrite(int flag) {
    SetDstNoWrite(flag);
    SetMiniNoWrite(1);
}

int InfoDiskFull(int* total, int* used) { return dl_dst.file().InfoDisk(total, used); }
int InfoDiskMini(int* total, int* used) { return dl_mini.file().InfoDisk(total, used); }

int GetEventKind(void* event) { return headerWord(event, 5); }
int GetRunNumber(void* event) { return headerWord(event, 0); }
int GetEventNumber(void* event) { return headerWord(event, 1); }

void SetEmgFlag(int flag) { dl_dst.setEmgFeeding(flag); }

int SetEmgPartition(const char* name) {
    dl_dst.setEmgFeeding(1);
    return dl_dst.SetEmgPartition(name);
}

void SetEmgSegNum(int count) { dl_dst.setEmgSegments(count); }
void SetEmgSegLen(int bytes) { dl_dst.setEmgSegmentLength(bytes); }

int OpenEMGpart(void) {
    if (!dl_dst.emgFeeding() || dl_dst.emgAttached()) return 0;
    return dl_dst.openEmg(kEmgAttachFlags);
}

}  // extern "C"
