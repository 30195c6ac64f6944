// SPDX-License-Identifier: MIT
// What the suite tests: the binary, the probe of its build's flags, the
// emulator they run under, and what the build promises of the binary.
//
// The environment it reads (a build tree's suite-env-CONFIG file holds the
// values for its own binary):
//   HEAPCHAR_TEST_BINARY    another heapchar binary to test (one taken out of a
//                           release artifact, say); HEAPCHAR_TEST_PROBE another
//                           build's probe of its flags
//   HEAPCHAR_TEST_EMULATOR  a command to run both under (e.g. qemu-aarch64),
//                           its words split at blanks
//   HEAPCHAR_TEST_PROMISE   what the build promises of its binary (see Promise)

#ifndef HEAPCHAR_TESTS_BUILD_HPP
#define HEAPCHAR_TESTS_BUILD_HPP

#include <string>
#include <vector>

namespace suite
{

std::vector<std::string> words(const char *text);
// The path an environment variable gives, or the build's own.
std::string given_or(const char *variable, const std::string &built);
const std::string &binary();
const std::string &probe();
const std::vector<std::string> &emulator();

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

} // namespace suite

#endif
