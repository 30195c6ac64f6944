// SPDX-License-Identifier: MIT
// The harness's knowledge of heapchar, its binary and its build, and the
// helpers the cases share; launching a run is in run.cpp.

#include "harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <filesystem>
#include <fstream>
#include <ios>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <sys/types.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace suite
{

// Judges what a heapchar run printed, reads the binary's ELF file, decides which cases can run
// here and prepares wrapped launches. read_elf feeds tested(), whose flags the cannot_* functions
// turn into a skip reason or nullopt. Temporary files share one scratch directory, created on
// first request and removed by a GoogleTest environment at the end. Setup problems are reported
// through ADD_FAILURE, and the caller still gets a value back.
const std::string address_label = "The ADDRESS stored in ptr is ";
const std::string value_line = "The VALUE stored at that address is X\n";
// Must stay below address_label, as constants in one file are initialized in order. The first
// digit may not be 0, so a null pointer printed as 0x0 does not match.
const std::regex address_line(address_label + "0x[1-9a-f][0-9a-f]{0,15}\n");
const std::string memory_line = "heapchar: memory exhausted\n";

std::string write_error(const std::string &cause)
{
    return "heapchar: write error: " + cause + "\n";
}

bool is_normal(const std::string &out)
{
    // With no newline, npos + 1 wraps to 0, which the split != 0 test rejects.
    const std::size_t split = out.find('\n') + 1;
    return split != 0 && std::regex_match(out.substr(0, split), address_line) &&
           out.substr(split) == value_line;
}

bool is_normal_prefix(const std::string &out)
{
    const std::size_t eol = out.find('\n');
    if (eol == std::string::npos) {
        // Compares only as much as both have. For "The ADDR" n is 8 and the remainder is empty,
        // which the nested optional groups accept; after the full label they also accept 0, 0x or
        // 0x5f, but not 0x0.
        const std::size_t n = std::min(out.size(), address_label.size());
        return out.compare(0, n, address_label, 0, n) == 0 &&
               std::regex_match(out.substr(n), std::regex("(0(x([1-9a-f][0-9a-f]{0,15})?)?)?"));
    }
    // A complete first line must match in full, and the rest has to be the start of value_line;
    // bytes beyond value_line make the comparison unequal.
    return std::regex_match(out.substr(0, eol + 1), address_line) &&
           value_line.compare(0, out.size() - eol - 1, out, eol + 1) == 0;
}

// Splits at whitespace with no quoting, so one word cannot hold a blank. Null or blank text gives
// an empty vector.
std::vector<std::string> words(const char *text)
{
    std::vector<std::string> w;
    std::istringstream in(text == nullptr ? "" : text);
    for (std::string word; in >> word;) {
        w.push_back(word);
    }
    return w;
}

// An empty variable counts as unset here and falls back to the built value.
std::string given_or(const char *variable, const std::string &built)
{
    const char *given = std::getenv(variable);
    return given != nullptr && *given != '\0' ? given : built;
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

const std::vector<std::string> &emulator()
{
    static const std::vector<std::string> command = words(std::getenv("HEAPCHAR_TEST_EMULATOR"));
    return command;
}

namespace
{

// A private directory for every file the suite makes, removed when it ends
// however its cases ended, so that a run leaves the temporary directory as
// it found it.
class Scratch : public testing::Environment
{
  public:
    static const std::string &dir()
    {
        // Runs on the first call, so a suite that asks for no file creates no directory. mkdtemp
        // replaces the X's in place, hence the writable string.
        static const std::string path = [] {
            std::string d = testing::TempDir() + "heapchar_test_XXXXXX";
            if (mkdtemp(d.data()) == nullptr) {
                ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
                return std::string("/nonexistent");
            }
            made_ = true;
            return d;
        }();
        return path;
    }
    void TearDown() override
    {
        // Without this test, dir() would create a directory here just to remove it, and after a
        // failed mkdtemp the fallback path would be the one deleted.
        if (made_) {
            std::error_code ignored;
            std::filesystem::remove_all(dir(), ignored);
        }
    }

  private:
    static inline bool made_ = false;
};
// GoogleTest takes ownership of the environment and deletes it, so nothing here may.
testing::Environment *const scratch = testing::AddGlobalTestEnvironment(new Scratch);

} // namespace

const std::string &scratch_dir()
{
    return Scratch::dir();
}

std::string temp_path(const std::string &name)
{
    // The file is created empty and left in place, which reserves the name. A caller that does not
    // unlink it leaves it to the removal of the scratch directory.
    std::string path = scratch_dir() + "/" + name + "_XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0) {
        ADD_FAILURE() << "mkstemp: " << std::strerror(errno);
    } else {
        close(fd);
    }
    return path;
}

std::string read_all(int fd)
{
    std::string data;
    char buf[4096];
    ssize_t n = 0;
    // An interrupted read gives -1 and is tried again; the check inside the loop keeps that -1
    // from being appended as a huge length. Other errors end the loop with the data read so far.
    while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) {
            data.append(buf, static_cast<std::size_t>(n));
        }
    }
    return data;
}

std::string read_file(const std::string &path)
{
    const std::ifstream in(path, std::ios::binary);
    std::ostringstream data;
    data << in.rdbuf();
    return data.str();
}

namespace
{

// Copies with memcpy because the offset may not be aligned for T. On false, value is left
// untouched.
template <typename T> bool read_at(const std::string &data, std::size_t offset, T &value)
{
    // Testing offset first keeps the unsigned subtraction from wrapping. With 10 bytes of data,
    // offset 8 and a 4-byte value, 2 < 4 refuses the read.
    if (offset > data.size() || data.size() - offset < sizeof value) {
        return false;
    }
    std::memcpy(&value, data.data() + offset, sizeof value);
    return true;
}

// The NUL-terminated name at offset in data, or empty when out of range.
std::string name_at(const std::string &data, std::size_t offset)
{
    return offset < data.size() ? std::string(data.c_str() + offset) : std::string();
}

std::string machine_name(Elf64_Half machine)
{
    switch (machine) {
    case EM_X86_64:
        return "x86_64";
    case EM_AARCH64:
        return "aarch64";
    default:
        return std::to_string(machine);
    }
}

// The names in the symbol tables and the libraries the dynamic section asks for.
void read_sections(const std::string &data, const Elf64_Ehdr &eh, Elf &elf)
{
    std::vector<Elf64_Shdr> sections(eh.e_shnum);
    for (std::size_t i = 0; i < sections.size(); ++i) {
        if (!read_at(data, eh.e_shoff + (i * sizeof(Elf64_Shdr)), sections[i])) {
            return;
        }
    }
    for (const Elf64_Shdr &s : sections) {
        const bool symbols = s.sh_type == SHT_SYMTAB || s.sh_type == SHT_DYNSYM;
        // sh_link is the index of the string table that the entries' names are offsets into, so a
        // section whose link is out of range is passed over.
        if ((!symbols && s.sh_type != SHT_DYNAMIC) || s.sh_link >= sections.size()) {
            continue;
        }
        const std::size_t strtab = sections[s.sh_link].sh_offset;
        if (s.sh_type == SHT_DYNAMIC) {
            Elf64_Dyn d{};
            for (std::size_t at = s.sh_offset; at < s.sh_offset + s.sh_size && read_at(data, at, d);
                 at += sizeof d) {
                if (d.d_tag == DT_NEEDED) {
                    elf.needed.push_back(name_at(data, strtab + d.d_un.d_val));
                }
            }
            continue;
        }
        // A static binary's dynamic symbols, if any, name none of its calls.
        if (s.sh_type == SHT_SYMTAB || elf.dynamic) {
            // The first entry of a symbol table is a reserved null one, so a table of one entry
            // names nothing and does not count.
            elf.has_symbols = elf.has_symbols || s.sh_size > sizeof(Elf64_Sym);
        }
        Elf64_Sym sym{};
        for (std::size_t at = s.sh_offset; at < s.sh_offset + s.sh_size && read_at(data, at, sym);
             at += sizeof sym) {
            if (sym.st_name != 0) {
                elf.symbols.push_back(name_at(data, strtab + sym.st_name));
            }
        }
    }
}

} // namespace

Elf read_elf(const std::string &path)
{
    Elf elf;
    std::ifstream in(path, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Elf64_Ehdr eh{};
    // The header read comes first because it proves data long enough for the class byte to be
    // indexed.
    if (!read_at(data, 0, eh) || data.compare(0, SELFMAG, ELFMAG) != 0 ||
        data[EI_CLASS] != ELFCLASS64) {
        return elf;
    }
    static const Elf64_Half host = [] {
        Elf64_Ehdr self{};
        std::ifstream exe("/proc/self/exe", std::ios::binary);
        exe.read(reinterpret_cast<char *>(&self), sizeof self);
        return self.e_machine;
    }();
    elf.foreign = eh.e_machine != host;
    elf.machine = machine_name(eh.e_machine);
    for (std::size_t i = 0; i < eh.e_phnum; ++i) {
        Elf64_Phdr p{};
        if (!read_at(data, eh.e_phoff + (i * sizeof p), p)) {
            return elf;
        }
        // PT_INTERP names the dynamic loader. A static position-independent binary has a dynamic
        // section but no such header, so it counts as static.
        elf.dynamic = elf.dynamic || p.p_type == PT_INTERP;
    }
    // Has to follow the loop above, as read_sections consults elf.dynamic when it judges symbol
    // tables.
    read_sections(data, eh, elf);
    // g++ links ASan's runtime as a shared library; clang++ links it in.
    elf.sanitized =
        std::any_of(elf.needed.begin(), elf.needed.end(),
                    [](const std::string &lib) { return lib.rfind("libasan", 0) == 0; }) ||
        std::find(elf.symbols.begin(), elf.symbols.end(), "__asan_init") != elf.symbols.end();
    // Set last, so a file cut short in its program headers is not marked as read.
    elf.read = true;
    return elf;
}

const Elf &tested()
{
    static const Elf elf = [] {
        Elf e = read_elf(binary());
        if (!e.read) {
            ADD_FAILURE() << binary() << " is not a 64-bit ELF file the suite can read";
        }
        return e;
    }();
    return elf;
}

const Promise &promised()
{
    static const Promise promise = [] {
        Promise p;
        // Each name points at the member it fills and is erased once filled. A repeated field is
        // therefore reported as unknown, and whatever remains after the loop was not given.
        std::map<std::string, std::string *> fields = {{"link", &p.link},
                                                       {"sanitizer", &p.sanitizer},
                                                       {"machine", &p.machine},
                                                       {"hardened", &p.hardened}};
        std::istringstream in(given_or("HEAPCHAR_TEST_PROMISE", BUILD_PROMISE));
        for (std::string field; std::getline(in, field, ',');) {
            const std::size_t eq = field.find('=');
            const auto f = fields.find(field.substr(0, eq));
            // Without an '=', substr(0, npos) yields the whole field, so a bare "link" would be
            // found; eq has to be tested too.
            if (eq == std::string::npos || f == fields.end()) {
                ADD_FAILURE() << "HEAPCHAR_TEST_PROMISE: no such field: " << field;
                continue;
            }
            *f->second = field.substr(eq + 1);
            fields.erase(f);
        }
        for (const auto &f : fields) {
            ADD_FAILURE() << "HEAPCHAR_TEST_PROMISE names no " << f.first;
        }
        return p;
    }();
    return promise;
}

bool strict()
{
    // Only the exact value 1 turns this on; 0, true or an empty value leave it off.
    const char *value = std::getenv("HEAPCHAR_TEST_STRICT");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

namespace
{

// Why a case cannot run on a binary of another machine, a static one and a
// sanitized one.
struct BinaryReasons {
    // Callers fill these by position, so reordering them here would swap the reasons without a
    // compile error.
    const char *foreign;
    const char *fully_static;
    const char *sanitized;
};

// The reason that holds for the binary under test, if any.
Cannot reason_for_this_binary(const BinaryReasons &reasons)
{
    // The first match wins: a static binary of another machine gives the foreign reason.
    const Elf &elf = tested();
    if (elf.foreign) {
        return Skip{Why::build, reasons.foreign};
    }
    if (!elf.dynamic) {
        return Skip{Why::build, reasons.fully_static};
    }
    if (elf.sanitized) {
        return Skip{Why::build, reasons.sanitized};
    }
    return std::nullopt;
}

} // namespace

Cannot cannot_preload()
{
    return reason_for_this_binary(
        {"the test allocator is built for this machine, not for the binary's",
         "a static binary loads no preloaded library",
         "the sanitizer runtime owns malloc and must come first among the libraries"});
}

Cannot cannot_memcheck()
{
    // The binary's own properties come first, so valgrind is tried only for a binary that suits
    // it.
    if (Cannot c = reason_for_this_binary(
            {"valgrind cannot run a binary of another machine",
             "valgrind cannot replace malloc in a static binary, so it sees no leak",
             "a sanitized binary cannot run under valgrind"})) {
        return c;
    }
    if (!tool_works({"valgrind", "-q"})) {
        return Skip{Why::machine, "valgrind is not installed or cannot run here"};
    }
    return std::nullopt;
}

Cannot cannot_trace()
{
    // Kept after the first call, so strace is not tried again for each case. Static and sanitized
    // binaries pass here, unlike in the two checks above.
    static const Cannot reason = []() -> Cannot {
        if (tested().foreign) {
            return Skip{Why::build, "strace would trace the emulator, not the program"};
        }
        if (!tool_works({"strace", "-o", "/dev/null"})) {
            return Skip{Why::machine, "strace is not installed or cannot trace here"};
        }
        return std::nullopt;
    }();
    return reason;
}

Cannot cannot_readelf()
{
    if (!tool_works({"readelf", "-v"})) {
        return Skip{Why::machine, "readelf is not installed (binutils)"};
    }
    return std::nullopt;
}

std::vector<std::string> inherited_env()
{
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    return env;
}

std::vector<std::string> env_without_locale()
{
    std::vector<std::string> env;
    for (const std::string &e : inherited_env()) {
        // rfind at position 0 can match only at the start, making this a prefix test. LC_ALL=C and
        // LANG=C are dropped.
        if (e.rfind("LC_", 0) != 0 && e.rfind("LANG=", 0) != 0 && e.rfind("LANGUAGE=", 0) != 0) {
            env.push_back(e);
        }
    }
    return env;
}

std::ostream &operator<<(std::ostream &os, const Result &r)
{
    return os << "wait status " << r.status << ", stdout " << testing::PrintToString(r.out)
              << ", stderr " << testing::PrintToString(r.err);
}

Launch under(std::vector<std::string> wrapper)
{
    Launch l;
    l.wrapper = std::move(wrapper);
    return l;
}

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
    // -o keeps strace's own trace off stderr, where it would mix with what heapchar reports.
    std::vector<std::string> cmd = {"strace", "-o", "/dev/null", "-P", stdout_path};
    for (const std::string &i : injections) {
        cmd.insert(cmd.end(), {"-e", "inject=" + i});
    }
    return cmd;
}

// Returns the text of the writes to fd in order, in strace's escaped form, so a newline is a
// backslash and an n. The run's result goes to res, and a wrapper already in l is replaced.
std::vector<std::string> traced_writes(Launch l, int fd, Result &res,
                                       const std::vector<std::string> &strace_options)
{
    const std::string log_path = temp_path("trace");
    // By default strace cuts strings at 32 bytes and puts dots after the closing quote, which
    // fd_write would not match; -s 256 leaves room for longer lines.
    l.wrapper = {"strace", "-qq",   "-s", "256", "-e", "trace=write,writev,pwrite64,pwritev",
                 "-o",     log_path};
    l.wrapper.insert(l.wrapper.end(), strace_options.begin(), strace_options.end());
    // LeakSanitizer cannot run under ptrace; the sanitize build would fail for that alone.
    l.env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    res = run(l);
    const std::string log = read_file(log_path);
    unlink(log_path.c_str());

    std::vector<std::string> writes;
    // For fd 2, write(2, "abc", 3) = 3 yields abc. What follows the = is free, so a write that
    // failed counts as well.
    const std::regex fd_write("^\\w+\\(" + std::to_string(fd) + R"re(, "(.*)", \d+\) += .*$)re");
    std::istringstream lines(log);
    std::string line;
    std::smatch m;
    while (std::getline(lines, line)) {
        if (std::regex_match(line, m, fd_write)) {
            writes.push_back(m[1]);
        }
    }
    return writes;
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
    // r.err alone cannot tell one write from two: the same line sent in two parts would pass above
    // and fail here.
    EXPECT_EQ(writes.size(), 1U) << "writes to stderr: " << testing::PrintToString(writes);
}

// At a path that LD_PRELOAD cannot misread: it splits its value at blanks
// and colons, which a build directory may hold.
std::string preload_entry()
{
    // Made once, since a second symlink at the same path would fail. Removing the scratch
    // directory deletes the link, not the library it points to.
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
