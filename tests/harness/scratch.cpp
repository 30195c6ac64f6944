// SPDX-License-Identifier: MIT

#include "scratch.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ios>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <sys/types.h>
#include <system_error>
#include <unistd.h>

namespace suite
{
namespace
{

// Made when first asked for and removed when the suite ends, however its
// cases ended, so that a run leaves the temporary directory as it found it.
class Scratch : public testing::Environment
{
  public:
    static const std::string &dir()
    {
        // The initializer runs once, on the first call; later calls return the same path, even
        // after a failure.
        static const std::string path = [] {
            std::string d = testing::TempDir() + "heapchar_test_XXXXXX";
            if (mkdtemp(d.data()) == nullptr) {
                ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
                // With made_ still false, TearDown removes nothing, and temp_path's mkstemp fails
                // under this path too.
                return std::string("/nonexistent");
            }
            made_ = true;
            return d;
        }();
        return path;
    }
    void TearDown() override
    {
        // Checked before dir() is called, which would otherwise create a directory just to delete
        // it.
        if (made_) {
            std::error_code ignored;
            std::filesystem::remove_all(dir(), ignored);
        }
    }

  private:
    static inline bool made_ = false;
};
// GoogleTest owns the object and deletes it, so nothing here may.
testing::Environment *const scratch = testing::AddGlobalTestEnvironment(new Scratch);

} // namespace

const std::string &scratch_dir()
{
    return Scratch::dir();
}

std::string temp_path(const std::string &name)
{
    std::string path = scratch_dir() + "/" + name + "_XXXXXX";
    // mkstemp fills in the X's in place and creates the file, which reserves the name after the
    // close.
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
    // An interrupted read is retried; any other error ends the loop like end of file, keeping what
    // was read.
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
    // A file that is empty or cannot be opened gives an empty string.
    data << in.rdbuf();
    return data.str();
}

} // namespace suite
