// SPDX-License-Identifier: MIT

#include "build.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace suite
{

// Turns environment variables, or the values compiled in, into the settings the suite tests
// against. Each accessor works its value out on the first call and keeps it in a local static, so
// the references stay good and later changes to the environment go unseen. Lists are split at
// commas, the emulator command at blanks, with null text giving no words. A malformed list fails
// the test running at that first call, and later calls return the same result without failing
// again.
std::vector<std::string> words(const char *text)
{
    std::vector<std::string> w;
    std::istringstream in(text == nullptr ? "" : text);
    for (std::string word; in >> word;) {
        w.push_back(word);
    }
    return w;
}

std::string given_or(const char *variable, const std::string &built)
{
    // Given empty is given: a build that promises nothing says so.
    const char *given = std::getenv(variable);
    return given != nullptr ? given : built;
}

const std::string &binary()
{
    static const std::string path = given_or("HEAPCHAR_TEST_BINARY", HEAPCHAR_PATH);
    return path;
}

const std::string &probe()
{
    static const std::string path = given_or("HEAPCHAR_TEST_PROBE", PROBE_PATH);
    return path;
}

const std::string &unflushed()
{
    // Compares the path text, so another spelling of the build's own path also gives empty.
    static const std::string path = binary() == HEAPCHAR_PATH ? UNFLUSHED_PATH : "";
    return path;
}

const std::vector<std::string> &emulator()
{
    static const std::vector<std::string> command = words(std::getenv("HEAPCHAR_TEST_EMULATOR"));
    return command;
}

const Promise &promised()
{
    static const Promise promise = [] {
        Promise p;
        // Maps each name to the member it fills; a name is erased once used, so "link=a,link=b"
        // keeps a and reports the second link as no such field.
        std::map<std::string, std::string *> fields = {{"link", &p.link},
                                                       {"sanitizer", &p.sanitizer},
                                                       {"machine", &p.machine},
                                                       {"hardened", &p.hardened}};
        std::istringstream in(given_or("HEAPCHAR_TEST_PROMISE", BUILD_PROMISE));
        for (std::string field; std::getline(in, field, ',');) {
            const std::size_t eq = field.find('=');
            const auto f = fields.find(field.substr(0, eq));
            if (eq == std::string::npos || f == fields.end()) {
                ADD_FAILURE() << "HEAPCHAR_TEST_PROMISE: no such field: " << field;
                continue;
            }
            *f->second = field.substr(eq + 1);
            fields.erase(f);
        }
        // What is left was never given: an empty promise fails once for each of the four names.
        for (const auto &f : fields) {
            ADD_FAILURE() << "HEAPCHAR_TEST_PROMISE names no " << f.first;
        }
        return p;
    }();
    return promise;
}

const std::map<std::string, std::string> &must_build()
{
    static const std::map<std::string, std::string> properties = [] {
        std::map<std::string, std::string> p;
        std::istringstream in(given_or("HEAPCHAR_TEST_MUST_BUILD", BUILD_MUST_BUILD));
        for (std::string pair; std::getline(in, pair, ',');) {
            const std::size_t eq = pair.find('=');
            // Splits at the first '=', so "a=b=c" maps a to "b=c"; a repeated property fails and
            // keeps its first value.
            if (eq == std::string::npos ||
                !p.emplace(pair.substr(0, eq), pair.substr(eq + 1)).second) {
                ADD_FAILURE() << "HEAPCHAR_TEST_MUST_BUILD: not one PROPERTY=VALUE: " << pair;
            }
        }
        return p;
    }();
    return properties;
}

} // namespace suite
