// SPDX-License-Identifier: MIT
// What heapchar prints and reports, and the checks of a run against it.

#ifndef HEAPCHAR_TESTS_EXPECTED_HPP
#define HEAPCHAR_TESTS_EXPECTED_HPP

#include "run.hpp"

#include <string>
#include <vector>

namespace suite
{

extern const std::string address_label;
extern const std::string value_line;
extern const std::string memory_line;
std::string write_error(const std::string &cause);

// The address line: the label, 0x and 1 to 16 lowercase hexadecimal digits
// without a leading zero, and a newline.
bool is_address_line(const std::string &text);
// The two lines, and nothing else.
bool is_normal(const std::string &out);
// The start of the two lines, cut anywhere.
bool is_normal_prefix(const std::string &out);

void expect_normal(const Result &r);
// A failure before any output: nothing on stdout, the line on stderr, status 1.
void expect_reported(const Result &r, const std::string &line);
// The line reached stderr, and in a single write.
void expect_one_write(const std::vector<std::string> &writes, const Result &r,
                      const std::string &line);

} // namespace suite

#endif
