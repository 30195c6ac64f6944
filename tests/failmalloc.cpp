// Preloaded into heapchar to make the allocation of its one char fail.
#include <cerrno>
#include <cstddef>

extern "C" void *__libc_malloc(std::size_t size);

extern "C" void *malloc(std::size_t size)
{
    if (size == 1) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}
