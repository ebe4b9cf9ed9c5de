/*
 * Runs a Tcl script through run_process after writing it behind a prelude that opens notes.txt in
 * the working directory, then parses that file back into a map. Each note is one line holding a
 * key, a tab and a value. The prelude escapes backslashes and newlines in the value, and
 * parse_notes undoes that escaping.
 */
#include "tcl_script_run.h"

#include <cstring>
#include <gtest/gtest.h>

#include "temp_dir.h"

namespace kep::test {

namespace {

// Notes are written as key, a tab and the value with backslashes and newlines escaped.
const char* kNotePrelude = R"TCL(
set ::notes_fh [open notes.txt w]
proc note {key value} {
    puts $::notes_fh "$key\t[string map {\\ \\\\ \n \\n} $value]"
    flush $::notes_fh
}
)TCL";

std::map<std::string, std::string> parse_notes(const std::string& text) {
    std::map<std::string, std::string> notes;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        std::size_t tab = line.find('\t');
        // Lines without a tab, such as the empty remainder after a final newline, are skipped.
        if (tab == std::string::npos) continue;
        std::string value;
        for (std::size_t k = tab + 1; k < line.size(); ++k) {
            if (line[k] == '\\' && k + 1 < line.size()) {
                // "\n" becomes a newline and any other escaped character stands for itself, so a
                // doubled backslash becomes one.
                value += line[k + 1] == 'n' ? '\n' : line[k + 1];
                ++k;
            } else {
                value += line[k];
            }
        }
        // A key noted twice keeps its last value.
        notes[line.substr(0, tab)] = value;
    }
    return notes;
}

}  // namespace

const std::string& TclRun::note(const std::string& key) const {
    static const std::string missing;
    auto it = notes.find(key);
    if (it == notes.end()) {
        ADD_FAILURE() << "no note \"" << key << "\"; stdout:\n" << out << "\nstderr:\n" << err;
        // A function-local static gives the caller a reference that stays valid after the failure.
        return missing;
    }
    return it->second;
}

std::string tcl_quote(const std::string& text) {
    std::string q = "\"";
    for (char c : text) {
        // Backslash-escapes each character that Tcl treats specially inside double quotes, so a$b
        // becomes "a\$b".
        if (std::strchr("\\\"$[]{}", c)) q += '\\';
        q += c;
    }
    return q + "\"";
}

TclRun run_tcl_script(const std::string& tclsh, const std::string& script, ProcessSpec spec) {
    // spec.workdir must name an existing directory: the script file is written there and runs
    // there, so the prelude's relative notes.txt ends up beside it.
    write_file(spec.workdir + "/test.tcl", kNotePrelude + script + "\nclose $::notes_fh\nexit 0\n");
    spec.program = tclsh;
    spec.args = {"test.tcl"};
    TclRun run;
    static_cast<ProcessRun&>(run) = run_process(spec);
    std::string notes;
    try {
        // A script that failed before opening its notes leaves no file, and the empty text then
        // gives an empty map.
        notes = read_file(spec.workdir + "/notes.txt");
    } catch (...) {
    }
    run.notes = parse_notes(notes);
    return run;
}

}  // namespace kep::test
