/*
 * Runs an external program in a forked child, with stdout and stderr redirected to files in a
 * temporary directory, under the Child watchdog. It returns the exit state together with the
 * captured text. When a spec asks for a display, test_display gives DISPLAY from the environment,
 * or else a private Xvfb started on first use and held in a static until the program ends.
 */
#include "process_run.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <sys/resource.h>
#include <unistd.h>

#include "child_process.h"
#include "temp_dir.h"

namespace kep::test {

namespace {

std::string read_or_empty(const std::string& path) {
    try {
        return read_file(path);
    } catch (...) {
        // A missing file gives empty text, for example when the child failed before opening its
        // output files.
        return "";
    }
}

// A private Xvfb for this test program, started by the one script that also
// serves the demo and build.sh (tools/private-xvfb.sh): it prints the display
// once a client can connect and stops Xvfb when it is sent SIGTERM, which
// happens when the test program ends.
class PrivateXvfb {
public:
    PrivateXvfb() {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
        // Capturing fds by reference holds because Child runs the lambda in the forked child
        // before this constructor goes on.
        child_ = std::make_unique<Child>([&] {
            close(fds[0]);
            dup2(fds[1], STDOUT_FILENO);
            close(fds[1]);
            execl(KEP_PRIVATE_XVFB, KEP_PRIVATE_XVFB, static_cast<char*>(nullptr));
            return 127;
        });
        close(fds[1]);
        std::string line;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
        close(fds[0]);
        // A display line starts with ':', as in ":99"; empty output or anything else means the
        // script failed.
        if (line.empty() || line[0] != ':') throw std::runtime_error("Xvfb did not start");
        display_ = line;
    }
    ~PrivateXvfb() {
        child_->kill_now(SIGTERM);  // the script stops Xvfb, which removes its socket and lock file
        // Killed, the script would leave its Xvfb behind: it gets ample time.
        child_->wait(60.0);
    }
    PrivateXvfb(const PrivateXvfb&) = delete;
    PrivateXvfb& operator=(const PrivateXvfb&) = delete;
    const std::string& display() const { return display_; }

private:
    std::unique_ptr<Child> child_;
    std::string display_;
};

}  // namespace

std::string test_display() {
    static const std::string display = [] {
        const char* d = std::getenv("DISPLAY");
        if (d != nullptr && *d != '\0') return std::string(d);
        // Created only when DISPLAY is unset or empty; as a static it lives until the program
        // exits, and its destructor then stops Xvfb.
        static PrivateXvfb xvfb;
        return xvfb.display();
    }();
    return display;
}

std::string env_appended(const char* name, const std::string& item) {
    const char* now = std::getenv(name);
    // With ASAN_OPTIONS set to "abort_on_error=1", the result is
    // "abort_on_error=1:detect_leaks=0".
    return (now != nullptr && *now != '\0' ? std::string(now) + ":" : std::string()) + item;
}

void preload_sanitizer(ProcessSpec& spec, const std::string& runtime) {
    spec.env.emplace_back("LD_PRELOAD", runtime);
    spec.env.emplace_back("ASAN_OPTIONS", env_appended("ASAN_OPTIONS", "detect_leaks=0"));
}

ProcessRun run_process(const ProcessSpec& spec) {
    std::vector<std::pair<std::string, std::string>> env = spec.env;
    // This goes after spec.env, so the child's setenv applies it last and it replaces any DISPLAY
    // given there.
    if (spec.on_display) env.emplace_back("DISPLAY", test_display());
    TempDir dir;
    const std::string out_path = dir.file("stdout.txt");
    const std::string err_path = dir.file("stderr.txt");
    std::vector<std::string> words = {spec.program};
    words.insert(words.end(), spec.args.begin(), spec.args.end());
    std::vector<char*> argv;
    // argv points into words, which must stay alive until execv.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    Child child([&] {
        // Codes 91 and 92 mark a failed chdir or open, apart from 127, which means execv failed.
        if (!spec.workdir.empty() && ::chdir(spec.workdir.c_str()) != 0) return 91;
        int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in = ::open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0) return 92;
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        ::dup2(in, STDIN_FILENO);
        for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
        struct rlimit fds;
        // The limit is only lowered: with a soft limit of 1024 and max_files 64 it becomes 64,
        // while max_files 4096 leaves it unchanged.
        if (spec.max_files != 0 && ::getrlimit(RLIMIT_NOFILE, &fds) == 0 && fds.rlim_cur > spec.max_files) {
            fds.rlim_cur = spec.max_files;
            ::setrlimit(RLIMIT_NOFILE, &fds);
        }
        ::execv(argv[0], argv.data());
        return 127;
    });
    ChildResult r = child.wait(spec.timeout_s);
    ProcessRun run;
    run.exited = r.exited;
    run.exit_code = r.exit_code;
    run.timed_out = r.timed_out;
    run.out = read_or_empty(out_path);
    run.err = read_or_empty(err_path);
    return run;
}

}  // namespace kep::test
