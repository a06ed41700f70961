#pragma once
// Helpers shared by the test programs.
#include <string>

namespace halvane_test {

// The folder of real files written by other programs; empty when ../shared is absent, in which case
// tests that need it call GTEST_SKIP().
std::string CorpusDir();

}  // namespace halvane_test

#define HALVANE_REQUIRE_CORPUS(dir_var)                                   \
  const std::string dir_var = ::halvane_test::CorpusDir();                \
  if (dir_var.empty()) GTEST_SKIP() << "shared corpus not present"
