// SPDX-License-Identifier: MIT
// The tools the cases run heapchar under or beside: readelf, strace and the
// test allocator preloaded.

#ifndef HEAPCHAR_TESTS_TOOLS_HPP
#define HEAPCHAR_TESTS_TOOLS_HPP

#include "run.hpp"

#include <string>
#include <vector>

namespace suite
{

// readelf's report on the binary under test.
Result readelf(const std::vector<std::string> &options);

// The strace options that fail a system call on heapchar's stdout alone.
std::vector<std::string> inject_on_stdout(const std::vector<std::string> &injections);
// Runs l under strace, which logs the writes; returns the writes on fd (their
// data as strace escapes it) and the result.
std::vector<std::string> traced_writes(Launch l, int fd, Result &res,
                                       const std::vector<std::string> &strace_options = {});

// The LD_PRELOAD setting of the test allocator (failmalloc.cpp).
std::string preload_entry();

} // namespace suite

#endif
