// SPDX-License-Identifier: MIT
// Drives the built heapchar binary from outside, as a user's shell would,
// with exact control of what it is given and where its output goes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <locale>
#include <poll.h>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

const std::string address_label = "The ADDRESS stored in ptr is ";
const std::string value_line = "The VALUE stored at that address is X\n";
const std::regex address_line(address_label + "0x[1-9a-f][0-9a-f]{0,15}\n");
const std::string memory_line = "heapchar: memory exhausted\n";

bool is_normal(const std::string &out)
{
    const std::size_t split = out.find('\n') + 1;
    return split != 0 && std::regex_match(out.substr(0, split), address_line) &&
           out.substr(split) == value_line;
}

// True when out is the start of a normal output, cut anywhere.
bool is_normal_prefix(const std::string &out)
{
    const std::size_t eol = out.find('\n');
    if (eol == std::string::npos) {
        const std::size_t n = std::min(out.size(), address_label.size());
        return out.compare(0, n, address_label, 0, n) == 0 &&
               std::regex_match(out.substr(n), std::regex("(0(x([1-9a-f][0-9a-f]{0,15})?)?)?"));
    }
    return std::regex_match(out.substr(0, eol + 1), address_line) &&
           value_line.compare(0, out.size() - eol - 1, out, eol + 1) == 0;
}

enum class Input { dev_null, data, closed };
enum class Output { pipe, file, closed, dev_full, broken_pipe };

std::vector<std::string> inherited_env()
{
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    return env;
}

struct Launch {
    std::vector<std::string> wrapper; // a command to run heapchar under, e.g. strace
    std::vector<std::string> args;
    std::vector<std::string> env = inherited_env();
    Input in = Input::dev_null;
    std::string input; // with Input::data; it must fit a pipe
    Output out = Output::pipe;
    std::string out_path;             // with Output::file: the file, else a temporary one
    int err_fd = -1;                  // when set, stderr goes there and is not captured
    std::vector<int> ignored_signals; // left ignored across the exec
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

std::ostream &operator<<(std::ostream &os, const Result &r)
{
    return os << "wait status " << r.status << ", stdout " << testing::PrintToString(r.out)
              << ", stderr " << testing::PrintToString(r.err);
}

std::string read_all(int fd)
{
    std::string data;
    char buf[4096];
    ssize_t n = 0;
    while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) {
            data.append(buf, static_cast<std::size_t>(n));
        }
    }
    return data;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream data;
    data << in.rdbuf();
    return data.str();
}

std::string temp_path(const std::string &name)
{
    std::string path = testing::TempDir() + "heapchar_" + name + "_XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0) {
        ADD_FAILURE() << "mkstemp: " << std::strerror(errno);
    } else {
        close(fd);
    }
    return path;
}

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

// Reads both pipes as the child fills them, so that neither can fill up and
// stall it, until both are at their end.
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

// Starts heapchar (under the wrapper, if any), waits for it, and returns what
// it wrote and how it ended. A failure to set the run up fails the test.
Result run(const Launch &l)
{
    Result res;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    std::vector<int> to_close; // the parent's copies of the child's ends

    int in_pipe[2] = {-1, -1};
    switch (l.in) {
    case Input::dev_null:
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        break;
    case Input::data:
        if (pipe2(in_pipe, O_CLOEXEC) != 0 || write(in_pipe[1], l.input.data(), l.input.size()) !=
                                                  static_cast<ssize_t>(l.input.size())) {
            ADD_FAILURE() << "stdin pipe: " << std::strerror(errno);
        }
        close(in_pipe[1]);
        posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
        to_close.push_back(in_pipe[0]);
        break;
    case Input::closed:
        posix_spawn_file_actions_addclose(&fa, 0);
        break;
    }

    int out_pipe[2] = {-1, -1};
    std::string out_file;
    switch (l.out) {
    case Output::pipe:
    case Output::broken_pipe:
        if (pipe2(out_pipe, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "stdout pipe: " << std::strerror(errno);
        }
        if (l.out == Output::broken_pipe) {
            close(out_pipe[0]);
            out_pipe[0] = -1;
        }
        posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
        to_close.push_back(out_pipe[1]);
        break;
    case Output::file: {
        // Opened here rather than by the spawn, which would fail on a file
        // system whose close fails.
        out_file = l.out_path.empty() ? temp_path("out") : l.out_path;
        const int fd = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            ADD_FAILURE() << out_file << ": " << std::strerror(errno);
        }
        posix_spawn_file_actions_adddup2(&fa, fd, 1);
        to_close.push_back(fd);
        break;
    }
    case Output::closed:
        posix_spawn_file_actions_addclose(&fa, 1);
        break;
    case Output::dev_full:
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/full", O_WRONLY, 0);
        break;
    }

    int err_pipe[2] = {-1, -1};
    if (l.err_fd >= 0) {
        posix_spawn_file_actions_adddup2(&fa, l.err_fd, 2);
    } else {
        if (pipe2(err_pipe, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "stderr pipe: " << std::strerror(errno);
        }
        posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
        to_close.push_back(err_pipe[1]);
    }

    // An ignored signal stays ignored across exec; a default one is set so.
    // The suite itself never wants to die of SIGPIPE or SIGXFSZ.
    for (int sig : {SIGPIPE, SIGXFSZ}) {
        if (std::signal(sig, SIG_IGN) == SIG_ERR) {
            ADD_FAILURE() << "signal: " << std::strerror(errno);
        }
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGXFSZ}) {
        if (std::find(l.ignored_signals.begin(), l.ignored_signals.end(), sig) ==
            l.ignored_signals.end()) {
            sigaddset(&defaults, sig);
        }
    }
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argv = l.wrapper;
    argv.emplace_back(HEAPCHAR_PATH);
    argv.insert(argv.end(), l.args.begin(), l.args.end());
    std::vector<std::string> env = l.env;
    auto c_argv = c_strings(argv);
    auto c_env = c_strings(env);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, c_argv[0], &fa, &attr, c_argv.data(), c_env.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    for (int fd : to_close) {
        close(fd);
    }
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(rc);
    } else {
        drain(out_pipe[0], err_pipe[0], res);
        while (waitpid(pid, &res.status, 0) < 0 && errno == EINTR) {
        }
    }
    for (int fd : {out_pipe[0], err_pipe[0]}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    if (!out_file.empty()) {
        res.out = read_file(out_file);
        if (l.out_path.empty()) {
            unlink(out_file.c_str());
        }
    }
    return res;
}

Launch under(std::vector<std::string> wrapper)
{
    Launch l;
    l.wrapper = std::move(wrapper);
    return l;
}

// A tool the suite runs heapchar under works here if it can run true.
bool tool_works(const std::vector<std::string> &cmd)
{
    std::vector<std::string> argv = cmd;
    argv.emplace_back("true");
    auto c_argv = c_strings(argv);
    pid_t pid = -1;
    int status = 0;
    if (posix_spawnp(&pid, c_argv[0], nullptr, nullptr, c_argv.data(), environ) != 0) {
        return false;
    }
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool have_strace()
{
    static const bool works = tool_works({"strace", "-o", "/dev/null"});
    return works;
}

const char *const no_strace = "strace is not installed or cannot trace here";

// Where strace is missing, a case that checks the rest without it ends as a
// skip, so that what it could not check is seen.
void skip_if_untraced()
{
    if (!have_strace()) {
        GTEST_SKIP() << no_strace << ": its parts under strace did not run";
    }
}

// Runs l under strace, which logs the writes; returns the writes on fd (their
// data as strace escapes it) and the result.
std::vector<std::string> traced_writes(Launch l, int fd, Result &res,
                                       const std::vector<std::string> &strace_options = {})
{
    const std::string log_path = temp_path("trace");
    l.wrapper = {"strace", "-qq",   "-s", "256", "-e", "trace=write,writev,pwrite64,pwritev",
                 "-o",     log_path};
    l.wrapper.insert(l.wrapper.end(), strace_options.begin(), strace_options.end());
    // LeakSanitizer cannot run under ptrace; the sanitize build would fail for that alone.
    l.env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    res = run(l);
    const std::string log = read_file(log_path);
    unlink(log_path.c_str());

    std::vector<std::string> writes;
    const std::regex fd_write("^\\w+\\(" + std::to_string(fd) + R"re(, "(.*)", \d+\) += .*$)re");
    std::istringstream lines(log);
    std::string line;
    std::smatch m;
    while (std::getline(lines, line)) {
        if (std::regex_match(line, m, fd_write)) {
            writes.push_back(m[1]);
        }
    }
    return writes;
}

void expect_normal(const Result &r)
{
    EXPECT_TRUE(is_normal(r.out)) << r;
    EXPECT_EQ(r.err, "") << r;
    EXPECT_TRUE(r.exited_with(0)) << r;
}

// A failure before any output: nothing on stdout, the line on stderr, status 1.
void expect_reported(const Result &r, const std::string &line)
{
    EXPECT_EQ(r.out, "") << r;
    EXPECT_EQ(r.err, line) << r;
    EXPECT_TRUE(r.exited_with(1)) << r;
}

// The line reached stderr, and in a single write.
void expect_one_write(const std::vector<std::string> &writes, const Result &r,
                      const std::string &line)
{
    EXPECT_EQ(r.err, line) << r;
    EXPECT_EQ(writes.size(), 1U) << "writes to stderr: " << testing::PrintToString(writes);
}

// The test-only malloc, at a path that LD_PRELOAD cannot misread: it splits
// its value at blanks and colons, which a build directory may hold.
std::string preload_entry()
{
    static const std::string entry = [] {
        std::string dir = testing::TempDir() + "heapchar_preload_XXXXXX";
        if (mkdtemp(dir.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
            return std::string();
        }
        std::string link = dir + "/failmalloc.so";
        if (symlink(FAILMALLOC_PATH, link.c_str()) != 0) {
            ADD_FAILURE() << "symlink: " << std::strerror(errno);
        }
        return "LD_PRELOAD=" + link;
    }();
    return entry;
}

TEST(Output, NormalRunIsTwoExactLines)
{
    const Result r = run({});
    expect_normal(r);
    const std::size_t digits = r.out.find('\n') - (address_label.size() + 2);
    EXPECT_EQ(r.out.size(), 70 + digits);
}

// Nothing the program is given, and nowhere its output goes, changes what it writes.
TEST(Output, UnchangedByInputsAndDestination)
{
    Launch args;
    args.args = {"--help", "-x", "more", ""};
    Launch empty_env;
    empty_env.env.clear();
    Launch data_in;
    data_in.in = Input::data;
    data_in.input = "X\n12345\n";
    Launch closed_in;
    closed_in.in = Input::closed;
    Launch to_file;
    to_file.out = Output::file;
    const struct {
        const char *name;
        const Launch &launch;
    } cases[] = {
        {"arguments", args},         {"empty environment", empty_env}, {"data on stdin", data_in},
        {"closed stdin", closed_in}, {"stdout to a file", to_file},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        expect_normal(run(c.launch));
    }
}

// A locale that groups digits (12,345 or 12.345) must not reach the address.
// The case's variable is the only locale setting the run has, and a locale
// this machine cannot load is a skip, never a pass.
TEST(Output, UnchangedByGroupingLocales)
{
    const char *locales[] = {"en_US.UTF-8", "de_DE.UTF-8"};
    for (const char *name : locales) {
        std::string grouping;
        try {
            grouping = std::use_facet<std::numpunct<char>>(std::locale(name)).grouping();
        } catch (const std::runtime_error &) {
            GTEST_SKIP() << "locale " << name << " is not installed (generate it with locale-gen)";
        }
        ASSERT_FALSE(grouping.empty()) << name << " does not group digits, so it tests nothing";
    }
    for (const char *name : locales) {
        for (const char *var : {"LC_ALL", "LANG", "LC_NUMERIC"}) {
            const std::string setting = std::string(var) + "=" + name;
            SCOPED_TRACE(setting);
            Launch l;
            l.env.clear();
            for (const std::string &e : inherited_env()) {
                if (e.rfind("LC_", 0) != 0 && e.rfind("LANG=", 0) != 0 &&
                    e.rfind("LANGUAGE=", 0) != 0) {
                    l.env.push_back(e);
                }
            }
            l.env.push_back(setting);
            expect_normal(run(l));
        }
    }
}

// The address printed is the one the allocation returned, seen from inside
// the allocator rather than read back from the program's own output.
TEST(Output, AddressIsTheCells)
{
    if (*SKIP_PRELOAD != '\0') {
        GTEST_SKIP() << SKIP_PRELOAD;
    }
    const std::string record = temp_path("record");
    Launch l;
    l.env.push_back(preload_entry());
    l.env.push_back("HEAPCHAR_RECORD_MALLOC=" + record);
    const Result r = run(l);
    const std::string allocated = read_file(record);
    unlink(record.c_str());
    expect_normal(r);
    EXPECT_EQ(allocated.find('\n'), allocated.size() - 1)
        << "not exactly one 1-byte allocation: " << allocated;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), address_label + allocated);
}

// Each line reaches fd 1 in one write of its own, the newline included, so a
// reader sees the address line before the value line is begun.
TEST(Output, EachLineIsOneWrite)
{
    if (!have_strace()) {
        GTEST_SKIP() << no_strace;
    }
    for (Output out : {Output::pipe, Output::file}) {
        SCOPED_TRACE(out == Output::pipe ? "stdout to a pipe" : "stdout to a file");
        Launch l;
        l.out = out;
        Result res;
        const std::vector<std::string> writes = traced_writes(l, 1, res);
        expect_normal(res);
        const std::size_t split = res.out.find('\n') + 1;
        auto escaped = [](std::string s) { return s.replace(s.size() - 1, 1, "\\n"); };
        EXPECT_EQ(writes, (std::vector<std::string>{escaped(res.out.substr(0, split)),
                                                    escaped(res.out.substr(split))}));
    }
}

// A failed write is reported once, in one write to stderr, with the cause,
// and the status says so.
TEST(WriteError, IsReportedOnceWithStatusOne)
{
    const struct {
        const char *name;
        Output out;
        const char *cause;
    } cases[] = {
        {"closed stdout", Output::closed, "Bad file descriptor"},
        {"stdout on /dev/full", Output::dev_full, "No space left on device"},
        {"reader gone, SIGPIPE ignored", Output::broken_pipe, "Broken pipe"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Launch l;
        l.out = c.out;
        l.ignored_signals = {SIGPIPE};
        const std::string line = std::string("heapchar: write error: ") + c.cause + "\n";
        expect_reported(run(l), line);
        if (have_strace()) {
            Result traced;
            expect_one_write(traced_writes(l, 2, traced), traced, line);
        }
    }
    skip_if_untraced();
}

TEST(WriteError, ReaderGoneWithDefaultSigpipeKillsSilently)
{
    Launch l;
    l.out = Output::broken_pipe;
    const Result res = run(l);
    EXPECT_TRUE(res.killed_by(SIGPIPE)) << res;
    EXPECT_EQ(res.err, "") << res;
}

// Output that fails part-way: what was written before the failure stays, the
// status is 1 and the message names the first failure's cause. The failures
// are a file size limit (with SIGXFSZ ignored) and EIO injected by strace
// into the nth write on stdout's file.
TEST(WriteError, FailureAfterSomeOutputKeepsWhatWasWritten)
{
    const struct {
        const char *name;
        long fsize;        // RLIMIT_FSIZE, or 0
        int failed_write;  // the write on stdout that fails with EIO, or 0
        std::size_t kept;  // bytes of stdout, or npos: any
        const char *cause; // nullptr: no failure, status 0
    } cases[] = {
        {"file size limit inside the address line", 10, 0, 10, "File too large"},
        // The address line is 32 to 48 bytes long and the output 70 to 86.
        {"file size limit inside the value line", 60, 0, 60, "File too large"},
        {"file size limit past the end", 1000, 0, std::string::npos, nullptr},
        {"second write fails", 0, 2, std::string::npos, "Input/output error"},
        {"first write fails", 0, 1, std::string::npos, "Input/output error"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Launch l;
        l.out = Output::file;
        l.out_path = temp_path("out");
        if (c.fsize != 0) {
            l.wrapper = {"prlimit", "--fsize=" + std::to_string(c.fsize)};
            l.ignored_signals = {SIGXFSZ};
        } else {
            if (!have_strace()) {
                continue;
            }
            // -P: only the writes on that file count, and only they fail.
            l.wrapper = {"strace",
                         "-o",
                         "/dev/null",
                         "-P",
                         l.out_path,
                         "-e",
                         "inject=write:error=EIO:when=" + std::to_string(c.failed_write)};
            l.env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
        }
        const Result res = run(l);
        unlink(l.out_path.c_str());
        if (c.cause == nullptr) {
            expect_normal(res);
            continue;
        }
        EXPECT_EQ(res.err, std::string("heapchar: write error: ") + c.cause + "\n") << res;
        EXPECT_TRUE(res.exited_with(1)) << res;
        if (c.kept != std::string::npos) {
            EXPECT_EQ(res.out.size(), c.kept) << res;
        }
        if (c.failed_write == 2) {
            EXPECT_TRUE(std::regex_match(res.out, address_line)) << res;
        }
        EXPECT_TRUE(is_normal_prefix(res.out)) << res;
    }
    skip_if_untraced();
}

// A mounted FUSE file system that keeps every write and fails every close,
// as NFS fails a close when a write it had deferred fails. Unmounted when done.
class FlushFailingMount
{
  public:
    FlushFailingMount()
    {
        if (access("/dev/fuse", R_OK | W_OK) != 0) {
            skip_reason_ = "/dev/fuse is missing or not usable here";
            return;
        }
        dir_ = testing::TempDir() + "heapchar_fuse_XXXXXX";
        if (mkdtemp(dir_.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
            dir_.clear();
            return;
        }
        struct stat before {
        };
        stat(dir_.c_str(), &before);
        log_ = temp_path("fuse_log");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, log_.c_str(), O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        std::vector<std::string> argv = {PYTHON3_PATH, FLUSHFAIL_PATH, dir_};
        auto c_argv = c_strings(argv);
        if (posix_spawn(&pid_, c_argv[0], &fa, nullptr, c_argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&fa);
        // Mounted once the directory is another file system's root.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
            struct stat now {
            };
            if (stat(dir_.c_str(), &now) == 0 && now.st_dev != before.st_dev) {
                mounted_ = true;
                return;
            }
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        skip_reason_ = "the FUSE file system did not mount: " + read_file(log_);
    }
    ~FlushFailingMount()
    {
        if (mounted_ && umount2(dir_.c_str(), MNT_DETACH) != 0) {
            const char *argv[] = {"fusermount", "-u", "-z", dir_.c_str(), nullptr};
            pid_t helper = -1;
            int status = 0;
            if (posix_spawnp(&helper, argv[0], nullptr, nullptr, const_cast<char **>(argv),
                             environ) == 0) {
                waitpid(helper, &status, 0);
            }
        }
        if (pid_ > 0) {
            int status = 0;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (waitpid(pid_, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > deadline) {
                    kill(pid_, SIGKILL);
                    waitpid(pid_, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        if (!dir_.empty()) {
            rmdir(dir_.c_str());
        }
        if (!log_.empty()) {
            unlink(log_.c_str());
        }
    }
    FlushFailingMount(const FlushFailingMount &) = delete;
    FlushFailingMount &operator=(const FlushFailingMount &) = delete;
    FlushFailingMount(FlushFailingMount &&) = delete;
    FlushFailingMount &operator=(FlushFailingMount &&) = delete;

    [[nodiscard]] bool mounted() const
    {
        return mounted_;
    }
    [[nodiscard]] const std::string &skip_reason() const
    {
        return skip_reason_;
    }
    [[nodiscard]] std::string file(const std::string &name) const
    {
        return dir_ + "/" + name;
    }

  private:
    std::string dir_;
    std::string log_;
    std::string skip_reason_;
    pid_t pid_ = -1;
    bool mounted_ = false;
};

// A write error that the file system reports only when the file is closed
// is still an error, and is the only one reported.
TEST(WriteError, ReportedWhenOnlyTheCloseFails)
{
    if (*PYTHON3_PATH == '\0') {
        GTEST_SKIP() << "python3 is not installed";
    }
    const FlushFailingMount mount;
    if (!mount.mounted()) {
        GTEST_SKIP() << mount.skip_reason();
    }
    Launch l;
    l.out = Output::file;
    l.out_path = mount.file("out");
    const Result res = run(l);
    EXPECT_TRUE(is_normal(res.out)) << res;
    EXPECT_EQ(res.err, "heapchar: write error: Input/output error\n") << res;
    EXPECT_TRUE(res.exited_with(1)) << res;
}

// On a stderr pipe with little room that does not wait, the message arrives
// whole or not at all.
TEST(WriteError, MessageOnAFullPipeIsWholeOrAbsent)
{
    const std::string line = "heapchar: write error: No space left on device\n";
    const struct {
        const char *name;
        std::size_t room;
        bool arrives;
    } cases[] = {
        {"less room than the line", 30, false},
        {"room for the line", 100, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int p[2];
        ASSERT_EQ(pipe2(p, O_CLOEXEC | O_NONBLOCK), 0) << std::strerror(errno);
        const long page = sysconf(_SC_PAGESIZE);
        ASSERT_EQ(fcntl(p[1], F_SETPIPE_SZ, page), page) << std::strerror(errno);
        const std::string filler(static_cast<std::size_t>(page) - c.room, '.');
        ASSERT_EQ(write(p[1], filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));
        Launch l;
        l.out = Output::dev_full;
        l.err_fd = p[1];
        const Result res = run(l);
        close(p[1]);
        const std::string got = read_all(p[0]);
        close(p[0]);
        EXPECT_TRUE(res.exited_with(1)) << res;
        EXPECT_EQ(got.substr(0, filler.size()), filler);
        EXPECT_EQ(got.substr(filler.size()), c.arrives ? line : "");
    }
}

// With the free store exhausted, for the char alone or for everything the
// runtime asks too, the program reports it rather than aborting.
TEST(MemoryExhausted, IsReportedWithStatusOneAndNoOutput)
{
    if (*SKIP_PRELOAD != '\0') {
        GTEST_SKIP() << SKIP_PRELOAD;
    }
    for (const char *mode : {"one", "all"}) {
        SCOPED_TRACE(std::string("HEAPCHAR_FAIL_MALLOC=") + mode);
        Launch l;
        l.env.push_back(preload_entry());
        l.env.push_back(std::string("HEAPCHAR_FAIL_MALLOC=") + mode);
        expect_reported(run(l), memory_line);
        if (have_strace()) {
            // Set for heapchar alone: strace itself must keep its memory.
            Result traced;
            const auto writes = traced_writes(
                Launch{}, 2, traced,
                {"-E", preload_entry(), "-E", std::string("HEAPCHAR_FAIL_MALLOC=") + mode});
            expect_one_write(writes, traced, memory_line);
        }
    }
    skip_if_untraced();
}

// However little memory the process may have, once main is reached it ends
// in the report or in the two lines, never in an abort. Under the lowest
// limits the kernel cannot load the binary (execve fails past its point of no
// return and the process dies of SIGSEGV), then the dynamic loader cannot map
// the libraries or the C library its TLS (status 127). Both come before main,
// and so only below the limits that reach it.
TEST(MemoryExhausted, NoAbortUnderAnyDataLimit)
{
    if (*SKIP_DATA_LIMIT != '\0') {
        GTEST_SKIP() << SKIP_DATA_LIMIT;
    }
    int reported = 0;
    bool started = false; // a lower limit reached main
    bool succeeded = false;
    for (long kib = 4; kib <= 64L * 1024 && !succeeded; kib += 4) {
        SCOPED_TRACE("RLIMIT_DATA " + std::to_string(kib) + " KiB");
        const Result res = run(under({"prlimit", "--data=" + std::to_string(kib * 1024)}));
        if (res.exited_with(0)) {
            expect_normal(res);
            succeeded = true;
        } else if (res.exited_with(1)) {
            EXPECT_EQ(res.out, "") << res;
            EXPECT_EQ(res.err, memory_line) << res;
            ++reported;
            started = true;
        } else {
            EXPECT_FALSE(started) << "failed before main after a lower limit reached it: " << res;
            EXPECT_TRUE(res.exited_with(127) || res.killed_by(SIGSEGV)) << res;
            EXPECT_EQ(res.out, "") << res;
            EXPECT_EQ(res.err.find("terminate"), std::string::npos) << res;
        }
    }
    EXPECT_TRUE(succeeded) << "no limit up to 64 MiB let the program run";
    if (reported == 0 && FULLY_STATIC) {
        GTEST_SKIP() << "a static binary takes all its memory when the kernel loads it, so no "
                        "limit lets it reach main short of memory";
    }
    EXPECT_GT(reported, 0) << "no limit ran the program short of memory, so nothing was tested";
}

// The binary keeps the standard hardening: position-independent, a stack that
// cannot run code, a segment made read-only once relocated and, in a static
// build, where nothing is looked up at start-up, all relocated data so.
TEST(Binary, IsHardened)
{
    const Result res = run(under({"readelf", "-h", "-l", "-d", "-W"}));
    ASSERT_TRUE(res.exited_with(0)) << res.err;
    EXPECT_TRUE(std::regex_search(res.out, std::regex(R"(Type:\s+DYN \(Position-Independent)")))
        << res.out;
    EXPECT_TRUE(std::regex_search(res.out, std::regex(R"(\n\s+GNU_RELRO\s)"))) << res.out;
    std::smatch stack;
    ASSERT_TRUE(std::regex_search(
        res.out, stack, std::regex(R"(\n\s+GNU_STACK(?:\s+0x[0-9a-f]+){5}\s+(R?W?E?)\s+0x)")))
        << "no GNU_STACK segment, so the stack is executable: " << res.out;
    EXPECT_EQ(stack[1], "RW") << res.out;
    if (FULLY_STATIC) {
        EXPECT_TRUE(std::regex_search(res.out, std::regex(R"(\(FLAGS\)\s+BIND_NOW)"))) << res.out;
    }
}

// What the build links in is not asked of the system at run time.
TEST(Binary, NeedsNoLibraryItLinksIn)
{
    if (!FULLY_STATIC && !STATIC_CXX_RUNTIME) {
        GTEST_SKIP() << "this build uses the shared C++ runtime";
    }
    const Result res = run(under({"readelf", "-l", "-d", "-W"}));
    ASSERT_TRUE(res.exited_with(0)) << res.err;
    if (FULLY_STATIC) {
        EXPECT_EQ(res.out.find("INTERP"), std::string::npos) << res.out;
        EXPECT_EQ(res.out.find("(NEEDED)"), std::string::npos) << res.out;
    }
    for (const char *lib : {"[libstdc++.so", "[libgcc_s.so", "[libc++.so", "[libc++abi.so"}) {
        EXPECT_EQ(res.out.find(lib), std::string::npos) << res.out;
    }
}

TEST(Memcheck, NoLeakNoError)
{
    if (*SKIP_MEMCHECK != '\0') {
        GTEST_SKIP() << SKIP_MEMCHECK;
    }
    if (!tool_works({"valgrind", "-q"})) {
        GTEST_SKIP() << "valgrind is not installed or cannot run here";
    }
    const Result res = run(under({"valgrind", "-q", "--leak-check=full", "--show-leak-kinds=all",
                                  "--errors-for-leak-kinds=all", "--error-exitcode=99"}));
    expect_normal(res);
}

} // namespace
