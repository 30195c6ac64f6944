// Drives the built heapchar binary from outside, as a user's shell would,
// with exact control of what it is given and where its output goes.

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <regex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace
{

const std::regex normal_output("The ADDRESS stored in ptr is 0x[1-9a-f][0-9a-f]{0,15}\n"
                               "The VALUE stored at that address is X\n");

enum class Input { dev_null, data, closed };
enum class Output { pipe, file, closed, dev_full, broken_pipe };

struct Launch {
    std::vector<std::string> wrapper; // a command to run heapchar under, e.g. strace
    std::vector<std::string> args;
    std::vector<std::string> env = inherited_env();
    Input in = Input::dev_null;
    Output out = Output::pipe;
    bool ignore_sigpipe = false;

    static std::vector<std::string> inherited_env()
    {
        std::vector<std::string> env;
        for (char **e = environ; *e != nullptr; ++e)
            env.emplace_back(*e);
        return env;
    }
};

struct Result {
    std::string out;
    std::string err;
    int status = -1; // as from waitpid

    bool exited_with(int code) const
    {
        return WIFEXITED(status) && WEXITSTATUS(status) == code;
    }
    bool killed_by(int sig) const
    {
        return WIFSIGNALED(status) && WTERMSIG(status) == sig;
    }
};

std::string read_all(int fd)
{
    std::string data;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            data.append(buf, static_cast<std::size_t>(n));
    return data;
}

std::vector<char *> c_strings(std::vector<std::string> &v)
{
    std::vector<char *> p;
    for (auto &s : v)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// Starts heapchar (under the wrapper, if any), waits for it, and returns what
// it wrote and how it ended. A failure to set the run up fails the test.
// Input is written to the pipe before the start, so it must fit the pipe.
Result run(Launch r, const std::string &input = "")
{
    Result res;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);

    int in_pipe[2] = {-1, -1};
    switch (r.in) {
    case Input::dev_null:
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        break;
    case Input::data:
        if (pipe2(in_pipe, O_CLOEXEC) != 0 ||
            write(in_pipe[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
            ADD_FAILURE() << "stdin pipe: " << std::strerror(errno);
        close(in_pipe[1]);
        posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
        break;
    case Input::closed:
        posix_spawn_file_actions_addclose(&fa, 0);
        break;
    }

    int out_pipe[2] = {-1, -1};
    std::string out_file;
    switch (r.out) {
    case Output::pipe:
    case Output::broken_pipe:
        if (pipe2(out_pipe, O_CLOEXEC) != 0)
            ADD_FAILURE() << "stdout pipe: " << std::strerror(errno);
        if (r.out == Output::broken_pipe) {
            close(out_pipe[0]);
            out_pipe[0] = -1;
        }
        posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
        break;
    case Output::file:
        out_file = ::testing::TempDir() + "heapchar_out_XXXXXX";
        close(mkstemp(out_file.data()));
        posix_spawn_file_actions_addopen(&fa, 1, out_file.c_str(), O_WRONLY | O_TRUNC, 0);
        break;
    case Output::closed:
        posix_spawn_file_actions_addclose(&fa, 1);
        break;
    case Output::dev_full:
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/full", O_WRONLY, 0);
        break;
    }

    int err_pipe[2] = {-1, -1};
    if (pipe2(err_pipe, O_CLOEXEC) != 0)
        ADD_FAILURE() << "stderr pipe: " << std::strerror(errno);
    posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);

    // An ignored SIGPIPE is inherited across exec; a default one is set so.
    // The test itself never wants to die of SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    if (!r.ignore_sigpipe)
        sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argv = r.wrapper;
    argv.emplace_back(HEAPCHAR_PATH);
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    auto c_argv = c_strings(argv);
    auto c_env = c_strings(r.env);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, c_argv[0], &fa, &attr, c_argv.data(), c_env.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    for (int fd : {in_pipe[0], out_pipe[1], err_pipe[1]})
        if (fd >= 0)
            close(fd);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(rc);
    } else {
        if (out_pipe[0] >= 0)
            res.out = read_all(out_pipe[0]);
        res.err = read_all(err_pipe[0]);
        while (waitpid(pid, &res.status, 0) < 0 && errno == EINTR) {
        }
    }
    for (int fd : {out_pipe[0], err_pipe[0]})
        if (fd >= 0)
            close(fd);
    if (!out_file.empty()) {
        int fd = open(out_file.c_str(), O_RDONLY);
        res.out = read_all(fd);
        close(fd);
        unlink(out_file.c_str());
    }
    return res;
}

// A tool the suite runs heapchar under works here if it can run true.
bool tool_works(const std::vector<std::string> &cmd)
{
    std::vector<std::string> argv = cmd;
    argv.emplace_back("true");
    auto c_argv = c_strings(argv);
    pid_t pid;
    int status;
    if (posix_spawnp(&pid, c_argv[0], nullptr, nullptr, c_argv.data(), environ) != 0)
        return false;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void expect_normal(const Result &r)
{
    EXPECT_TRUE(std::regex_match(r.out, normal_output))
        << "stdout: " << testing::PrintToString(r.out);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.exited_with(0)) << "wait status " << r.status;
}

TEST(Output, NormalRunIsTwoExactLines)
{
    Result r = run({});
    expect_normal(r);
    std::size_t digits = r.out.find('\n') - std::strlen("The ADDRESS stored in ptr is 0x");
    EXPECT_EQ(r.out.size(), 70 + digits);
}

Launch with_env(std::vector<std::string> extra)
{
    Launch l;
    l.env.insert(l.env.end(), extra.begin(), extra.end());
    return l;
}

// Nothing the program is given, and nowhere its output goes, changes what it writes.
TEST(Output, UnchangedByInputsAndDestination)
{
    const auto env = Launch::inherited_env();
    const struct {
        const char *name;
        Launch launch;
        std::string input;
    } cases[] = {
        {"arguments", {{}, {"--help", "-x", "more", ""}}, ""},
        {"empty environment", {{}, {}, {}}, ""},
        {"LC_ALL grouping locale", with_env({"LC_ALL=en_US.UTF-8"}), ""},
        {"LANG grouping locale", with_env({"LANG=de_DE.UTF-8"}), ""},
        {"LC_NUMERIC grouping locale", with_env({"LC_NUMERIC=en_US.UTF-8"}), ""},
        {"data on stdin", {{}, {}, env, Input::data}, "X\n12345\n"},
        {"closed stdin", {{}, {}, env, Input::closed}, ""},
        {"stdout to a file", {{}, {}, env, Input::dev_null, Output::file}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        expect_normal(run(c.launch, c.input));
    }
}

// Each line reaches fd 1 in one write of its own, the newline included, so a
// reader sees the address line before the value line is begun.
TEST(Output, EachLineIsOneWrite)
{
    if (!tool_works({"strace", "-o", "/dev/null"}))
        GTEST_SKIP() << "strace is not installed or cannot trace here";
    for (Output out : {Output::pipe, Output::file}) {
        SCOPED_TRACE(out == Output::pipe ? "stdout to a pipe" : "stdout to a file");
        std::string trace = ::testing::TempDir() + "heapchar_trace_XXXXXX";
        close(mkstemp(trace.data()));
        Launch l;
        l.wrapper = {"strace", "-qq", "-s", "256", "-e", "trace=write,writev,pwrite64,pwritev",
                     "-o",     trace};
        l.out = out;
        Result res = run(l);
        int fd = open(trace.c_str(), O_RDONLY);
        std::string log = read_all(fd);
        close(fd);
        unlink(trace.c_str());
        ASSERT_TRUE(std::regex_match(res.out, normal_output)) << res.out;

        std::vector<std::string> writes;
        const std::regex fd1_write(R"re(^\w+\(1, "(.*)", \d+\) += \d+$)re");
        std::smatch m;
        std::size_t pos = 0;
        while (pos < log.size()) {
            std::size_t eol = log.find('\n', pos);
            std::string line = log.substr(pos, eol - pos);
            pos = eol == std::string::npos ? log.size() : eol + 1;
            if (std::regex_match(line, m, fd1_write))
                writes.push_back(m[1]);
        }
        std::size_t split = res.out.find('\n') + 1;
        auto escaped = [](std::string s) { return s.replace(s.size() - 1, 1, "\\n"); };
        EXPECT_EQ(writes, (std::vector<std::string>{escaped(res.out.substr(0, split)),
                                                    escaped(res.out.substr(split))}))
            << log;
    }
}

// A failed write is reported once, with the cause, and the status says so.
TEST(WriteError, IsReportedWithStatusOne)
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
        l.ignore_sigpipe = true;
        Result res = run(l);
        EXPECT_EQ(res.out, "");
        EXPECT_EQ(res.err, std::string("heapchar: write error: ") + c.cause + "\n");
        EXPECT_TRUE(res.exited_with(1)) << "wait status " << res.status;
    }
}

TEST(WriteError, ReaderGoneWithDefaultSigpipeKillsSilently)
{
    Launch l;
    l.out = Output::broken_pipe;
    Result res = run(l);
    EXPECT_TRUE(res.killed_by(SIGPIPE)) << "wait status " << res.status;
    EXPECT_EQ(res.err, "");
}

TEST(MemoryExhausted, IsReportedWithStatusOneAndNoOutput)
{
    if (*SKIP_PRELOAD)
        GTEST_SKIP() << SKIP_PRELOAD;
    Launch l;
    l.env.emplace_back("LD_PRELOAD=" FAILMALLOC_PATH);
    Result res = run(l);
    EXPECT_EQ(res.out, "");
    EXPECT_EQ(res.err, "heapchar: memory exhausted\n");
    EXPECT_TRUE(res.exited_with(1)) << "wait status " << res.status;
}

// The binary keeps the standard hardening: position-independent, and with a
// segment made read-only once relocated.
TEST(Binary, IsPieWithRelro)
{
    Launch l;
    l.wrapper = {"readelf", "-h", "-l", "-W"};
    Result res = run(l);
    ASSERT_TRUE(res.exited_with(0)) << res.err;
    EXPECT_TRUE(std::regex_search(res.out, std::regex(R"(Type:\s+DYN \(Position-Independent)")))
        << res.out;
    EXPECT_TRUE(std::regex_search(res.out, std::regex(R"(\n\s+GNU_RELRO\s)"))) << res.out;
}

// What the build links in is not asked of the system at run time.
TEST(Binary, NeedsNoLibraryItLinksIn)
{
    if (!FULLY_STATIC && !STATIC_CXX_RUNTIME)
        GTEST_SKIP() << "this build uses the shared C++ runtime";
    Launch l;
    l.wrapper = {"readelf", "-l", "-d", "-W"};
    Result res = run(l);
    ASSERT_TRUE(res.exited_with(0)) << res.err;
    if (FULLY_STATIC) {
        EXPECT_EQ(res.out.find("INTERP"), std::string::npos) << res.out;
        EXPECT_EQ(res.out.find("(NEEDED)"), std::string::npos) << res.out;
    }
    EXPECT_EQ(res.out.find("[libstdc++.so"), std::string::npos) << res.out;
    EXPECT_EQ(res.out.find("[libgcc_s.so"), std::string::npos) << res.out;
}

TEST(Memcheck, NoLeakNoError)
{
    if (*SKIP_MEMCHECK)
        GTEST_SKIP() << SKIP_MEMCHECK;
    if (!tool_works({"valgrind", "-q"}))
        GTEST_SKIP() << "valgrind is not installed or cannot run here";
    Launch l;
    l.wrapper = {"valgrind",
                 "-q",
                 "--leak-check=full",
                 "--show-leak-kinds=all",
                 "--errors-for-leak-kinds=all",
                 "--error-exitcode=99"};
    Result res = run(l);
    EXPECT_TRUE(std::regex_match(res.out, normal_output)) << res.out;
    EXPECT_EQ(res.err, "");
    EXPECT_TRUE(res.exited_with(0)) << "wait status " << res.status << "\n" << res.err;
}

} // namespace
