// SPDX-License-Identifier: MIT
// The harness that drives the built heapchar binary from outside, as a
// user's shell would, with exact control of what it is given and where its
// output goes; and what the suite knows of the binary and its build.
//
// The environment it reads:
//   HEAPCHAR_TEST_BINARY    another heapchar binary to test (one taken out of a
//                           release artifact, say); HEAPCHAR_TEST_PROBE another
//                           build's probe of its flags
//   HEAPCHAR_TEST_EMULATOR  a command to run both under (e.g. qemu-aarch64),
//                           its words split at blanks
//   HEAPCHAR_TEST_PROMISE   what the build promises of its binary (see Promise)
//   HEAPCHAR_TEST_STRICT=1  a case that would skip for want of something this
//                           machine could install fails instead
// A build tree's suite-env-CONFIG file holds the values for its own binary.

#ifndef HEAPCHAR_TESTS_HARNESS_HPP
#define HEAPCHAR_TESTS_HARNESS_HPP

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <utility>
#include <vector>

namespace suite
{

// What heapchar prints and reports.
extern const std::string address_label;
extern const std::string value_line;
extern const std::regex address_line;
extern const std::string memory_line;
std::string write_error(const std::string &cause);

bool is_normal(const std::string &out);
// True when out is the start of a normal output, cut anywhere.
bool is_normal_prefix(const std::string &out);

std::vector<std::string> words(const char *text);
// The path an environment variable gives, or the build's own.
std::string given_or(const char *variable, const std::string &built);
const std::string &binary();
const std::string &probe();
const std::vector<std::string> &emulator();

// A private directory for every file the suite makes, removed when it ends.
const std::string &scratch_dir();
// A new, empty file in the scratch directory.
std::string temp_path(const std::string &name);
std::string read_all(int fd);
std::string read_file(const std::string &path);

// What the binary under test is, read from its ELF headers and symbols.
struct Elf {
    bool read = false;
    bool dynamic = false;     // has a program interpreter, so the dynamic loader runs it
    bool sanitized = false;   // carries or asks for AddressSanitizer's runtime
    bool foreign = false;     // built for another machine than this suite
    bool has_symbols = false; // names its calls: a symbol table, or a dynamic binary's imports
    std::string machine;      // x86_64, aarch64, or the ELF number
    std::vector<std::string> needed;  // the shared libraries it asks for
    std::vector<std::string> symbols; // names it defines or imports
};
Elf read_elf(const std::string &path);
const Elf &tested();

// What the build promises of its binary: how it is linked (plain, as the
// README's build with nothing chosen; cxx-static, the C++ runtime linked in;
// cxx-shared; static-pie), its sanitizer (none, asan), the machine, and
// what the project's hardening flags show in it: full (the stack protector
// and fortified calls), stack (the stack protector alone: the compiler's
// calls are not fortified), or no (the build type leaves the flags to the
// user's).
struct Promise {
    std::string link;
    std::string sanitizer;
    std::string machine;
    std::string hardened;
};
const Promise &promised();

// Why a case cannot run, and whose the reason is: the build's (this binary
// cannot have it), the machine's for good (a container has no /dev/fuse), or
// the machine's for want of something it could install, which fails the
// case in strict mode.
enum class Why { build, absent, machine };
struct Skip {
    Why why;
    std::string reason;
};
using Cannot = std::optional<Skip>;
bool strict();

// Every skip goes through here: skips the case when its Cannot holds a reason, or
// fails it in strict mode when the reason is a missing tool or setting.
#define SKIP_IF(...)                                                                               \
    do {                                                                                           \
        if (const ::suite::Cannot &skip_ = (__VA_ARGS__)) {                                        \
            if (skip_->why == ::suite::Why::machine && ::suite::strict()) {                        \
                GTEST_FAIL() << skip_->reason << " (HEAPCHAR_TEST_STRICT=1 asks for it)";          \
            }                                                                                      \
            GTEST_SKIP() << skip_->reason;                                                         \
        }                                                                                          \
    } while (false)

// Why the cases that preload a test allocator cannot run on this binary.
Cannot cannot_preload();
// Why heapchar cannot run under valgrind here.
Cannot cannot_memcheck();
// Why heapchar cannot run under strace here.
Cannot cannot_trace();
// Why readelf cannot be run here.
Cannot cannot_readelf();

enum class Input { dev_null, data, closed };
enum class Output {
    pipe,
    file,
    closed,
    dev_full,
    broken_pipe,
    full_pipe,        // a non-blocking pipe with no room
    terminal,         // a pseudo-terminal, read as a user would see it
    hung_up_terminal, // a pseudo-terminal whose other side is gone
};

std::vector<std::string> inherited_env();
// The inherited environment without any locale setting.
std::vector<std::string> env_without_locale();

// The word in a wrapper command that stands for the path of heapchar's
// stdout (a file or a terminal), known only once the run is set up.
extern const char *const stdout_path;

struct Launch {
    std::vector<std::string> wrapper; // a command to run heapchar under, e.g. strace
    std::vector<std::string> args;
    std::vector<std::string> env = inherited_env();
    Input in = Input::dev_null;
    std::string input; // with Input::data; it must fit a pipe
    Output out = Output::pipe;
    std::string out_path;                       // with Output::file, else a temporary file
    int err_fd = -1;                            // when set, stderr goes there, uncaptured
    std::vector<int> ignored_signals;           // left ignored across the exec
    std::vector<std::pair<int, rlim_t>> limits; // resource limits for the child
    bool emulated = true; // false: the binary is only the wrapper's argument, a file to read
    std::string program;  // what to run in heapchar's place, if not heapchar
};

struct Result {
    std::string out;
    std::string err;
    int status = -1; // as from waitpid

    [[nodiscard]] bool exited_with(int code) const
    {
        return WIFEXITED(status) && WEXITSTATUS(status) == code;
    }
    [[nodiscard]] bool killed_by(int sig) const
    {
        return WIFSIGNALED(status) && WTERMSIG(status) == sig;
    }
};
std::ostream &operator<<(std::ostream &os, const Result &r);

// Starts heapchar (under the wrapper and the emulator, if any), waits for it,
// and returns what it wrote and how it ended. A failure to set the run up,
// or a run that does not end by itself, fails the test.
Result run(const Launch &l);
Launch under(std::vector<std::string> wrapper);
// A tool the suite runs heapchar under works here if it can run true.
bool tool_works(const std::vector<std::string> &cmd);
// argv for exec: pointers into v, then a null pointer.
std::vector<char *> c_strings(std::vector<std::string> &v);
// readelf's report on the binary under test.
Result readelf(const std::vector<std::string> &options);

// The strace options that fail a system call on heapchar's stdout alone.
std::vector<std::string> inject_on_stdout(const std::vector<std::string> &injections);
// Runs l under strace, which logs the writes; returns the writes on fd (their
// data as strace escapes it) and the result.
std::vector<std::string> traced_writes(Launch l, int fd, Result &res,
                                       const std::vector<std::string> &strace_options = {});

void expect_normal(const Result &r);
// A failure before any output: nothing on stdout, the line on stderr, status 1.
void expect_reported(const Result &r, const std::string &line);
// The line reached stderr, and in a single write.
void expect_one_write(const std::vector<std::string> &writes, const Result &r,
                      const std::string &line);

// The LD_PRELOAD setting of the test-only malloc.
std::string preload_entry();

} // namespace suite

#endif
