// SPDX-License-Identifier: MIT
// heapchar: take one char from the free store, store X in it through a
// pointer, and print the address the pointer holds and the value found there.

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <linux/limits.h> // PIPE_BUF, which glibc's <limits.h> takes from here
#include <new>
#include <optional>
#include <stdio.h> // ferror_unlocked, a glibc and BSD extension, which <cstdio> need not declare
#include <sys/types.h>
#include <unistd.h>

static std::optional<int> output_failure();
static int report(const char *what, int errnum);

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
    std::cout << "The ADDRESS stored in ptr is " << static_cast<const void *>(ptr)
              << std::endl; // each line is flushed as it ends, and its write checked
    std::optional<int> cause = output_failure();
    // Once a write has failed, nothing more is written.
    if (!cause) {
        std::cout << "The VALUE stored at that address is " << *ptr
                  << std::endl; // each line is flushed as it ends, and its write checked
        cause = output_failure();
    }
    // Give the cell back. From here on ptr holds an invalid pointer value:
    // nothing below reads through it or prints it, and only a new value
    // would make ptr usable again.
    delete ptr;

    // Some file systems (NFS, FUSE) report a failed write only when the file
    // is closed. Whatever stdio still holds is written first and checked, so
    // that the close cannot lose it, however the lines end.
    if (!cause) {
        std::cout.flush();
        cause = output_failure();
    }
    if (!cause && close(STDOUT_FILENO) != 0) {
        cause = errno;
    }
    if (cause) {
        return report("write error", *cause);
    }
    return 0;
}

// Whether writing stdout has failed and, if so, errno as the failure left it.
// Called right after each line, before anything else can change errno. The
// stream does not see every failure: libc++ writes endl's newline to stdio
// with fwrite, which glibc counts as written even when the flush of a
// line-buffered terminal that it sets off fails, so stdio's error flag is
// read too: unlocked, as one thread needs, which glibc inlines when
// optimising for speed (a Debug or MinSizeRel build imports it).
static std::optional<int> output_failure()
{
    const int errnum = errno;
    if (!std::cout || ferror_unlocked(stdout) != 0) {
        return errnum;
    }
    return std::nullopt;
}

// Writes "heapchar: what[: cause]" and a newline to stderr in one write(2)
// of fewer than PIPE_BUF bytes, which a pipe or FIFO takes whole or not at
// all (pipe(7); a terminal promises nothing of the kind, and a file may take
// part of it), and without allocating. Returns the failure status.
static int report(const char *what, int errnum)
{
    // PIPE_BUF: the longest write that a pipe keeps whole.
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

// The program's own allocation functions, on malloc and free: the throwing
// and the non-throwing single-object new, and the plain, sized and
// non-throwing single-object delete. The runtime's array forms call these;
// its std::align_val_t forms, which a char never needs, it pairs itself.
// The runtime's non-throwing new calls the throwing one and catches its
// bad_alloc; when memory is so short that the exception itself cannot be
// built, that ends in std::terminate, so the non-throwing new here asks
// malloc directly. The rest are replaced with it so that whatever any part
// of the process allocates is released by the same hand: a runtime new
// paired with this delete is a mismatch, which AddressSanitizer reports
// (valgrind, by default, puts its own in place of both and reports nothing).
// Kept out of line, so that every caller meets the same functions.
[[gnu::noinline]] void *operator new(std::size_t size)
{
    for (;;) {
        if (void *ptr = std::malloc(size == 0 ? 1 : size)) {
            return ptr;
        }
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) {
            throw std::bad_alloc();
        }
        handler();
    }
}

[[gnu::noinline]] void *operator new(std::size_t size, const std::nothrow_t & /*unused*/) noexcept
{
    return std::malloc(size == 0 ? 1 : size);
}

[[gnu::noinline]] void operator delete(void *ptr) noexcept
{
    std::free(ptr);
}

[[gnu::noinline]] void operator delete(void *ptr, std::size_t /*unused*/) noexcept
{
    std::free(ptr);
}

[[gnu::noinline]] void operator delete(void *ptr, const std::nothrow_t & /*unused*/) noexcept
{
    std::free(ptr);
}
