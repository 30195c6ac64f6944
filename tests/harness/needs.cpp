// SPDX-License-Identifier: MIT

#include "needs.hpp"

#include "elf.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace suite
{
namespace
{

// Decides whether a named need can be met, and words the reason when it cannot. A name is looked
// up in the table of rows, the binary under test is held against the kinds the row excludes, and
// only then is the probe run, so no process is started for a need the binary rules out. An empty
// result means the case can run. Both the table and the answers are kept for the life of the
// process, so a probe runs at most once for each name.
struct Need {
    std::string package; // "-": nothing to install provides it
    std::vector<std::string> not_on;
    std::string probe; // "-": nothing to run
};

// Empty parts in the middle are kept but one at the end is dropped: "a,,b" gives three parts, "a,"
// gives one.
std::vector<std::string> split(const std::string &text, char at)
{
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, at);) {
        parts.push_back(part);
    }
    return parts;
}

// The rows of tests/needs as tests/needs.awk, the checks' reader too, gives
// them: NAME, PACKAGE, FOR, MACHINE, NOT-ON and PROBE, separated by 0x1f.
const std::map<std::string, Need> &table()
{
    static const std::map<std::string, Need> needs = [] {
        std::map<std::string, Need> rows;
        std::ifstream in(NEEDS_ROWS_PATH);
        if (!in) {
            ADD_FAILURE() << "cannot read " << NEEDS_ROWS_PATH;
        }
        for (std::string line; std::getline(in, line);) {
            const std::vector<std::string> fields = split(line, '\037');
            // The count is tested before fields[5] is touched. A row with an empty last field
            // splits into five parts and is refused here.
            if (fields.size() != 6 || fields[5].empty()) {
                ADD_FAILURE() << NEEDS_PATH << ": not a whole row: " << line;
                continue;
            }
            Need need;
            need.package = fields[1];
            if (fields[4] != "-") {
                need.not_on = split(fields[4], ',');
            }
            need.probe = fields[5];
            // emplace keeps the first row when a name occurs twice.
            rows.emplace(fields[0], need);
        }
        return rows;
    }();
    return needs;
}

// Whether the probe, run by the shell with nothing to read and its output
// thrown away, succeeds.
bool probe_works(const std::string &probe)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        // All three descriptors are replaced before the exec, so the probe cannot read the suite's
        // input or mix text into its output.
        if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) {
            _exit(127);
        }
        execl("/bin/sh", "sh", "-c", probe.c_str(), static_cast<char *>(nullptr));
        // Reached only when the exec fails. _exit leaves the parent's copied stdio buffers
        // unflushed, and the non-zero status counts as a probe that does not work.
        _exit(127);
    }
    int status = 0;
    // A failed fork, or a probe ended by a signal, also counts as not working.
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// The binaries a need can rule out, and what each is when the binary under test is one.
bool is_ruled_out(const std::string &kind, std::string &what)
{
    const Elf &elf = tested();
    if (kind == "foreign") {
        what = "a binary of another machine";
        return elf.foreign;
    }
    if (kind == "static") {
        what = "a static binary";
        return !elf.dynamic;
    }
    if (kind == "sanitized") {
        what = "a sanitized binary";
        return elf.sanitized;
    }
    // An unknown kind fails the case but rules nothing out, so the caller goes on to the next kind
    // or the probe.
    ADD_FAILURE() << NEEDS_PATH << ": no such kind of binary: " << kind;
    return false;
}

Cannot check(const std::string &name)
{
    const auto row = table().find(name);
    if (row == table().end()) {
        ADD_FAILURE() << NEEDS_PATH << " has no row for " << name;
        // The failure is already recorded; Why::build makes SKIP_IF skip the rest of the case, in
        // strict mode too.
        return Skip{Why::build, "an unknown need: " + name};
    }
    const Need &need = row->second;
    for (const std::string &kind : need.not_on) {
        std::string what;
        if (is_ruled_out(kind, what)) {
            std::string reason = "needs " + name;
            reason += ", which " + what + " rules out";
            return Skip{Why::build, reason};
        }
    }
    if (need.probe == "-" || probe_works(need.probe)) {
        return std::nullopt;
    }
    // Without a package there is nothing to install, so this reason skips even in strict mode,
    // unlike the one below.
    if (need.package == "-") {
        return Skip{Why::absent, name + " is not available here"};
    }
    return Skip{Why::machine,
                name + " is not installed or does not work here (install " + need.package + ")"};
}

} // namespace

bool strict()
{
    const char *value = std::getenv("HEAPCHAR_TEST_STRICT");
    // Only the exact value "1" turns it on; "0", "yes" and an empty value leave it off.
    return value != nullptr && std::strcmp(value, "1") == 0;
}

Cannot cannot(const std::string &name)
{
    static std::map<std::string, Cannot> known;
    const auto found = known.find(name);
    if (found != known.end()) {
        return found->second;
    }
    // Needs that are met are stored too, as an empty Cannot, so success is not probed again
    // either.
    return known.emplace(name, check(name)).first->second;
}

} // namespace suite
