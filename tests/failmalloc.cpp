// SPDX-License-Identifier: MIT
// Preloaded into heapchar to starve it of memory or to watch its allocation.
//   HEAPCHAR_FAIL_MALLOC=one   refuse every 1-byte request (the program's char)
//   HEAPCHAR_FAIL_MALLOC=all   refuse every request, as a free store that is
//                              exhausted does, the runtime's own included
//   HEAPCHAR_FAIL_MALLOC=after-char
//                              grant the first 1-byte request (the char) and
//                              everything before it, and refuse every one after
//   HEAPCHAR_RECORD_MALLOC=F   append to file F the address returned for each
//                              1-byte request, in hexadecimal, one a line
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

extern "C" void *__libc_malloc(std::size_t size);
extern "C" void *__libc_calloc(std::size_t nmemb, std::size_t size);
extern "C" void *__libc_realloc(void *ptr, std::size_t size);

namespace
{

// Whether a 1-byte request has been granted.
bool char_given = false;

bool refused(std::size_t size)
{
    const char *mode = std::getenv("HEAPCHAR_FAIL_MALLOC");
    if (mode == nullptr) {
        return false;
    }
    return std::strcmp(mode, "all") == 0 || (std::strcmp(mode, "one") == 0 && size == 1) ||
           (std::strcmp(mode, "after-char") == 0 && char_given);
}

// Formats by hand: this runs inside malloc, where nothing may allocate.
void record(const void *ptr)
{
    const char *path = std::getenv("HEAPCHAR_RECORD_MALLOC");
    if (path == nullptr) {
        return;
    }
    char line[2 + 16 + 1];
    char *end = line + sizeof line;
    char *p = end;
    *--p = '\n';
    auto value = reinterpret_cast<std::uintptr_t>(ptr);
    do {
        *--p = "0123456789abcdef"[value % 16];
        value /= 16;
    } while (value != 0);
    *--p = 'x';
    *--p = '0';
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    const ssize_t written = write(fd, p, static_cast<std::size_t>(end - p));
    static_cast<void>(written);
    close(fd);
}

} // namespace

extern "C" void *malloc(std::size_t size)
{
    if (refused(size)) {
        errno = ENOMEM;
        return nullptr;
    }
    void *ptr = __libc_malloc(size);
    if (size == 1) {
        char_given = char_given || ptr != nullptr;
        record(ptr);
    }
    return ptr;
}

extern "C" void *calloc(std::size_t nmemb, std::size_t size)
{
    if (refused(nmemb * size)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_calloc(nmemb, size);
}

extern "C" void *realloc(void *ptr, std::size_t size)
{
    if (refused(size)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_realloc(ptr, size);
}
