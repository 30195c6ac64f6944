// SPDX-License-Identifier: MIT
// A failed write to standard output, however it fails, is reported once, with its cause and status
// 1, and stops the output.

#include "build.hpp"
#include "expected.hpp"
#include "needs.hpp"
#include "run.hpp"
#include "scratch.hpp"
#include "tools.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <locale.h>
#include <map>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace suite
{
namespace
{

const struct Refusing {
    const char *name;
    const char *cause;
    Output out;
    bool sigpipe_blocked; // rather than ignored
} refusing_outputs[] = {
    {"closed stdout", "Bad file descriptor", Output::closed, false},
    {"stdout on /dev/full", "No space left on device", Output::dev_full, false},
    {"reader gone, SIGPIPE ignored", "Broken pipe", Output::broken_pipe, false},
    {"reader gone, SIGPIPE blocked", "Broken pipe", Output::broken_pipe, true},
    {"a full pipe that does not wait", "Resource temporarily unavailable", Output::full_pipe,
     false},
    {"a terminal that hung up", "Input/output error", Output::hung_up_terminal, false},
};

// A run whose stdout is one of those, with SIGPIPE ignored or blocked so
// that a reader gone is a failed write like the others.
Launch refusing(const Refusing &r)
{
    Launch l;
    l.out = r.out;
    (r.sigpipe_blocked ? l.blocked_signals : l.ignored_signals) = {SIGPIPE};
    return l;
}

// A failed write is reported once, with the cause, and the status says so.
TEST(WriteError, IsReportedOnceWithStatusOne)
{
    for (const auto &c : refusing_outputs) {
        SCOPED_TRACE(c.name);
        const Launch l = refusing(c);
        expect_reported(run(l), write_error(c.cause));
    }
}

// ... and so it is when the lines end with '\n', as a learner's copy ends
// them, and both wait in stdio's buffer until the flush before the close.
TEST(WriteError, ReportedWhenTheLinesWaitForTheFlush)
{
    if (unflushed().empty()) {
        SKIP_IF(Skip{Why::build,
                     "another binary is under test, and the copy is of this tree's main.cpp"});
    }
    for (const auto &c : refusing_outputs) {
        SCOPED_TRACE(c.name);
        Launch l = refusing(c);
        l.program = unflushed();
        expect_reported(run(l), write_error(c.cause));
    }
}

// ... in a single write to stderr, so that a pipe passes it whole.
TEST(WriteError, MessageIsOneWrite)
{
    SKIP_IF(cannot("strace"));
    for (const auto &c : refusing_outputs) {
        SCOPED_TRACE(c.name);
        const Launch l = refusing(c);
        Result traced;
        expect_one_write(traced_writes(l, 2, traced), traced, write_error(c.cause));
    }
}

// ... and once a write has failed, no other is tried: the first write to
// stdout is its last, even where the failure shows only in stdio's error flag.
TEST(WriteError, NoWriteIsTriedAfterAFailedOne)
{
    SKIP_IF(cannot("strace"));
    for (const auto &c : refusing_outputs) {
        SCOPED_TRACE(c.name);
        const Launch l = refusing(c);
        Result traced;
        const std::vector<std::string> writes = traced_writes(l, 1, traced);
        EXPECT_EQ(writes.size(), 1U) << "writes to stdout: " << testing::PrintToString(writes);
        EXPECT_TRUE(traced.exited_with(1)) << traced;
    }
}

// The program reads no locale, so the cause is the C library's English
// whatever the locale variables say. The locale must translate messages,
// or the case proves nothing.
TEST(WriteError, CauseIsEnglishUnderAnyLocale)
{
    const char *name = "de_DE.UTF-8";
    SKIP_IF(cannot(name));
    SKIP_IF(cannot("libc-l10n"));
    locale_t loc = newlocale(LC_ALL_MASK, name, nullptr);
    ASSERT_NE(loc, nullptr) << name << " is installed, but cannot be loaded";
    const std::string translated = strerror_l(ENOSPC, loc);
    freelocale(loc);
    ASSERT_NE(translated, "No space left on device")
        << "the C library's messages are installed, but not translated for " << name;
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
    enum class Xfsz { default_action, ignored, blocked };
    const struct {
        const char *name;
        rlim_t fsize;
        Xfsz sigxfsz;
        std::size_t kept; // bytes of stdout, or npos: the whole output
    } cases[] = {
        {"inside the address line", 10, Xfsz::ignored, 10},
        // The address line is 32 to 48 bytes long and the output 70 to 86.
        {"inside the value line", 60, Xfsz::ignored, 60},
        {"past the end", 1000, Xfsz::ignored, std::string::npos},
        {"inside the value line, SIGXFSZ blocked", 60, Xfsz::blocked, 60},
        {"inside the value line, SIGXFSZ at its default", 60, Xfsz::default_action, 60},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Launch l;
        l.out = Output::file;
        l.limits = {{RLIMIT_FSIZE, c.fsize}};
        if (c.sigxfsz == Xfsz::ignored) {
            l.ignored_signals = {SIGXFSZ};
        } else if (c.sigxfsz == Xfsz::blocked) {
            l.blocked_signals = {SIGXFSZ};
        }
        const Result res = run(l);
        if (c.kept == std::string::npos) {
            expect_normal(res);
            continue;
        }
        EXPECT_EQ(res.out.size(), c.kept) << res;
        EXPECT_TRUE(is_normal_prefix(res.out)) << res;
        if (c.sigxfsz == Xfsz::default_action) {
            EXPECT_EQ(res.err, "") << res;
            EXPECT_TRUE(res.killed_by(SIGXFSZ)) << res;
        } else {
            EXPECT_EQ(res.err, write_error("File too large")) << res;
            EXPECT_TRUE(res.exited_with(1)) << res;
        }
    }
}

// The message names heapchar, as the manual has it, whatever name the
// program was started by.
TEST(WriteError, MessageNamesHeapcharUnderAnyName)
{
    const std::string link = scratch_dir() + "/hc";
    ASSERT_EQ(symlink(binary().c_str(), link.c_str()), 0) << std::strerror(errno);
    const struct {
        const char *name;
        std::string program;
        std::string argv0;
    } cases[] = {
        {"a link named hc", link, ""},
        {"argv[0] x", "", "x"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // An emulator gives the program the path it runs as its argv[0].
        if (!emulator().empty() && c.program.empty()) {
            continue;
        }
        Launch l;
        l.out = Output::dev_full;
        l.program = c.program;
        l.argv0 = c.argv0;
        expect_reported(run(l), write_error("No space left on device"));
    }
    unlink(link.c_str());
}

// System calls on stdout made to fail by strace: once a write has failed,
// nothing more is written, and the message names that first failure's cause
// even when the close would fail too.
TEST(WriteError, InjectedFailureStopsOutput)
{
    SKIP_IF(cannot("strace"));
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
        // A file never refuses for want of room, so a retry would get through:
        // the program must stop at the first refusal all the same.
        {"file, first write refused for now", Output::file, Kept::none, "write:error=EAGAIN:when=1",
         "EAGAIN"},
        {"file, second write refused for now", Output::file, Kept::address,
         "write:error=EAGAIN:when=2", "EAGAIN"},
        // Causes longer than any the other rows give, each written whole.
        {"file, first write, a long cause", Output::file, Kept::none,
         "write:error=ESHUTDOWN:when=1", "ESHUTDOWN"},
        {"terminal, second write, a long cause", Output::terminal, Kept::address,
         "write:error=EILSEQ:when=2", "EILSEQ"},
    };
    const std::map<std::string, std::string> causes = {
        {"EIO", "Input/output error"},
        {"ENOSPC", "No space left on device"},
        {"EAGAIN", "Resource temporarily unavailable"},
        {"ESHUTDOWN", "Cannot send after transport endpoint shutdown"},
        {"EILSEQ", "Invalid or incomplete multibyte or wide character"}};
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
            EXPECT_TRUE(is_address_line(res.out)) << res;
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
        dir_ = scratch_dir() + "/fuse_XXXXXX";
        if (mkdtemp(dir_.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
            dir_.clear();
            return;
        }
        struct stat before = {};
        stat(dir_.c_str(), &before);
        log_ = temp_path("fuse_log");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, log_.c_str(), O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        std::vector<std::string> argv = {FLUSHFAIL_PATH, dir_};
        auto c_argv = c_strings(argv);
        if (posix_spawn(&pid_, c_argv[0], &fa, nullptr, c_argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&fa);
        // Mounted once the directory is another file system's root.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
            struct stat now = {};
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
        ADD_FAILURE() << "the FUSE file system did not mount: " << read_file(log_);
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
    [[nodiscard]] std::string file(const std::string &name) const
    {
        return dir_ + "/" + name;
    }

  private:
    std::string dir_;
    std::string log_;
    pid_t pid_ = -1;
    bool mounted_ = false;
};

// A write error that the file system reports only when the file is closed
// is still an error, and is the only one reported.
TEST(WriteError, ReportedWhenOnlyTheCloseFails)
{
    for (const char *need : {"fuse-device", "fusepy", "fusermount"}) {
        SKIP_IF(cannot(need));
    }
    const FlushFailingMount mount;
    ASSERT_TRUE(mount.mounted());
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

} // namespace
} // namespace suite
