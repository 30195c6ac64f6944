// SPDX-License-Identifier: MIT
// Launching heapchar as a user's shell would, with exact control of what it
// is given and where its output goes, and what it wrote and how it ended.

#ifndef HEAPCHAR_TESTS_RUN_HPP
#define HEAPCHAR_TESTS_RUN_HPP

#include <ostream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <utility>
#include <vector>

namespace suite
{

enum class Input {
    dev_null,
    data,
    closed,
    terminal, // a pseudo-terminal that stays open, with nothing typed on it
};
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
    std::vector<int> blocked_signals;           // left blocked across the exec
    std::vector<std::pair<int, rlim_t>> limits; // resource limits for the child
    bool emulated = true; // false: the binary is only the wrapper's argument, a file to read
    std::string program;  // what to run in heapchar's place, if not heapchar
    std::string argv0;    // heapchar's argv[0], if not the path it is run by (no wrapper)
};
Launch under(std::vector<std::string> wrapper);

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
// argv for exec: pointers into v, then a null pointer.
std::vector<char *> c_strings(std::vector<std::string> &v);

} // namespace suite

#endif
