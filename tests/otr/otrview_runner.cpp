#include "otrview_runner.h"

#include "temp_dir.h"

namespace kep::test {

OtrviewRun run_otrview(const std::string& script, const std::vector<std::string>& args, double timeout_s) {
    TempDir dir;
    // In a sanitizer build, memory that the X, font and Tcl/Tk libraries keep
    // until exit is theirs, not a leak of ours.
    const std::string suppressions = dir.file("lsan.supp");
    write_file(suppressions,
               "leak:libfontconfig.so\nleak:libX11.so\nleak:libXft.so\nleak:libtk8.6.so\nleak:libtcl8.6.so\n");
    ProcessSpec spec;
    spec.program = KEP_OTRVIEW;
    spec.args = {script};
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    spec.on_display = true;
    spec.env = {{"LSAN_OPTIONS", env_appended("LSAN_OPTIONS", "suppressions=" + suppressions + ":print_suppressions=0")},
                {"HOME", "/nonexistent"}};  // no ~/.keprc of the user
    spec.timeout_s = timeout_s;
    return run_process(spec);
}

}  // namespace kep::test
