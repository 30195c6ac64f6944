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
//   HEAPCHAR_TEST_MUST_BUILD  what the preset that configured the build says it
//                           must build (see must_build)

#ifndef HEAPCHAR_TESTS_BUILD_HPP
#define HEAPCHAR_TESTS_BUILD_HPP

#include <map>
#include <string>
#include <vector>

namespace suite
{

std::vector<std::string> words(const char *text);
// The path an environment variable gives, or the build's own.
std::string given_or(const char *variable, const std::string &built);
const std::string &binary();
const std::string &probe();
// main.cpp with its lines ended by '\n', built as heapchar is; empty where
// HEAPCHAR_TEST_BINARY names another binary than the build's, which it is
// no copy of.
const std::string &unflushed();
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

// What the preset that configured the build says the binary must be, as
// PROPERTY=VALUE pairs (HEAPCHAR_MUST_BUILD, empty where nothing says):
//   sanitizers   address+undefined, or none
//   cxx-library  libstdc++ or libc++
//   cxx-runtime  static (linked in) or shared
//   link         dynamic or static-pie
//   bind-now     yes or no: every symbol bound at start-up
//   fortified    yes or no: the C library's checked functions called
const std::map<std::string, std::string> &must_build();

} // namespace suite

#endif
