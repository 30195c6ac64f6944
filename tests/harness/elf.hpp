// SPDX-License-Identifier: MIT
// What a binary is, read from its ELF headers and symbols.

#ifndef HEAPCHAR_TESTS_ELF_HPP
#define HEAPCHAR_TESTS_ELF_HPP

#include <string>
#include <vector>

namespace suite
{

struct Elf {
    bool read = false;
    bool dynamic = false;     // has a program interpreter, so the dynamic loader runs it
    bool sanitized = false;   // carries or asks for AddressSanitizer's runtime
    bool ubsan = false;       // carries or asks for UndefinedBehaviorSanitizer's runtime
    bool bind_now = false;    // its symbols are all bound at start-up (DF_BIND_NOW, DF_1_NOW)
    bool libcxx = false;      // carries or asks for LLVM's libc++ (its std::__1 type names)
    bool libstdcxx = false;   // carries or asks for GCC's libstdc++ (its __gnu_cxx type names)
    bool foreign = false;     // built for another machine than this suite
    bool has_symbols = false; // names its calls: a symbol table, or a dynamic binary's imports
    std::string machine;      // x86_64, aarch64, i686, arm, or the ELF number
    std::vector<std::string> needed;  // the shared libraries it asks for
    std::vector<std::string> symbols; // names it defines or imports
};
Elf read_elf(const std::string &path);
// The binary under test.
const Elf &tested();

} // namespace suite

#endif
