// SPDX-License-Identifier: MIT
// The one directory every file the suite makes lives in, removed when the
// suite ends, and reading what lands there.

#ifndef HEAPCHAR_TESTS_SCRATCH_HPP
#define HEAPCHAR_TESTS_SCRATCH_HPP

#include <string>

namespace suite
{

const std::string &scratch_dir();
// A new, empty file in the scratch directory.
std::string temp_path(const std::string &name);
std::string read_all(int fd);
std::string read_file(const std::string &path);

} // namespace suite

#endif
