// SPDX-License-Identifier: MIT

#include "expected.hpp"

#include "run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace suite
{

// Holds the exact text a run is compared with, and the predicates and checks that do the
// comparing. Complete and cut-off output share one parser for the address, so both follow the same
// digit rules. The expect functions record non-fatal failures, so one bad run reports all its
// mismatches.
const std::string address_label = "The ADDRESS stored in ptr is ";
const std::string value_line = "The VALUE stored at that address is X\n";
const std::string memory_line = "heapchar: memory exhausted\n";

std::string write_error(const std::string &cause)
{
    return "heapchar: write error: " + cause + "\n";
}

namespace
{

// Four bits a digit, so 16 digits cover a 64-bit address.
constexpr std::size_t max_digits = 16;

bool is_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Whether text is the start of the address after its label ("0x", then the
// digits), cut anywhere, and whether it is the whole of one.
bool is_address_start(const std::string &text, bool &whole)
{
    const std::string prefix = "0x";
    const std::size_t n = std::min(text.size(), prefix.size());
    if (text.compare(0, n, prefix, 0, n) != 0) {
        return false;
    }
    const std::string digits = text.substr(n);
    // "0x" alone is a valid start but not whole; "0x7f" is both. The digits are judged only by the
    // return value, so a caller wanting a full address must test both.
    whole = n == prefix.size() && !digits.empty();
    return digits.size() <= max_digits && (digits.empty() || digits[0] != '0') &&
           std::all_of(digits.begin(), digits.end(), is_hex_digit);
}

} // namespace

bool is_address_line(const std::string &text)
{
    bool whole = false;
    // The size check comes first: it keeps back() off an empty string and the length below from
    // wrapping. The label and a newline alone leave an empty address, which is not whole.
    return text.size() > address_label.size() && text.back() == '\n' &&
           text.compare(0, address_label.size(), address_label) == 0 &&
           is_address_start(
               text.substr(address_label.size(), text.size() - address_label.size() - 1), whole) &&
           whole;
}

bool is_normal(const std::string &out)
{
    // With no newline, npos + 1 wraps to 0, which the next line rejects.
    const std::size_t split = out.find('\n') + 1;
    return split != 0 && is_address_line(out.substr(0, split)) && out.substr(split) == value_line;
}

bool is_normal_prefix(const std::string &out)
{
    const std::size_t eol = out.find('\n');
    if (eol == std::string::npos) {
        // Compares only as much of the label as is there, so empty output passes too.
        const std::size_t n = std::min(out.size(), address_label.size());
        bool whole = false;
        return out.compare(0, n, address_label, 0, n) == 0 &&
               is_address_start(out.substr(n), whole);
    }
    // The rest must match value_line for its whole length; anything beyond that line makes the
    // comparison unequal.
    return is_address_line(out.substr(0, eol + 1)) &&
           value_line.compare(0, out.size() - eol - 1, out, eol + 1) == 0;
}

void expect_normal(const Result &r)
{
    EXPECT_TRUE(is_normal(r.out)) << r;
    EXPECT_EQ(r.err, "") << r;
    EXPECT_TRUE(r.exited_with(0)) << r;
}

void expect_reported(const Result &r, const std::string &line)
{
    EXPECT_EQ(r.out, "") << r;
    EXPECT_EQ(r.err, line) << r;
    EXPECT_TRUE(r.exited_with(1)) << r;
}

void expect_one_write(const std::vector<std::string> &writes, const Result &r,
                      const std::string &line)
{
    EXPECT_EQ(r.err, line) << r;
    // The text alone cannot show this: a line sent in two pieces joins up the same in r.err.
    EXPECT_EQ(writes.size(), 1U) << "writes to stderr: " << testing::PrintToString(writes);
}

} // namespace suite
