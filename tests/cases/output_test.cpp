// SPDX-License-Identifier: MIT
// What heapchar writes, and that nothing it is given or where its output goes changes it.

#include "expected.hpp"
#include "needs.hpp"
#include "run.hpp"
#include "scratch.hpp"
#include "tools.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstddef>
#include <locale>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace suite
{
namespace
{

TEST(Output, NormalRunIsTwoExactLines)
{
    const Result r = run({});
    expect_normal(r);
    const std::size_t digits = r.out.find('\n') - (address_label.size() + 2);
    EXPECT_EQ(r.out.size(), 70 + digits);
}

// Nothing the program is given, and nowhere its output goes, changes what it writes.
TEST(Output, UnchangedByInputsAndDestination)
{
    // A program that looks at one argument alone is caught by the rows that
    // give it alone; many at once catch one that looks at them all.
    std::vector<std::pair<std::string, Launch>> with_args;
    for (const std::vector<std::string> &a : std::vector<std::vector<std::string>>{
             {"--version"}, {"--help"}, {"-h"}, {"-"}, {"--help", "-x", "more", ""}}) {
        Launch l;
        l.args = a;
        std::string name = "arguments:";
        for (const std::string &word : a) {
            name += " '" + word + "'";
        }
        with_args.emplace_back(name, l);
    }
    Launch empty_env;
    empty_env.env.clear();
    Launch data_in;
    data_in.in = Input::data;
    data_in.input = "X\n12345\n";
    Launch closed_in;
    closed_in.in = Input::closed;
    Launch terminal_in;
    terminal_in.in = Input::terminal;
    Launch to_file;
    to_file.out = Output::file;
    Launch to_terminal;
    to_terminal.out = Output::terminal;
    const struct {
        const char *name;
        const Launch &launch;
    } cases[] = {
        {"empty environment", empty_env}, {"data on stdin", data_in},
        {"closed stdin", closed_in},      {"a terminal on stdin, nothing typed", terminal_in},
        {"stdout to a file", to_file},    {"a terminal", to_terminal},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        expect_normal(run(c.launch));
    }
    for (const auto &[name, launch] : with_args) {
        SCOPED_TRACE(name);
        expect_normal(run(launch));
    }
}

// A locale that groups digits (12,345 or 12.345) must not reach the address.
// The case's variable is the only locale setting the run has, and a locale
// this machine does not have is a skip, never a pass.
TEST(Output, UnchangedByGroupingLocales)
{
    const char *locales[] = {"en_US.UTF-8", "de_DE.UTF-8"};
    for (const char *name : locales) {
        SKIP_IF(cannot(name));
        std::string grouping;
        try {
            grouping = std::use_facet<std::numpunct<char>>(std::locale(name)).grouping();
        } catch (const std::runtime_error &e) {
            FAIL() << name << " is installed, but cannot be loaded: " << e.what();
        }
        ASSERT_FALSE(grouping.empty()) << name << " does not group digits, so it tests nothing";
    }
    for (const char *name : locales) {
        for (const char *var : {"LC_ALL", "LANG", "LC_NUMERIC"}) {
            const std::string setting = std::string(var) + "=" + name;
            SCOPED_TRACE(setting);
            Launch l;
            l.env = env_without_locale();
            l.env.push_back(setting);
            expect_normal(run(l));
        }
    }
}

// The address printed is the one the allocation returned, seen from inside
// the allocator rather than read back from the program's own output.
TEST(Output, AddressIsTheCells)
{
    SKIP_IF(cannot("preload"));
    const std::string record = temp_path("record");
    Launch l;
    l.env.push_back(preload_entry());
    l.env.push_back("HEAPCHAR_RECORD_MALLOC=" + record);
    const Result r = run(l);
    const std::string allocated = read_file(record);
    expect_normal(r);
    EXPECT_EQ(allocated.find('\n'), allocated.size() - 1)
        << "not exactly one 1-byte allocation: " << allocated;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), address_label + allocated);
}

// Each line reaches fd 1 in one write of its own, the newline included, so a
// reader sees the address line before the value line is begun.
TEST(Output, EachLineIsOneWrite)
{
    SKIP_IF(cannot("strace"));
    const struct {
        const char *name;
        Output out;
    } cases[] = {
        {"a pipe", Output::pipe}, {"a file", Output::file}, {"a terminal", Output::terminal}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Launch l;
        l.out = c.out;
        Result res;
        const std::vector<std::string> writes = traced_writes(l, 1, res);
        expect_normal(res);
        const std::size_t split = res.out.find('\n') + 1;
        auto escaped = [](std::string s) { return s.replace(s.size() - 1, 1, "\\n"); };
        EXPECT_EQ(writes, (std::vector<std::string>{escaped(res.out.substr(0, split)),
                                                    escaped(res.out.substr(split))}));
    }
}

} // namespace
} // namespace suite
