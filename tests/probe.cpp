// SPDX-License-Identifier: MIT
// Built with heapchar's own compile and link flags, to show by their effect
// what they promise: ISO C++17, not a GNU dialect, and the C++ library's
// checks on, so that an index out of range aborts rather than read past.

#include <array>
#include <cstdio>

#if !defined(__STRICT_ANSI__) || __cplusplus != 201703L
#error "not compiled as ISO C++17"
#endif

int main(int argc, char ** /*argv*/)
{
    const std::array<int, 2> cells{};
    // Run with no arguments, argc is 1 and the index 2, one past the end.
    std::printf("%d\n", cells[static_cast<std::size_t>(argc) + 1]);
    return 0;
}
