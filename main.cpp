// heapchar: take one char from the free store, store X in it through a
// pointer, and print the address the pointer holds and the value found there.

#include <cerrno>
#include <cstring>
#include <iostream>
#include <new>

int main()
{
    // Allocate before any output, so that a failure leaves stdout empty.
    char *ptr = new (std::nothrow) char;
    if (ptr == nullptr) {
        std::cerr << "heapchar: memory exhausted\n";
        return 1;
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

    if (!std::cout) {
        std::cerr << "heapchar: write error: " << std::strerror(write_errno) << '\n';
        return 1;
    }
    return 0;
}
