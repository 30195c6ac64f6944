// SPDX-License-Identifier: MIT

#include "elf.hpp"

#include "build.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <elf.h>
#include <fstream>
#include <ios>
#include <iterator>
#include <string>
#include <vector>

namespace suite
{

namespace
{

// Takes a whole ELF file into memory and derives its facts from three sources: the program
// headers, the section tables, and a search of the raw bytes for type names. The program headers
// come first, because whether the binary is dynamic decides if its dynamic symbols count as naming
// its calls. Headers and table entries are copied out only after a bounds check, so a truncated
// file ends a walk rather than reading past the buffer. The binary under test is parsed once and
// the result shared.
template <typename T> bool read_at(const std::string &data, std::size_t offset, T &value)
{
    // Subtracting after the first comparison avoids an offset + size sum that could wrap. In 100
    // bytes of data a 64-byte header fits at offset 36, while at 37 only 63 bytes remain and the
    // read is refused.
    if (offset > data.size() || data.size() - offset < sizeof value) {
        return false;
    }
    // Copied rather than cast, since an offset taken from the file need not be aligned for T.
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
    case EM_386:
        return "i686";
    case EM_ARM:
        return "arm";
    default:
        return std::to_string(machine);
    }
}

// The ELF types of one class: 64-bit (x86-64, arm64) or 32-bit (i386,
// armhf, armel), whose headers, symbols and dynamic entries have the same
// fields in other sizes.
struct Elf64Types {
    using Ehdr = Elf64_Ehdr;
    using Phdr = Elf64_Phdr;
    using Shdr = Elf64_Shdr;
    using Sym = Elf64_Sym;
    using Dyn = Elf64_Dyn;
};
struct Elf32Types {
    using Ehdr = Elf32_Ehdr;
    using Phdr = Elf32_Phdr;
    using Shdr = Elf32_Shdr;
    using Sym = Elf32_Sym;
    using Dyn = Elf32_Dyn;
};

// The names in the symbol tables and the libraries the dynamic section asks for.
template <typename T>
void read_sections(const std::string &data, const typename T::Ehdr &eh, Elf &elf)
{
    std::vector<typename T::Shdr> sections(eh.e_shnum);
    for (std::size_t i = 0; i < sections.size(); ++i) {
        if (!read_at(data, eh.e_shoff + (i * sizeof(typename T::Shdr)), sections[i])) {
            return;
        }
    }
    for (const typename T::Shdr &s : sections) {
        const bool symbols = s.sh_type == SHT_SYMTAB || s.sh_type == SHT_DYNSYM;
        if ((!symbols && s.sh_type != SHT_DYNAMIC) || s.sh_link >= sections.size()) {
            continue;
        }
        const std::size_t strtab = sections[s.sh_link].sh_offset;
        if (s.sh_type == SHT_DYNAMIC) {
            typename T::Dyn d{};
            for (std::size_t at = s.sh_offset; at < s.sh_offset + s.sh_size && read_at(data, at, d);
                 at += sizeof d) {
                if (d.d_tag == DT_NEEDED) {
                    elf.needed.push_back(name_at(data, strtab + d.d_un.d_val));
                }
                elf.bind_now = elf.bind_now ||
                               (d.d_tag == DT_FLAGS && (d.d_un.d_val & DF_BIND_NOW) != 0) ||
                               (d.d_tag == DT_FLAGS_1 && (d.d_un.d_val & DF_1_NOW) != 0);
            }
            continue;
        }
        // A static binary's dynamic symbols, if any, name none of its calls.
        if (s.sh_type == SHT_SYMTAB || elf.dynamic) {
            elf.has_symbols = elf.has_symbols || s.sh_size > sizeof(typename T::Sym);
        }
        typename T::Sym sym{};
        for (std::size_t at = s.sh_offset; at < s.sh_offset + s.sh_size && read_at(data, at, sym);
             at += sizeof sym) {
            if (sym.st_name != 0) {
                elf.symbols.push_back(name_at(data, strtab + sym.st_name));
            }
        }
    }
}

// The headers of a file of class T: its machine, its program interpreter,
// its sections. False if they are cut short.
template <typename T> bool read_headers(const std::string &data, Elf &elf)
{
    typename T::Ehdr eh{};
    if (!read_at(data, 0, eh)) {
        return false;
    }
    // e_machine lies at the same offset in both classes, as in this suite's own file.
    static const Elf64_Half host = [] {
        Elf32_Ehdr self{};
        std::ifstream exe("/proc/self/exe", std::ios::binary);
        exe.read(reinterpret_cast<char *>(&self), sizeof self);
        return self.e_machine;
    }();
    elf.foreign = eh.e_machine != host;
    elf.machine = machine_name(eh.e_machine);
    for (std::size_t i = 0; i < eh.e_phnum; ++i) {
        typename T::Phdr p{};
        if (!read_at(data, eh.e_phoff + (i * sizeof p), p)) {
            return false;
        }
        elf.dynamic = elf.dynamic || p.p_type == PT_INTERP;
    }
    read_sections<T>(data, eh, elf);
    return true;
}

} // namespace

Elf read_elf(const std::string &path)
{
    Elf elf;
    std::ifstream in(path, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.size() <= EI_CLASS || data.compare(0, SELFMAG, ELFMAG) != 0) {
        return elf;
    }
    bool read = false;
    if (data[EI_CLASS] == ELFCLASS64) {
        read = read_headers<Elf64Types>(data, elf);
    } else if (data[EI_CLASS] == ELFCLASS32) {
        read = read_headers<Elf32Types>(data, elf);
    }
    if (!read) {
        return Elf{};
    }
    // g++ links the sanitizers' runtimes as shared libraries; clang++ links them in.
    const auto needs = [&elf](const char *prefix) {
        return std::any_of(elf.needed.begin(), elf.needed.end(),
                           [&](const std::string &lib) { return lib.rfind(prefix, 0) == 0; });
    };
    const auto names = [&elf](const char *prefix) {
        return std::any_of(elf.symbols.begin(), elf.symbols.end(),
                           [&](const std::string &sym) { return sym.rfind(prefix, 0) == 0; });
    };
    elf.sanitized = needs("libasan") || names("__asan_init");
    elf.ubsan = needs("libubsan") || names("__ubsan_handle_");
    // A C++ library's type names stay in the read-only data of a stripped binary.
    elf.libcxx = needs("libc++.so") || data.find("St3__1") != std::string::npos;
    elf.libstdcxx = needs("libstdc++.so") || data.find("N9__gnu_cxx") != std::string::npos;
    elf.read = true;
    return elf;
}

const Elf &tested()
{
    static const Elf elf = [] {
        Elf e = read_elf(binary());
        if (!e.read) {
            ADD_FAILURE() << binary() << " is not an ELF file (32- or 64-bit) the suite can read";
        }
        return e;
    }();
    return elf;
}

} // namespace suite
