// SPDX-License-Identifier: MIT
// The free store exhausted, however little memory there is, and every path free of leaks and memory
// errors.

#include "build.hpp"
#include "elf.hpp"
#include "expected.hpp"
#include "needs.hpp"
#include "run.hpp"
#include "tools.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace suite
{
namespace
{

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
    SKIP_IF(cannot("preload"));
    for (const Launch &l : starved()) {
        SCOPED_TRACE(l.env.back());
        expect_reported(run(l), memory_line);
    }
}

TEST(MemoryExhausted, MessageIsOneWrite)
{
    SKIP_IF(cannot("preload"));
    SKIP_IF(cannot("strace"));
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

// An allocation refused once the char is had (stdio's buffer, or any the
// program might make to build a line) leaves nothing on stdout but whole
// lines, and the status says both were written only when they were.
TEST(MemoryExhausted, RefusedAfterTheCharLeavesWholeLines)
{
    SKIP_IF(cannot("preload"));
    Launch l;
    l.env.push_back(preload_entry());
    l.env.emplace_back("HEAPCHAR_FAIL_MALLOC=after-char");
    const Result res = run(l);
    const std::size_t split = res.out.find('\n') + 1;
    EXPECT_TRUE(res.out.empty() || is_normal(res.out) || is_address_line(res.out.substr(0, split)))
        << res;
    EXPECT_TRUE(is_normal(res.out) || !res.exited_with(0)) << res;
    EXPECT_TRUE(res.exited_with(0) || res.exited_with(1)) << res;
}

// However little memory the process may have, once main is reached it ends
// in the report or in the two lines, never in an abort. Under the lowest
// limits the process may fail before main (in the kernel, the dynamic loader
// or the C library's start-up), which is not the program's to answer for.
TEST(MemoryExhausted, NoAbortUnderAnyDataLimit)
{
    if (tested().sanitized) {
        SKIP_IF(Skip{Why::build,
                     "the sanitizer's shadow memory cannot be mapped under a low RLIMIT_DATA"});
    }
    if (!emulator().empty()) {
        SKIP_IF(Skip{Why::build, "a data limit binds the emulator, which aborts on its own when "
                                 "short of memory, before the program is"});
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
        SKIP_IF(Skip{Why::build, "a static binary takes all its memory when the kernel loads it, "
                                 "so no limit lets it reach main short of memory"});
    }
    EXPECT_GT(reported, 0) << "no limit ran the program short of memory, so nothing was tested";
}

TEST(Memcheck, NoLeakNoErrorOnAnyPath)
{
    SKIP_IF(cannot("valgrind"));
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
} // namespace suite
