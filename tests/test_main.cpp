// Common main of the test programs: every test runs with the same locale, ICU default locale and
// time zone, whatever the machine is set to.
#include <sys/stat.h>

#include <clocale>
#include <cstdlib>

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include "tests/test_support.h"

namespace halvane_test {

std::string CorpusDir() {
  std::string dir = std::string(HALVANE_SHARED_DIR) + "/corpus";
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::string();
  return dir;
}

}  // namespace halvane_test

int main(int argc, char** argv) {
  setenv("TZ", "UTC", 1);
  setenv("LC_ALL", "C", 1);
  std::setlocale(LC_ALL, "C");
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("en_US"), status);
  icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
