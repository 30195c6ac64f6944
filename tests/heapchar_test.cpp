// SPDX-License-Identifier: MIT
// Drives the built heapchar binary from outside, as a user's shell would,
// with exact control of what it is given and where its output goes.
//
// HEAPCHAR_TEST_BINARY, when set, names another heapchar binary to test (one
// taken out of a release artifact, say), HEAPCHAR_TEST_PROBE another build's
// probe of its flags, and HEAPCHAR_TEST_EMULATOR a command to run both under
// (e.g. qemu-aarch64), its words split at blanks.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <locale>
#include <map>
#include <poll.h>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{

const std::string address_label = "The ADDRESS stored in ptr is ";
const std::string value_line = "The VALUE stored at that address is X\n";
const std::regex address_line(address_label + "0x[1-9a-f][0-9a-f]{0,15}\n");
const std::string memory_line = "heapchar: memory exhausted\n";

std::string write_error(const std::string &cause)
{
    return "heapchar: write error: " + cause + "\n";
}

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

std::vector<std::string> words(const char *text)
{
    std::vector<std::string> w;
    std::istringstream in(text == nullptr ? "" : text);
    for (std::string word; in >> word;) {
        w.push_back(word);
    }
    return w;
}

// The path an environment variable gives, or the build's own.
std::string given_or(const char *variable, const std::string &built)
{
    const char *given = std::getenv(variable);
    return given != nullptr && *given != '\0' ? given : built;
}

const std::string &binary()
{
    static const std::string path = given_or("HEAPCHAR_TEST_BINARY", HEAPCHAR_PATH);
    return path;
}

const std::vector<std::string> &emulator()
{
    static const std::vector<std::string> command = words(std::getenv("HEAPCHAR_TEST_EMULATOR"));
    return command;
}

// A private directory for every file the suite makes, removed when it ends
// however its cases ended, so that a run leaves the temporary directory as
// it found it.
class Scratch : public testing::Environment
{
  public:
    static const std::string &dir()
    {
        static const std::string path = [] {
            std::string d = testing::TempDir() + "heapchar_test_XXXXXX";
            if (mkdtemp(d.data()) == nullptr) {
                ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
                return std::string("/nonexistent");
            }
            made_ = true;
            return d;
        }();
        return path;
    }
    void TearDown() override
    {
        if (made_) {
            std::error_code ignored;
            std::filesystem::remove_all(dir(), ignored);
        }
    }

  private:
    static inline bool made_ = false;
};
testing::Environment *const scratch = testing::AddGlobalTestEnvironment(new Scratch);

// A new, empty file in the scratch directory.
std::string temp_path(const std::string &name)
{
    std::string path = Scratch::dir() + "/" + name + "_XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0) {
        ADD_FAILURE() << "mkstemp: " << std::strerror(errno);
    } else {
        close(fd);
    }
    return path;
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
    const std::ifstream in(path, std::ios::binary);
    std::ostringstream data;
    data << in.rdbuf();
    return data.str();
}

// What the binary under test is, read from its ELF headers: what decides
// which cases can run on it at all.
struct Elf {
    bool read = false;
    bool dynamic = false;   // has a program interpreter, so the dynamic loader runs it
    bool sanitized = false; // asks for a sanitizer runtime
    bool foreign = false;   // built for another machine than this suite
};

Elf read_elf(const std::string &path)
{
    Elf elf;
    std::ifstream in(path, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Elf64_Ehdr eh{};
    if (data.size() < sizeof eh || data.compare(0, SELFMAG, ELFMAG) != 0 ||
        data[EI_CLASS] != ELFCLASS64) {
        return elf;
    }
    std::memcpy(&eh, data.data(), sizeof eh);
    static const Elf64_Half host = [] {
        Elf64_Ehdr self{};
        std::ifstream exe("/proc/self/exe", std::ios::binary);
        exe.read(reinterpret_cast<char *>(&self), sizeof self);
        return self.e_machine;
    }();
    elf.foreign = eh.e_machine != host;
    std::vector<Elf64_Phdr> phdrs(eh.e_phnum);
    if (eh.e_phoff + phdrs.size() * sizeof(Elf64_Phdr) > data.size()) {
        return elf;
    }
    std::memcpy(phdrs.data(), data.data() + eh.e_phoff, phdrs.size() * sizeof(Elf64_Phdr));
    auto file_offset = [&](Elf64_Addr addr) -> std::size_t {
        for (const Elf64_Phdr &p : phdrs) {
            if (p.p_type == PT_LOAD && addr >= p.p_vaddr && addr < p.p_vaddr + p.p_filesz) {
                return p.p_offset + (addr - p.p_vaddr);
            }
        }
        return data.size();
    };
    for (const Elf64_Phdr &p : phdrs) {
        elf.dynamic = elf.dynamic || p.p_type == PT_INTERP;
        if (p.p_type != PT_DYNAMIC || p.p_offset + p.p_filesz > data.size()) {
            continue;
        }
        std::vector<Elf64_Dyn> dyn(p.p_filesz / sizeof(Elf64_Dyn));
        std::memcpy(dyn.data(), data.data() + p.p_offset, dyn.size() * sizeof(Elf64_Dyn));
        std::size_t strtab = data.size();
        for (const Elf64_Dyn &d : dyn) {
            if (d.d_tag == DT_STRTAB) {
                strtab = file_offset(d.d_un.d_ptr);
            }
        }
        for (const Elf64_Dyn &d : dyn) {
            if (d.d_tag == DT_NEEDED && strtab + d.d_un.d_val < data.size()) {
                const char *name = data.c_str() + strtab + d.d_un.d_val;
                elf.sanitized = elf.sanitized || std::strncmp(name, "libasan", 7) == 0;
            }
        }
    }
    elf.read = true;
    return elf;
}

const Elf &tested()
{
    static const Elf elf = [] {
        Elf e = read_elf(binary());
        if (!e.read) {
            ADD_FAILURE() << binary() << " is not a 64-bit ELF file the suite can read";
        }
        return e;
    }();
    return elf;
}

// Of the reasons given for a binary of another machine, a static one and a
// sanitized one, the one that holds for the binary under test; empty if none.
std::string reason_for_this_binary(const char *foreign, const char *fully_static,
                                   const char *sanitized)
{
    const Elf &elf = tested();
    return elf.foreign ? foreign : !elf.dynamic ? fully_static : elf.sanitized ? sanitized : "";
}

// Why the cases that preload a test allocator cannot run on this binary.
std::string cannot_preload()
{
    return reason_for_this_binary(
        "the test allocator is built for this machine, not for the binary's",
        "a static binary loads no preloaded library",
        "the sanitizer runtime owns malloc and must come first among the libraries");
}

// Why heapchar cannot run under valgrind.
std::string cannot_memcheck()
{
    return reason_for_this_binary(
        "valgrind cannot run a binary of another machine",
        "valgrind cannot replace malloc in a static binary, so it sees no leak",
        "a sanitized binary cannot run under valgrind");
}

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

std::vector<std::string> inherited_env()
{
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    return env;
}

// The inherited environment without any locale setting.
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

// The word in a wrapper command that stands for the path of heapchar's
// stdout (a file or a terminal), known only once the run is set up.
const char *const stdout_path = "{stdout}";

struct Launch {
    std::vector<std::string> wrapper; // a command to run heapchar under, e.g. strace
    std::vector<std::string> args;
    std::vector<std::string> env = inherited_env();
    Input in = Input::dev_null;
    std::string input; // with Input::data; it must fit a pipe
    Output out = Output::pipe;
    std::string out_path;                            // with Output::file, else a temporary file
    int err_fd = -1;                                 // when set, stderr goes there, uncaptured
    std::vector<int> ignored_signals;                // left ignored across the exec
    std::vector<std::pair<int, rlim_t>> limits = {}; // resource limits for the child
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

std::ostream &operator<<(std::ostream &os, const Result &r)
{
    return os << "wait status " << r.status << ", stdout " << testing::PrintToString(r.out)
              << ", stderr " << testing::PrintToString(r.err);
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

// Starts heapchar (under the wrapper and the emulator, if any), waits for it,
// and returns what it wrote and how it ended. A failure to set the run up
// fails the test.
Result run(const Launch &l)
{
    Result res;
    std::vector<int> to_close; // the parent's copies of the child's ends
    int child_fd[3] = {-1, -1, -1};

    switch (l.in) {
    case Input::dev_null:
        child_fd[0] = open("/dev/null", O_RDONLY | O_CLOEXEC);
        to_close.push_back(child_fd[0]);
        break;
    case Input::data: {
        int p[2] = {-1, -1};
        if (pipe2(p, O_CLOEXEC) != 0 ||
            write(p[1], l.input.data(), l.input.size()) != static_cast<ssize_t>(l.input.size())) {
            ADD_FAILURE() << "stdin pipe: " << std::strerror(errno);
        }
        close(p[1]);
        child_fd[0] = p[0];
        to_close.push_back(p[0]);
        break;
    }
    case Input::closed:
        break;
    }

    int out_read = -1;  // drained as the child writes
    int held_read = -1; // read once the child has ended
    std::string out_file;
    std::string out_name; // what a wrapper's stdout_path stands for
    std::size_t filler = 0;
    switch (l.out) {
    case Output::pipe:
    case Output::broken_pipe:
    case Output::full_pipe: {
        int p[2] = {-1, -1};
        if (pipe2(p, O_CLOEXEC | (l.out == Output::full_pipe ? O_NONBLOCK : 0)) != 0) {
            ADD_FAILURE() << "stdout pipe: " << std::strerror(errno);
        }
        if (l.out == Output::broken_pipe) {
            close(p[0]);
        } else if (l.out == Output::full_pipe) {
            // Filled to the last byte, in pages then bytes: a write that does
            // not wait fails with EAGAIN.
            const std::string block(4096, '.');
            for (const std::size_t size : {block.size(), std::size_t{1}}) {
                ssize_t n = 0;
                while ((n = write(p[1], block.data(), size)) > 0) {
                    filler += static_cast<std::size_t>(n);
                }
            }
            held_read = p[0];
        } else {
            out_read = p[0];
        }
        child_fd[1] = p[1];
        to_close.push_back(p[1]);
        break;
    }
    case Output::file: {
        // Opened here rather than by the child, so that the path is known
        // and a file system whose close fails is reached only by heapchar.
        out_file = l.out_path.empty() ? temp_path("out") : l.out_path;
        out_name = out_file;
        child_fd[1] = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (child_fd[1] < 0) {
            ADD_FAILURE() << out_file << ": " << std::strerror(errno);
        }
        to_close.push_back(child_fd[1]);
        break;
    }
    case Output::closed:
        break;
    case Output::dev_full:
        child_fd[1] = open("/dev/full", O_WRONLY | O_CLOEXEC);
        to_close.push_back(child_fd[1]);
        break;
    case Output::terminal:
    case Output::hung_up_terminal: {
        int slave = -1;
        const int master = open_terminal(slave, out_name);
        if (l.out == Output::hung_up_terminal) {
            close(master);
        } else {
            out_read = master;
        }
        child_fd[1] = slave;
        to_close.push_back(slave);
        break;
    }
    }

    int err_read = -1;
    if (l.err_fd >= 0) {
        child_fd[2] = l.err_fd;
    } else {
        int p[2] = {-1, -1};
        if (pipe2(p, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "stderr pipe: " << std::strerror(errno);
        }
        err_read = p[0];
        child_fd[2] = p[1];
        to_close.push_back(p[1]);
    }

    std::vector<std::string> argv = l.wrapper;
    std::replace(argv.begin(), argv.end(), std::string(stdout_path), out_name);
    if (l.emulated) {
        argv.insert(argv.end(), emulator().begin(), emulator().end());
    }
    argv.push_back(l.program.empty() ? binary() : l.program);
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
        // Only async-signal-safe calls from here to the exec.
        for (int fd = 0; fd < 3; ++fd) {
            if (child_fd[fd] < 0) {
                close(fd);
            } else if (dup2(child_fd[fd], fd) != fd) {
                _exit(126);
            }
        }
        // An ignored signal stays ignored across exec; a default one is set so.
        for (const int sig : {SIGPIPE, SIGXFSZ}) {
            const bool ignored = std::find(l.ignored_signals.begin(), l.ignored_signals.end(),
                                           sig) != l.ignored_signals.end();
            static_cast<void>(signal(sig, ignored ? SIG_IGN : SIG_DFL));
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (const auto &[resource, value] : l.limits) {
            const rlimit limit{value, value};
            if (setrlimit(resource, &limit) != 0) {
                _exit(126);
            }
        }
        execvpe(c_argv[0], c_argv.data(), c_env.data());
        const int err = errno;
        const ssize_t ignored = write(exec_status[1], &err, sizeof err);
        static_cast<void>(ignored);
        _exit(127);
    }
    close(exec_status[1]);
    for (const int fd : to_close) {
        close(fd);
    }
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        close(exec_status[0]);
        return res;
    }
    int exec_errno = 0;
    const bool exec_failed = read(exec_status[0], &exec_errno, sizeof exec_errno) > 0;
    close(exec_status[0]);
    drain(out_read, err_read, res);
    while (waitpid(pid, &res.status, 0) < 0 && errno == EINTR) {
    }
    if (exec_failed) {
        ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(exec_errno);
    }
    for (const int fd : {out_read, err_read}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    if (held_read >= 0) {
        const std::string got = read_all(held_read);
        close(held_read);
        EXPECT_EQ(got.substr(0, filler), std::string(filler, '.')) << "the pipe's filler";
        res.out = got.substr(std::min(filler, got.size()));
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
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execvp(c_argv[0], c_argv.data());
        _exit(127);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// Why heapchar cannot be run under strace here; empty when it can.
std::string cannot_trace()
{
    static const std::string reason = [] {
        if (tested().foreign) {
            return std::string("strace would trace the emulator, not the program");
        }
        if (!tool_works({"strace", "-o", "/dev/null"})) {
            return std::string("strace is not installed or cannot trace here");
        }
        return std::string();
    }();
    return reason;
}

#define SKIP_UNLESS_TRACED()                                                                       \
    do {                                                                                           \
        if (!cannot_trace().empty()) {                                                             \
            GTEST_SKIP() << cannot_trace();                                                        \
        }                                                                                          \
    } while (false)

// The strace options that fail a system call on heapchar's stdout alone:
// -P keeps the injection to calls on that file, so that nothing else the
// process writes (a sanitizer's own probes) is hit.
std::vector<std::string> inject_on_stdout(const std::vector<std::string> &injections)
{
    std::vector<std::string> cmd = {"strace", "-o", "/dev/null", "-P", stdout_path};
    for (const std::string &i : injections) {
        cmd.insert(cmd.end(), {"-e", "inject=" + i});
    }
    return cmd;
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
        const std::string link = Scratch::dir() + "/failmalloc.so";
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
    Launch to_terminal;
    to_terminal.out = Output::terminal;
    const struct {
        const char *name;
        const Launch &launch;
    } cases[] = {
        {"arguments", args},         {"empty environment", empty_env}, {"data on stdin", data_in},
        {"closed stdin", closed_in}, {"stdout to a file", to_file},    {"a terminal", to_terminal},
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
            l.env = env_without_locale();
            l.env.push_back(setting);
            expect_normal(run(l));
        }
    }
}

// The address printed is the one the allocation returned, seen from inside
// the allocator rather than read back from the program's own output.
TEST(Output, AddressIsTheCells)
{
    if (!cannot_preload().empty()) {
        GTEST_SKIP() << cannot_preload();
    }
    const std::string record = temp_path("record");
    Launch l;
    l.env.push_back(preload_entry());
    l.env.push_back("HEAPCHAR_RECORD_MALLOC=" + record);
    const Result r = run(l);
    const std::string allocated = read_file(record);
    expect_normal(r);
    EXPECT_EQ(allocated.find('\n'), allocated.size() - 1)
        << "not exactly one 1-byte allocation: " << allocated;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), address_label + allocated);
}

// Each line reaches fd 1 in one write of its own, the newline included, so a
// reader sees the address line before the value line is begun.
TEST(Output, EachLineIsOneWrite)
{
    SKIP_UNLESS_TRACED();
    const struct {
        const char *name;
        Output out;
    } cases[] = {
        {"a pipe", Output::pipe}, {"a file", Output::file}, {"a terminal", Output::terminal}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Launch l;
        l.out = c.out;
        Result res;
        const std::vector<std::string> writes = traced_writes(l, 1, res);
        expect_normal(res);
        const std::size_t split = res.out.find('\n') + 1;
        auto escaped = [](std::string s) { return s.replace(s.size() - 1, 1, "\\n"); };
        EXPECT_EQ(writes, (std::vector<std::string>{escaped(res.out.substr(0, split)),
                                                    escaped(res.out.substr(split))}));
    }
}

// Outputs that refuse the very first write, and the cause each gives.
const struct {
    const char *name;
    Output out;
    const char *cause;
} refusing_outputs[] = {
    {"closed stdout", Output::closed, "Bad file descriptor"},
    {"stdout on /dev/full", Output::dev_full, "No space left on device"},
    {"reader gone, SIGPIPE ignored", Output::broken_pipe, "Broken pipe"},
    {"a full pipe that does not wait", Output::full_pipe, "Resource temporarily unavailable"},
    {"a terminal that hung up", Output::hung_up_terminal, "Input/output error"},
};

// A failed write is reported once, with the cause, and the status says so.
TEST(WriteError, IsReportedOnceWithStatusOne)
{
    for (const auto &c : refusing_outputs) {
        SCOPED_TRACE(c.name);
        Launch l;
        l.out = c.out;
        l.ignored_signals = {SIGPIPE};
        expect_reported(run(l), write_error(c.cause));
    }
}

// ... in a single write to stderr, so that a pipe passes it whole.
TEST(WriteError, MessageIsOneWrite)
{
    SKIP_UNLESS_TRACED();
    for (const auto &c : refusing_outputs) {
        SCOPED_TRACE(c.name);
        Launch l;
        l.out = c.out;
        l.ignored_signals = {SIGPIPE};
        Result traced;
        expect_one_write(traced_writes(l, 2, traced), traced, write_error(c.cause));
    }
}

// The program reads no locale, so the cause is the C library's English
// whatever the locale variables say. The locale must translate messages,
// or the case proves nothing and skips.
TEST(WriteError, CauseIsEnglishUnderAnyLocale)
{
    const char *name = "de_DE.UTF-8";
    locale_t loc = newlocale(LC_ALL_MASK, name, nullptr);
    if (loc == nullptr) {
        GTEST_SKIP() << "locale " << name << " is not installed (generate it with locale-gen)";
    }
    const std::string translated = strerror_l(ENOSPC, loc);
    freelocale(loc);
    if (translated == "No space left on device") {
        GTEST_SKIP() << "the C library's messages are not translated for " << name
                     << " (on Debian: install libc-l10n)";
    }
    for (const char *var : {"LC_ALL", "LANG", "LC_MESSAGES"}) {
        for (const auto &c : {refusing_outputs[0], refusing_outputs[1]}) {
            const std::string setting = std::string(var) + "=" + name;
            SCOPED_TRACE(setting + ", " + c.name);
            Launch l;
            l.env = env_without_locale();
            l.env.push_back(setting);
            l.out = c.out;
            expect_reported(run(l), write_error(c.cause));
        }
    }
}

TEST(WriteError, ReaderGoneWithDefaultSigpipeKillsSilently)
{
    Launch l;
    l.out = Output::broken_pipe;
    const Result res = run(l);
    EXPECT_TRUE(res.killed_by(SIGPIPE)) << res;
    EXPECT_EQ(res.err, "") << res;
}

// Output that fails part-way: what was written before the failure stays, and
// the message names its cause; with SIGXFSZ at its default, the limit kills
// silently, as a broken pipe does.
TEST(WriteError, FileSizeLimitKeepsWhatFits)
{
    const struct {
        const char *name;
        rlim_t fsize;
        bool sigxfsz_ignored;
        std::size_t kept; // bytes of stdout, or npos: the whole output
    } cases[] = {
        {"inside the address line", 10, true, 10},
        // The address line is 32 to 48 bytes long and the output 70 to 86.
        {"inside the value line", 60, true, 60},
        {"past the end", 1000, true, std::string::npos},
        {"inside the value line, SIGXFSZ at its default", 60, false, 60},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Launch l;
        l.out = Output::file;
        l.limits = {{RLIMIT_FSIZE, c.fsize}};
        if (c.sigxfsz_ignored) {
            l.ignored_signals = {SIGXFSZ};
        }
        const Result res = run(l);
        if (c.kept == std::string::npos) {
            expect_normal(res);
            continue;
        }
        EXPECT_EQ(res.out.size(), c.kept) << res;
        EXPECT_TRUE(is_normal_prefix(res.out)) << res;
        if (c.sigxfsz_ignored) {
            EXPECT_EQ(res.err, write_error("File too large")) << res;
            EXPECT_TRUE(res.exited_with(1)) << res;
        } else {
            EXPECT_EQ(res.err, "") << res;
            EXPECT_TRUE(res.killed_by(SIGXFSZ)) << res;
        }
    }
}

// System calls on stdout made to fail by strace: once a write has failed,
// nothing more is written, and the message names that first failure's cause
// even when the close would fail too.
TEST(WriteError, InjectedFailureStopsOutput)
{
    SKIP_UNLESS_TRACED();
    enum class Kept { none, address, both };
    const struct {
        const char *name;
        Output out;
        Kept kept;
        const char *injections; // strace's, split at blanks
        const char *cause;
    } cases[] = {
        {"file, first write", Output::file, Kept::none, "write:error=EIO:when=1", "EIO"},
        {"file, second write", Output::file, Kept::address, "write:error=EIO:when=2", "EIO"},
        {"terminal, first write", Output::terminal, Kept::none, "write:error=EIO:when=1", "EIO"},
        {"terminal, second write", Output::terminal, Kept::address, "write:error=EIO:when=2",
         "EIO"},
        {"file, second write and the close", Output::file, Kept::address,
         "write:error=EIO:when=2 close:error=ENOSPC", "EIO"},
        {"file, the close alone", Output::file, Kept::both, "close:error=ENOSPC", "ENOSPC"},
    };
    const std::map<std::string, std::string> causes = {{"EIO", "Input/output error"},
                                                       {"ENOSPC", "No space left on device"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Launch l = under(inject_on_stdout(words(c.injections)));
        l.out = c.out;
        l.env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
        const Result res = run(l);
        EXPECT_EQ(res.err, write_error(causes.at(c.cause))) << res;
        EXPECT_TRUE(res.exited_with(1)) << res;
        switch (c.kept) {
        case Kept::none:
            EXPECT_EQ(res.out, "") << res;
            break;
        case Kept::address:
            EXPECT_TRUE(std::regex_match(res.out, address_line)) << res;
            break;
        case Kept::both:
            EXPECT_TRUE(is_normal(res.out)) << res;
            break;
        }
    }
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
        dir_ = Scratch::dir() + "/fuse_XXXXXX";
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
    EXPECT_EQ(res.err, write_error("Input/output error")) << res;
    EXPECT_TRUE(res.exited_with(1)) << res;
}

// On a stderr pipe with little room that does not wait, the message arrives
// whole or not at all.
TEST(WriteError, MessageOnAFullPipeIsWholeOrAbsent)
{
    const std::string line = write_error("No space left on device");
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

// The free store exhausted, for the char alone or for everything the
// runtime asks too.
std::vector<Launch> starved()
{
    std::vector<Launch> launches;
    for (const char *mode : {"one", "all"}) {
        Launch l;
        l.env.push_back(preload_entry());
        l.env.push_back(std::string("HEAPCHAR_FAIL_MALLOC=") + mode);
        launches.push_back(l);
    }
    return launches;
}

// With the free store exhausted the program reports it rather than aborting.
TEST(MemoryExhausted, IsReportedWithStatusOneAndNoOutput)
{
    if (!cannot_preload().empty()) {
        GTEST_SKIP() << cannot_preload();
    }
    for (const Launch &l : starved()) {
        SCOPED_TRACE(l.env.back());
        expect_reported(run(l), memory_line);
    }
}

TEST(MemoryExhausted, MessageIsOneWrite)
{
    if (!cannot_preload().empty()) {
        GTEST_SKIP() << cannot_preload();
    }
    SKIP_UNLESS_TRACED();
    for (const Launch &l : starved()) {
        SCOPED_TRACE(l.env.back());
        // Set for heapchar alone: strace itself must keep its memory.
        const std::size_t n = l.env.size();
        Result traced;
        const auto writes =
            traced_writes(Launch{}, 2, traced, {"-E", l.env[n - 2], "-E", l.env[n - 1]});
        expect_one_write(writes, traced, memory_line);
    }
}

// However little memory the process may have, once main is reached it ends
// in the report or in the two lines, never in an abort. Under the lowest
// limits the process may fail before main (in the kernel, the dynamic loader
// or the C library's start-up), which is not the program's to answer for.
TEST(MemoryExhausted, NoAbortUnderAnyDataLimit)
{
    if (tested().sanitized) {
        GTEST_SKIP() << "the sanitizer's shadow memory cannot be mapped under a low RLIMIT_DATA";
    }
    if (!emulator().empty()) {
        GTEST_SKIP() << "a data limit binds the emulator, which aborts on its own when short of "
                        "memory, before the program is";
    }
    int reported = 0;
    bool succeeded = false;
    for (rlim_t kib = 4; kib <= 64UL * 1024 && !succeeded; kib += 4) {
        SCOPED_TRACE("RLIMIT_DATA " + std::to_string(kib) + " KiB");
        Launch l;
        l.limits = {{RLIMIT_DATA, kib * 1024}};
        const Result res = run(l);
        EXPECT_FALSE(res.killed_by(SIGABRT)) << res;
        EXPECT_EQ(res.err.find("terminate"), std::string::npos) << res;
        if (res.exited_with(0)) {
            expect_normal(res);
            succeeded = true;
        } else if (res.err == memory_line) {
            EXPECT_EQ(res.out, "") << res;
            EXPECT_TRUE(res.exited_with(1)) << res;
            ++reported;
        } else {
            EXPECT_EQ(res.out, "") << "output from a run that did not end normally: " << res;
        }
    }
    EXPECT_TRUE(succeeded) << "no limit up to 64 MiB let the program run";
    if (reported == 0 && !tested().dynamic) {
        GTEST_SKIP() << "a static binary takes all its memory when the kernel loads it, so no "
                        "limit lets it reach main short of memory";
    }
    EXPECT_GT(reported, 0) << "no limit ran the program short of memory, so nothing was tested";
}

// readelf's report on the binary under test.
Result readelf(const std::vector<std::string> &options)
{
    Launch l = under({"readelf"});
    l.wrapper.insert(l.wrapper.end(), options.begin(), options.end());
    l.emulated = false;
    return run(l);
}

#define SKIP_UNLESS_READELF()                                                                      \
    do {                                                                                           \
        if (!tool_works({"readelf", "-v"})) {                                                      \
            GTEST_SKIP() << "readelf is not installed (binutils)";                                 \
        }                                                                                          \
    } while (false)

// The binary keeps the standard hardening: position-independent, a stack that
// cannot run code, a segment made read-only once relocated and, in a static
// build, where nothing is looked up at start-up, all relocated data so.
TEST(Binary, IsHardened)
{
    SKIP_UNLESS_READELF();
    const Result res = readelf({"-h", "-l", "-d", "-W"});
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
    SKIP_UNLESS_READELF();
    const Result res = readelf({"-l", "-d", "-W"});
    ASSERT_TRUE(res.exited_with(0)) << res.err;
    if (FULLY_STATIC) {
        EXPECT_EQ(res.out.find("INTERP"), std::string::npos) << res.out;
        EXPECT_EQ(res.out.find("(NEEDED)"), std::string::npos) << res.out;
    }
    for (const char *lib : {"[libstdc++.so", "[libgcc_s.so", "[libc++.so", "[libc++abi.so"}) {
        EXPECT_EQ(res.out.find(lib), std::string::npos) << res.out;
    }
}

// The build's flags do what they promise: the probe, built with them, is
// ISO C++17 or it would not have compiled, and indexes an array out of range,
// which the C++ library's checks must stop.
TEST(Build, LibraryChecksAreOn)
{
    Launch l;
    l.program = given_or("HEAPCHAR_TEST_PROBE", PROBE_PATH);
    const Result res = run(l);
    EXPECT_TRUE(res.killed_by(SIGABRT)) << res;
    EXPECT_EQ(res.out, "") << res;
}

TEST(Memcheck, NoLeakNoErrorOnAnyPath)
{
    if (!cannot_memcheck().empty()) {
        GTEST_SKIP() << cannot_memcheck();
    }
    if (!tool_works({"valgrind", "-q"})) {
        GTEST_SKIP() << "valgrind is not installed or cannot run here";
    }
    const struct {
        const char *name;
        Output out;
        const char *err;
    } cases[] = {
        {"normal run", Output::pipe, ""},
        {"stdout on /dev/full", Output::dev_full, "No space left on device"},
        {"closed stdout", Output::closed, "Bad file descriptor"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Launch l = under({"valgrind", "-q", "--leak-check=full", "--show-leak-kinds=all",
                          "--errors-for-leak-kinds=all", "--error-exitcode=99"});
        l.out = c.out;
        const Result res = run(l);
        if (*c.err == '\0') {
            expect_normal(res);
        } else {
            expect_reported(res, write_error(c.err));
        }
    }
}

} // namespace
