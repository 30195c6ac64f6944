// SPDX-License-Identifier: MIT
// What the binary is, and what the build's flags do: each checked by its
// effect on the binary itself, against what the build promises of it.

#include "build.hpp"
#include "elf.hpp"
#include "needs.hpp"
#include "run.hpp"
#include "tools.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <map>
#include <signal.h>
#include <sstream>
#include <string>
#include <vector>

namespace suite
{
namespace
{

// What the README's plain build ships, whatever the build's defaults say:
// the C++ runtime linked in, glibc shared.
const char *const plain_build_link = "cxx-static";

bool needs(const Elf &elf, const std::string &prefix)
{
    return std::any_of(elf.needed.begin(), elf.needed.end(),
                       [&](const std::string &lib) { return lib.rfind(prefix, 0) == 0; });
}

template <typename Predicate> bool has_symbol(const Elf &elf, Predicate is_it)
{
    return std::any_of(elf.symbols.begin(), elf.symbols.end(), is_it);
}

// Whether the binary calls a checked function of the C library's (one that
// _FORTIFY_SOURCE puts in the place of another): __snprintf_chk, say.
bool calls_checked_functions(const Elf &elf)
{
    const std::string chk = "_chk";
    return has_symbol(elf, [&](const std::string &s) {
        return s.rfind("__", 0) == 0 && s.rfind("__stack_", 0) != 0 && s.size() > chk.size() + 2 &&
               s.compare(s.size() - chk.size(), chk.size(), chk) == 0;
    });
}

// The words of a report's (readelf's) first line that holds the given words
// one after another, from the first of them on; or none.
std::vector<std::string> line_of(const std::string &report, const std::vector<std::string> &seek)
{
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        std::vector<std::string> words;
        for (std::string w; in >> w;) {
            words.push_back(w);
        }
        const auto at = std::search(words.begin(), words.end(), seek.begin(), seek.end());
        if (at != words.end()) {
            return {at, words.end()};
        }
    }
    return {};
}

// The binary's properties a preset can say it must build (see must_build),
// each found by its effect on the binary.
std::map<std::string, std::string> properties(const Elf &elf)
{
    std::string sanitizers = "none";
    if (elf.sanitized || elf.ubsan) {
        sanitizers = elf.sanitized ? "address" : "";
        sanitizers += elf.sanitized && elf.ubsan ? "+" : "";
        sanitizers += elf.ubsan ? "undefined" : "";
    }
    std::string library = "none found";
    if (elf.libcxx != elf.libstdcxx) {
        library = elf.libcxx ? "libc++" : "libstdc++";
    } else if (elf.libcxx) {
        library = "both";
    }
    std::string fortified = "unknown: the binary names none of its calls";
    if (elf.has_symbols) {
        fortified = calls_checked_functions(elf) ? "yes" : "no";
    }
    const bool shared_runtime = needs(elf, "libstdc++.so") || needs(elf, "libc++.so");
    return {
        {"sanitizers", sanitizers},
        {"cxx-library", library},
        {"cxx-runtime", shared_runtime ? "shared" : "static"},
        {"link", elf.dynamic ? "dynamic" : "static-pie"},
        {"bind-now", elf.bind_now ? "yes" : "no"},
        {"fortified", fortified},
    };
}

// What the suite reads from the binary is what the build promised: the
// machine, a sanitizer or none, and whether the dynamic loader runs it.
// Which cases run, and which skip for the build's sake, follows from it.
// Then what the preset that configured it says it must build, so that a
// preset that stops building what its name says fails here.
TEST(Build, BinaryIsWhatTheBuildPromises)
{
    // Named in the log, so that a run against another binary (the installed
    // one, a release's) shows which it tested.
    std::cout << "heapchar_test: the binary under test is " << binary() << '\n';
    const Elf &elf = tested();
    const Promise &p = promised();
    EXPECT_EQ(elf.machine, p.machine) << binary();
    EXPECT_EQ(elf.sanitized, p.sanitizer == "asan") << binary() << ": sanitizer " << p.sanitizer;
    EXPECT_EQ(elf.dynamic, p.link != "static-pie") << binary() << ": linked " << p.link;
    if (elf.foreign) {
        EXPECT_FALSE(emulator().empty()) << binary() << " is for " << elf.machine
                                         << ", and HEAPCHAR_TEST_EMULATOR names no emulator";
    }

    // And what the preset says it must build, each by its effect on the binary.
    const std::map<std::string, std::string> found = properties(elf);
    for (const auto &[property, value] : must_build()) {
        const auto f = found.find(property);
        if (f == found.end()) {
            ADD_FAILURE() << "HEAPCHAR_TEST_MUST_BUILD: no such property: " << property;
            continue;
        }
        EXPECT_EQ(f->second, value) << binary() << ": " << property;
    }
}

// The binary keeps the standard hardening: position-independent, a stack that
// cannot run code, a segment made read-only once relocated and, in a static
// build, where nothing is looked up at start-up, all relocated data so.
TEST(Binary, IsHardened)
{
    SKIP_IF(cannot("readelf"));
    const Result res = readelf({"-h", "-l", "-d", "-W"});
    ASSERT_TRUE(res.exited_with(0)) << res.err;
    EXPECT_FALSE(line_of(res.out, {"Type:", "DYN", "(Position-Independent"}).empty()) << res.out;
    EXPECT_FALSE(line_of(res.out, {"GNU_RELRO"}).empty()) << res.out;
    // GNU_STACK, its offset, addresses and sizes, then its flags.
    const std::vector<std::string> stack = line_of(res.out, {"GNU_STACK"});
    ASSERT_GT(stack.size(), 6U) << "no GNU_STACK segment, so the stack is executable: " << res.out;
    EXPECT_EQ(stack[6], "RW") << res.out;
    if (promised().link == "static-pie") {
        EXPECT_FALSE(line_of(res.out, {"(FLAGS)", "BIND_NOW"}).empty()) << res.out;
    }
}

// The stack protector and the C library's checked functions are in the
// code: the binary calls __stack_chk_fail and, where the compiler fortifies
// the program's snprintf, a __*_chk function; a build without them does not.
TEST(Binary, CallsTheStackAndBufferChecks)
{
    const Elf &elf = tested();
    const std::string &hardened = promised().hardened;
    if (hardened == "no") {
        SKIP_IF(Skip{Why::build, "this build type leaves the hardening flags to the user's"});
    }
    if (!elf.has_symbols) {
        SKIP_IF(Skip{Why::build, "a stripped static binary names none of its functions"});
    }
    EXPECT_TRUE(has_symbol(elf, [](const std::string &s) { return s == "__stack_chk_fail"; }))
        << binary();
    if (hardened == "full") {
        EXPECT_TRUE(calls_checked_functions(elf)) << binary();
    }
}

// What the build links in is not asked of the system at run time: a build
// that chose nothing is held to what the README's plain build ships.
TEST(Binary, NeedsNoLibraryItLinksIn)
{
    const std::string link =
        promised().link == "plain" ? std::string(plain_build_link) : promised().link;
    if (link == "cxx-shared") {
        SKIP_IF(Skip{Why::build, "this build was asked for the shared C++ runtime"});
    }
    const Elf &elf = tested();
    if (link == "static-pie") {
        EXPECT_FALSE(elf.dynamic) << binary() << " has a program interpreter";
        EXPECT_TRUE(elf.needed.empty()) << binary() << " needs " << elf.needed.front();
    }
    for (const char *lib : {"libstdc++.so", "libgcc_s.so", "libc++.so", "libc++abi.so"}) {
        EXPECT_FALSE(needs(elf, lib)) << binary() << " needs " << lib << ", linked " << link;
    }
}

// The build's flags do what they promise: the probe, built with them, is
// ISO C++17 or it would not have compiled, and indexes an array out of range,
// which the C++ library's checks must stop before a value is printed. A
// failed check aborts (libstdc++, libc++ before 18) or traps (libc++'s
// hardening modes, by SIGILL on x86-64 and SIGTRAP on arm64).
TEST(Build, LibraryChecksAreOn)
{
    Launch l;
    l.program = probe();
    const Result res = run(l);
    EXPECT_TRUE(res.killed_by(SIGABRT) || res.killed_by(SIGILL) || res.killed_by(SIGTRAP)) << res;
    EXPECT_EQ(res.out, "") << res;
}

// Stack-clash protection is on: the probe, run with "large-frame", calls a
// function whose frame is larger than the stack it runs on and the guard
// below it together. Probed a page at a time on its way down, the frame
// dies at the guard (by SIGSEGV, or at AddressSanitizer's report of it);
// unprobed, it steps over the guard into the memory beyond, and the probe
// says so.
TEST(Build, LargeFrameStopsAtTheGuard)
{
    Launch l;
    l.program = probe();
    l.args = {"large-frame"};
    const Result res = run(l);
    const bool reported =
        promised().sanitizer == "asan" && res.exited_with(1) &&
        res.err.find("ERROR: AddressSanitizer: stack-overflow") != std::string::npos;
    EXPECT_TRUE(res.killed_by(SIGSEGV) || reported) << res;
    EXPECT_EQ(res.out, "") << res;
}

} // namespace
} // namespace suite
