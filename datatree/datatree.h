// The directory tree of logged data below $QV_ROOT_PATH and the per-run file
// numbering of the logger.
//
//   <root>/REAL/.RunCatalog                          run catalogue (written elsewhere)
//   <root>/<S>/YY/expEE/dst/runRRRRR/                DST files, LastFileNumber, index as written
//   <root>/<S>/YY/expEE/mini/runRRRRR/               mini files, index as read
//
// S is REAL, or TEST for the logger's data files while TEST_Flag is set.
#pragma once

#include <cstddef>

extern "C" {
// Nonzero: the logger puts its DST and mini files (and their numbering) under
// TEST instead of REAL. Set by clients, never by the library.
extern int TEST_Flag;
}

namespace kep {

// The DST logger's no-write switch: nonzero while DST writing is switched off.
// getFileNumber() then numbers nothing. The logging functions own the setter;
// it is off until they switch it on.
extern int DstNoWriteSwitch;

namespace datatree {

// Name of the environment variable that holds the root of the tree.
inline constexpr const char* kRootVariable = "QV_ROOT_PATH";
// Every path built below the root must fit a file stream's path buffer.
inline constexpr std::size_t kPathSize = 256;

// Modes of the directories made by the logger and by the event directory.
inline constexpr unsigned kLoggerDirMode = 0755;
inline constexpr unsigned kEventDirMode = 0775;
inline constexpr unsigned kNumberFileMode = 0644;

// Year as written in path names: year-1900 up to 1999, year-2000 from 2000 on.
int twoDigitYear(int year);

enum class RootState { Ok, Unset, NotAbsolute };
// The value of QV_ROOT_PATH in *root when it is set, not empty and absolute.
RootState readRoot(const char** root);

// snprintf into out[size]; false (out holding a cut string) when the text does
// not fit.
bool formatPath(char* out, std::size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// True when path names an existing directory.
bool isDirectory(const char* path);

// The places of one run's files below `base` (a subtree, or the root of the
// event directory). Each writes the path into out[size] and is false when it
// does not fit; the names are built here and nowhere else.
enum class Kind { Dst, Mini };
inline const char* kindName(Kind kind) { return kind == Kind::Dst ? "dst" : "mini"; }
// <root>/REAL, or <root>/TEST for the logger's files while TEST_Flag is set.
enum class Subtree { Real, Test };
bool subtreeDir(char* out, std::size_t size, const char* root, Subtree subtree);
// <root>/REAL/.RunCatalog, given <root>/REAL.
bool catalogueFile(char* out, std::size_t size, const char* realDir);
bool yearDir(char* out, std::size_t size, const char* base, int yy);                    // base/YY
bool expDir(char* out, std::size_t size, const char* base, int yy, int exp);            // .../expEE
bool kindDir(char* out, std::size_t size, const char* base, int yy, int exp, Kind kind);  // .../dst or mini
bool runDir(char* out, std::size_t size, const char* base, int yy, int exp, Kind kind, int run);  // .../runRRRRR
// .../runRRRRR/runRRRRR_fileFFF.dst or .mini
bool dataFile(char* out, std::size_t size, const char* base, int yy, int exp, Kind kind, int run, int fileNo);
// .../runRRRRR/runRRRRR.idx
bool indexFile(char* out, std::size_t size, const char* base, int yy, int exp, Kind kind, int run);
// .../dst/runRRRRR/LastFileNumber
bool numberFile(char* out, std::size_t size, const char* base, int yy, int exp, int run);

}  // namespace datatree

// Makes sure that S, S/YY, S/YY/expEE, S/YY/expEE/dst and S/YY/expEE/dst/runRRRRR
// exist (mode 0755). A directory that cannot be made is retried every five
// seconds without end; when S itself cannot be made the process ends with
// exit status 1. Returns 0 once all exist, -16 when their paths would not fit.
int PathCreation(const char* subtree, int yy, int exp, int run);

// The run's file number from <S>/YY/expEE/dst/runRRRRR/LastFileNumber (one
// int32 in host order). advance != 0 stores and returns the next number. A
// missing file is created holding 1, and 1 is returned. File-system failures
// are retried every second without end. Returns 0 when DST writing is switched
// off, -1 when QV_ROOT_PATH is unusable, -16 when the paths would not fit.
int getFileNumber(int advance, int year, int exp, int run);

}  // namespace kep
