// SPDX-License-Identifier: MIT

#include "tools.hpp"

#include "run.hpp"
#include "scratch.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace suite
{

Result readelf(const std::vector<std::string> &options)
{
    Launch l = under({"readelf"});
    l.wrapper.insert(l.wrapper.end(), options.begin(), options.end());
    l.emulated = false;
    return run(l);
}

// -P keeps the injection to calls on heapchar's stdout, so that nothing else
// the process writes (a sanitizer's own probes) is hit.
std::vector<std::string> inject_on_stdout(const std::vector<std::string> &injections)
{
    std::vector<std::string> cmd = {"strace", "-o", "/dev/null", "-P", stdout_path};
    for (const std::string &i : injections) {
        cmd.insert(cmd.end(), {"-e", "inject=" + i});
    }
    return cmd;
}

std::vector<std::string> traced_writes(Launch l, int fd, Result &res,
                                       const std::vector<std::string> &strace_options)
{
    const std::string log_path = temp_path("trace");
    l.wrapper = {"strace", "-qq",   "-s", "256", "-e", "trace=write,writev,pwrite64,pwritev",
                 "-o",     log_path};
    l.wrapper.insert(l.wrapper.end(), strace_options.begin(), strace_options.end());
    // LeakSanitizer cannot run under ptrace; the sanitize build would fail for that alone.
    l.env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    res = run(l);
    const std::string log = read_file(log_path);
    unlink(log_path.c_str());

    // Each write as strace logs it: NAME(FD, "DATA", SIZE) = RESULT.
    std::vector<std::string> writes;
    const std::string call = "(" + std::to_string(fd) + ", \"";
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t open = line.find(call);
        const std::size_t data_end = line.rfind("\", ");
        if (open != std::string::npos && open > 0 && data_end != std::string::npos &&
            data_end >= open + call.size() && line.find(") = ", data_end) != std::string::npos &&
            line.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") == open) {
            writes.push_back(line.substr(open + call.size(), data_end - open - call.size()));
        }
    }
    return writes;
}

// At a path that LD_PRELOAD cannot misread: it splits its value at blanks
// and colons, which a build directory may hold.
std::string preload_entry()
{
    static const std::string entry = [] {
        const std::string link = scratch_dir() + "/failmalloc.so";
        if (symlink(FAILMALLOC_PATH, link.c_str()) != 0) {
            ADD_FAILURE() << "symlink: " << std::strerror(errno);
        }
        return "LD_PRELOAD=" + link;
    }();
    return entry;
}

} // namespace suite
