// SPDX-License-Identifier: MIT
// What a case needs, and why it cannot run here. Each need is a row of
// tests/needs: its Debian package, the binaries it cannot be used with, and
// a probe that succeeds where it works.
//
//   HEAPCHAR_TEST_STRICT=1  a case that would skip for want of something this
//                           machine could install fails instead

#ifndef HEAPCHAR_TESTS_NEEDS_HPP
#define HEAPCHAR_TESTS_NEEDS_HPP

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace suite
{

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

// Why need NAME cannot be met for the binary under test, if it cannot. A
// name tests/needs does not list fails the case.
Cannot cannot(const std::string &name);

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

} // namespace suite

#endif
