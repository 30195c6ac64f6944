// SPDX-License-Identifier: MIT
// heapchar: take one char from the free store, store X in it through a
// pointer, and print the address the pointer holds and the value found there.

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <unistd.h>

// The runtime's non-throwing new calls the throwing one and catches its
// bad_alloc; when memory is so short that the exception itself cannot be
// built, that ends in std::terminate. Asking malloc directly cannot throw.
void *operator new(std::size_t size, const std::nothrow_t & /*unused*/) noexcept
{
    return std::malloc(size == 0 ? 1 : size);
}

// The matching release, so that what malloc gave is handed back to free and
// not to a delete that may keep its own books (the sanitizers' does). The
// throwing new stays the runtime's, which takes from malloc too.
void operator delete(void *ptr) noexcept // NOLINT(misc-new-delete-overloads,cert-dcl54-cpp)
{
    std::free(ptr);
}

void operator delete(void *ptr,
                     std::size_t /*unused*/) noexcept // NOLINT(misc-new-delete-overloads)
{
    std::free(ptr);
}

// Writes "heapchar: what[: cause]" and a newline to stderr in one write(2),
// so that a pipe passes the line whole or not at all and runs that share a
// stderr never tear it, and without allocating. Returns the failure status.
static int report(const char *what, int errnum)
{
    // No longer than a pipe writes at once.
    std::array<char, PIPE_BUF> line{};
    const int len = errnum == 0 ? std::snprintf(line.data(), line.size(), "heapchar: %s\n", what)
                                : std::snprintf(line.data(), line.size(), "heapchar: %s: %s\n",
                                                what, std::strerror(errnum));
    if (len > 0) {
        // Nothing is left to tell when stderr itself fails.
        const ssize_t written = write(STDERR_FILENO, line.data(),
                                      std::min(static_cast<std::size_t>(len), line.size() - 1));
        static_cast<void>(written);
    }
    return 1;
}

int main()
{
    // Allocate before any output, so that a failure leaves stdout empty.
    char *ptr = new (std::nothrow) char;
    if (ptr == nullptr) {
        return report("memory exhausted", 0);
    }
    *ptr = 'X';

    // The cast matters: a char* would be printed as a string, read past the
    // one-byte cell in search of a terminator it does not hold.
    std::cout << "The ADDRESS stored in ptr is " << static_cast<const void *>(ptr) << std::endl;
    std::cout << "The VALUE stored at that address is " << *ptr << std::endl;
    // Once a write fails the stream attempts no more, so errno still names
    // the cause of that first failure.
    const int write_errno = errno;
    delete ptr;

    // The analyzer does not count the delete above as releasing what malloc gave.
    // NOLINTNEXTLINE(clang-analyzer-unix.Malloc)
    if (!std::cout) {
        return report("write error", write_errno);
    }
    // Some file systems (NFS, FUSE) report a failed write only when the file
    // is closed. endl has flushed everything, so nothing is left to write at exit.
    if (close(STDOUT_FILENO) != 0) {
        return report("write error", errno);
    }
    return 0;
}
