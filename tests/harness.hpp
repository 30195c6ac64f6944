// SPDX-License-Identifier: MIT
// Everything a case uses to drive the built heapchar binary from outside,
// in files by what each does:
//   build.hpp     the binary under test and what its build promises
//   scratch.hpp   the suite's one scratch directory
//   elf.hpp       what the binary is, read from its ELF file
//   run.hpp       launching a run and what it gave
//   needs.hpp     what a case needs (tests/needs), and skipping when it is missing
//   tools.hpp     readelf, strace and the test allocator
//   expected.hpp  what heapchar prints and reports
// Each depends only on those above it.

#ifndef HEAPCHAR_TESTS_HARNESS_HPP
#define HEAPCHAR_TESTS_HARNESS_HPP

#include "build.hpp"
#include "elf.hpp"
#include "expected.hpp"
#include "needs.hpp"
#include "run.hpp"
#include "scratch.hpp"
#include "tools.hpp"

#include <gtest/gtest.h>

#endif
