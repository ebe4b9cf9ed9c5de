// The two rule sets of the data logger, side by side.
//
// The logger is built into two deliverables that behave differently: the
// event library of data-acquisition clients, and the RICH display package,
// whose logger keeps the older rules. The display package selects its rules
// when it is loaded; everything else keeps the acquisition rules. Every
// difference between the two is a field below; the copier and the logging
// functions read them and test nothing else.
#pragma once

#include "l4alog.h"
#include "retcodes.h"

struct LoggerRules {
    // ---- The event copier ----
    // The no-write switch alone decides writing: with it on nothing is
    // written, even to a file already open. (Otherwise an open file receives
    // every event.)
    bool noWriteStopsOpenFile;
    // Every event's bytes count towards the size limit, written or not; they
    // start afresh only when a file is really being opened, once the data
    // tree's root has been accepted. (Otherwise only written bytes count, and
    // they start afresh at every open of a closed file.)
    bool countsUnwrittenBytes;
    // open prints the run, experiment and year it was given.
    bool printsPathNumbers;

    // ---- The logging functions ----
    // Code of a full and a mini event whose headers differ.
    int headersDifferCode;
    // While either no-write switch is on, the event directory is left alone:
    // not opened, closed or flushed, no tags, reported open and without a
    // message.
    bool noWriteHoldsOffDirectory;
    // The event directory is opened only once both files are open.
    // (Otherwise whenever it is closed.)
    bool directoryWaitsForBothFiles;
    // A mini event that cannot be filed stops the event: its definitions are
    // checked before the full event is copied, and its copy's failure is
    // returned. (Otherwise the mini copy's failures are ignored.)
    bool miniFaultsStopEvent;
    // A run change closes a copier whose no-write switch is on, even without
    // an open file (its definitions and byte count start afresh).
    bool runChangeClosesNoWriteCopier;
    // CloseFullMini closes the DST file first, then the mini file, then
    // flushes the event directory. (Otherwise mini file, directory, DST file.)
    bool closesDstFirst;
    // An event that reaches the size limit returns CloseFullMini's result
    // when it succeeds. (Otherwise the finished file's byte count.) Under both
    // rules a CloseFullMini that fails there is not that event's failure: the
    // call returns the byte count, and the close is owed to the next call.
    bool sizeLimitReturnsClose;
};

inline constexpr LoggerRules kAcquisitionRules{
    .noWriteStopsOpenFile = false,
    .countsUnwrittenBytes = false,
    .printsPathNumbers = false,
    .headersDifferCode = KEP_LOG_HEADERS_DIFFER,
    .noWriteHoldsOffDirectory = false,
    .directoryWaitsForBothFiles = true,
    .miniFaultsStopEvent = true,
    .runChangeClosesNoWriteCopier = false,
    .closesDstFirst = false,
    .sizeLimitReturnsClose = false,
};

inline constexpr LoggerRules kRichDisplayRules{
    .noWriteStopsOpenFile = true,
    .countsUnwrittenBytes = true,
    .printsPathNumbers = true,
    .headersDifferCode = KEP_INVALID_DATA,
    .noWriteHoldsOffDirectory = true,
    .directoryWaitsForBothFiles = false,
    .miniFaultsStopEvent = false,
    .runChangeClosesNoWriteCopier = true,
    .closesDstFirst = true,
    .sizeLimitReturnsClose = true,
};

enum class LoggerVariant { Acquisition, RichDisplay };

namespace kep {
LoggerVariant loggerVariant();
// Chooses the process's rule set; the display package does it once, when it is loaded.
void setLoggerVariant(LoggerVariant variant);
// The rule set chosen for this process.
const LoggerRules& loggerRules();
}  // namespace kep
