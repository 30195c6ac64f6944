// SPDX-License-Identifier: MIT
// Launching heapchar: its three standard descriptors set up as a case asks
// (pipes, files, terminals, devices that refuse), the exec, and the
// collection of what it wrote and how it ended.

#include "run.hpp"

#include "build.hpp"
#include "scratch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <ostream>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace suite
{

const char *const stdout_path = "{stdout}";

std::vector<char *> c_strings(std::vector<std::string> &v)
{
    std::vector<char *> p;
    p.reserve(v.size() + 1);
    for (auto &s : v) {
        p.push_back(s.data());
    }
    p.push_back(nullptr);
    return p;
}

std::vector<std::string> inherited_env()
{
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    return env;
}

std::vector<std::string> env_without_locale()
{
    std::vector<std::string> env;
    for (const std::string &e : inherited_env()) {
        if (e.rfind("LC_", 0) != 0 && e.rfind("LANG=", 0) != 0 && e.rfind("LANGUAGE=", 0) != 0) {
            env.push_back(e);
        }
    }
    return env;
}

Launch under(std::vector<std::string> wrapper)
{
    Launch l;
    l.wrapper = std::move(wrapper);
    return l;
}

std::ostream &operator<<(std::ostream &os, const Result &r)
{
    return os << "wait status " << r.status << ", stdout " << testing::PrintToString(r.out)
              << ", stderr " << testing::PrintToString(r.err);
}

namespace
{

// Longer than any run of the suite takes, valgrind and emulators included.
constexpr auto run_limit = std::chrono::seconds(20);

// The child's side of a run, set up before the fork.
struct Plumbing {
    int child_fd[3] = {-1, -1, -1};
    std::vector<int> to_close; // the parent's copies of the child's ends
    int out_read = -1;         // drained as the child writes
    int held_read = -1;        // read once the child has ended
    int in_master = -1;        // a terminal on stdin, held open until the child has ended
    int err_read = -1;
    std::string out_file;
    std::string out_name; // what a wrapper's stdout_path stands for
    std::size_t filler = 0;
};

// A pseudo-terminal in raw mode, so that its bytes are the program's own;
// returns the master and fills in the slave and its path.
int open_terminal(int &slave, std::string &path)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        ADD_FAILURE() << "posix_openpt: " << std::strerror(errno);
        return -1;
    }
    path = ptsname(master);
    slave = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    if (slave < 0 || tcgetattr(slave, &t) != 0) {
        ADD_FAILURE() << path << ": " << std::strerror(errno);
        return master;
    }
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    return master;
}

void set_up_stdin(const Launch &l, Plumbing &p)
{
    switch (l.in) {
    case Input::dev_null:
        p.child_fd[0] = open("/dev/null", O_RDONLY | O_CLOEXEC);
        p.to_close.push_back(p.child_fd[0]);
        break;
    case Input::data: {
        int fds[2] = {-1, -1};
        if (pipe2(fds, O_CLOEXEC) != 0 ||
            write(fds[1], l.input.data(), l.input.size()) != static_cast<ssize_t>(l.input.size())) {
            ADD_FAILURE() << "stdin pipe: " << std::strerror(errno);
        }
        close(fds[1]);
        p.child_fd[0] = fds[0];
        p.to_close.push_back(fds[0]);
        break;
    }
    case Input::closed:
        break;
    case Input::terminal: {
        int slave = -1;
        std::string path;
        p.in_master = open_terminal(slave, path);
        p.child_fd[0] = slave;
        p.to_close.push_back(slave);
        break;
    }
    }
}

// Fills a pipe to the last byte, in pages then bytes, so that a write that
// does not wait fails with EAGAIN; returns how much it wrote.
std::size_t fill(int fd)
{
    std::size_t filled = 0;
    const std::string block(4096, '.');
    for (const std::size_t size : {block.size(), std::size_t{1}}) {
        ssize_t n = 0;
        while ((n = write(fd, block.data(), size)) > 0) {
            filled += static_cast<std::size_t>(n);
        }
    }
    return filled;
}

void set_up_stdout(const Launch &l, Plumbing &p)
{
    switch (l.out) {
    case Output::pipe:
    case Output::broken_pipe:
    case Output::full_pipe: {
        int fds[2] = {-1, -1};
        if (pipe2(fds, O_CLOEXEC | (l.out == Output::full_pipe ? O_NONBLOCK : 0)) != 0) {
            ADD_FAILURE() << "stdout pipe: " << std::strerror(errno);
        }
        if (l.out == Output::broken_pipe) {
            close(fds[0]);
        } else if (l.out == Output::full_pipe) {
            p.filler = fill(fds[1]);
            p.held_read = fds[0];
        } else {
            p.out_read = fds[0];
        }
        p.child_fd[1] = fds[1];
        p.to_close.push_back(fds[1]);
        break;
    }
    case Output::file:
        // Opened here rather than by the child, so that the path is known
        // and a file system whose close fails is reached only by heapchar.
        p.out_file = l.out_path.empty() ? temp_path("out") : l.out_path;
        p.out_name = p.out_file;
        p.child_fd[1] = open(p.out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (p.child_fd[1] < 0) {
            ADD_FAILURE() << p.out_file << ": " << std::strerror(errno);
        }
        p.to_close.push_back(p.child_fd[1]);
        break;
    case Output::closed:
        break;
    case Output::dev_full:
        p.child_fd[1] = open("/dev/full", O_WRONLY | O_CLOEXEC);
        p.to_close.push_back(p.child_fd[1]);
        break;
    case Output::terminal:
    case Output::hung_up_terminal: {
        int slave = -1;
        const int master = open_terminal(slave, p.out_name);
        if (l.out == Output::hung_up_terminal) {
            close(master);
        } else {
            p.out_read = master;
        }
        p.child_fd[1] = slave;
        p.to_close.push_back(slave);
        break;
    }
    }
}

void set_up_stderr(const Launch &l, Plumbing &p)
{
    if (l.err_fd >= 0) {
        p.child_fd[2] = l.err_fd;
        return;
    }
    int fds[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "stderr pipe: " << std::strerror(errno);
    }
    p.err_read = fds[0];
    p.child_fd[2] = fds[1];
    p.to_close.push_back(fds[1]);
}

// In the child, from the fork to the exec: only async-signal-safe calls.
[[noreturn]] void exec_child(const Launch &l, const Plumbing &p, const char *path,
                             char *const argv[], char *const envp[], int exec_status)
{
    for (int fd = 0; fd < 3; ++fd) {
        if (p.child_fd[fd] < 0) {
            close(fd);
        } else if (dup2(p.child_fd[fd], fd) != fd) {
            _exit(126);
        }
    }
    // An ignored signal stays ignored across exec; a default one is set so.
    for (const int sig : {SIGPIPE, SIGXFSZ}) {
        const bool ignored = std::find(l.ignored_signals.begin(), l.ignored_signals.end(), sig) !=
                             l.ignored_signals.end();
        static_cast<void>(signal(sig, ignored ? SIG_IGN : SIG_DFL));
    }
    // A blocked signal stays blocked across exec; the others are unblocked.
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int sig : l.blocked_signals) {
        sigaddset(&blocked, sig);
    }
    sigprocmask(SIG_SETMASK, &blocked, nullptr);
    for (const auto &[resource, value] : l.limits) {
        const rlimit limit{value, value};
        if (setrlimit(resource, &limit) != 0) {
            _exit(126);
        }
    }
    execvpe(path, argv, envp);
    const int err = errno;
    const ssize_t ignored = write(exec_status, &err, sizeof err);
    static_cast<void>(ignored);
    _exit(127);
}

// Reads both descriptors as the child fills them, so that neither can fill
// up and stall it, until both are at their end (a terminal's is an error).
void drain(int out_fd, int err_fd, Result &res)
{
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string *sinks[2] = {&res.out, &res.err};
    for (;;) {
        int open_fds = 0;
        for (const pollfd &p : fds) {
            open_fds += p.fd >= 0 ? 1 : 0;
        }
        if (open_fds == 0) {
            return;
        }
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            ADD_FAILURE() << "poll: " << std::strerror(errno);
            return;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
            }
        }
    }
}

// Kills the child if it has not ended within run_limit, so that a program
// that retries a failing write for ever fails its case by itself, quickly.
class Watchdog
{
  public:
    explicit Watchdog(pid_t pid)
        : thread_([this, pid] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!ended_.wait_for(lock, run_limit, [this] { return done_; })) {
                  fired_ = true;
                  kill(pid, SIGKILL);
              }
          })
    {
    }
    ~Watchdog()
    {
        stop();
    }
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;
    Watchdog(Watchdog &&) = delete;
    Watchdog &operator=(Watchdog &&) = delete;

    // Whether it had to kill the child.
    bool stop()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        ended_.notify_one();
        if (thread_.joinable()) {
            thread_.join();
        }
        return fired_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    bool fired_ = false;
    std::thread thread_;
};

void collect(const Launch &l, Plumbing &p, Result &res)
{
    for (const int fd : {p.out_read, p.err_read, p.in_master}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    if (p.held_read >= 0) {
        const std::string got = read_all(p.held_read);
        close(p.held_read);
        EXPECT_EQ(got.substr(0, p.filler), std::string(p.filler, '.')) << "the pipe's filler";
        res.out = got.substr(std::min(p.filler, got.size()));
    }
    if (!p.out_file.empty()) {
        res.out = read_file(p.out_file);
        if (l.out_path.empty()) {
            unlink(p.out_file.c_str());
        }
    }
}

} // namespace

Result run(const Launch &l)
{
    Result res;
    Plumbing p;
    set_up_stdin(l, p);
    set_up_stdout(l, p);
    set_up_stderr(l, p);

    std::vector<std::string> argv = l.wrapper;
    std::replace(argv.begin(), argv.end(), std::string(stdout_path), p.out_name);
    if (l.emulated) {
        argv.insert(argv.end(), emulator().begin(), emulator().end());
    }
    argv.push_back(l.program.empty() ? binary() : l.program);
    const std::string path = argv.front();
    if (!l.argv0.empty()) {
        EXPECT_EQ(argv.size(), 1U) << "argv[0] is given only to a run without a wrapper";
        argv.front() = l.argv0;
    }
    argv.insert(argv.end(), l.args.begin(), l.args.end());
    std::vector<std::string> env = l.env;
    auto c_argv = c_strings(argv);
    auto c_env = c_strings(env);
    // The child tells a failed exec through this pipe, which an exec closes.
    int exec_status[2] = {-1, -1};
    if (pipe2(exec_status, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
    }

    const pid_t pid = fork();
    if (pid == 0) {
        exec_child(l, p, path.c_str(), c_argv.data(), c_env.data(), exec_status[1]);
    }
    close(exec_status[1]);
    for (const int fd : p.to_close) {
        close(fd);
    }
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        close(exec_status[0]);
        return res;
    }
    Watchdog watchdog(pid);
    int exec_errno = 0;
    const bool exec_failed = read(exec_status[0], &exec_errno, sizeof exec_errno) > 0;
    close(exec_status[0]);
    drain(p.out_read, p.err_read, res);
    while (waitpid(pid, &res.status, 0) < 0 && errno == EINTR) {
    }
    if (watchdog.stop()) {
        ADD_FAILURE() << path << " did not end within " << run_limit.count() << " s and was killed";
    }
    if (exec_failed) {
        ADD_FAILURE() << "cannot start " << path << ": " << std::strerror(exec_errno);
    }
    collect(l, p, res);
    return res;
}

} // namespace suite
