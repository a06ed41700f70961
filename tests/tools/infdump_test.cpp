// The infdump tool: its listing, its sentences on failure and its exit status.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "tests/fileobj/posix_test_util.h"

namespace {

// A status of -1 means that the tool could not be started or did not exit normally, for instance
// because a signal ended it.
struct ToolRun {
  int status;
  std::string out;  // standard output, or standard error with `errors`
};

ToolRun Infdump(const std::string& arguments, bool errors = false) {
  // popen reads standard output only. For errors the order of the redirections matters: standard
  // error is first pointed at the pipe, then standard output is thrown away; the other way round
  // both would be lost.
  const std::string command = std::string(HALVANE_BINARY_DIR) + "/bin/infdump " + arguments +
                              (errors ? " 2>&1 >/dev/null" : " 2>/dev/null");
  ToolRun run{-1, ""};
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, got);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class InfdumpTest : public ::testing::Test {
 protected:
  // Returns the path in single quotes, ready for the shell command. The stream is a temporary, so
  // the file is flushed and closed before the tool is run on it.
  std::string Write(const std::string& name, const std::string& bytes) {
    std::ofstream(scratch_ / name, std::ios::binary) << bytes;
    return "'" + (scratch_ / name) + "'";
  }
  halvane_test::ScratchDir scratch_;
};

// The [strings] section comes out first although it stands second, and the two [Version] blocks
// merge into one. Byte E9 becomes C3 A9 in UTF-8. A line without a key starts with a tab, and "#
// hash" counts as such a line unless --hash-comments is given.
TEST_F(InfdumpTest, ListsSectionsInParserOrderWithTabSeparatedFields) {
  const std::string file = Write(
      "a.inf", "[Version]\nSignature = \"$Windows NT$\"\n[strings]\nName = \"Caf\xE9, Ltd\"\n"
               "[Version]\nClass = Net ; comment\nplain, two\n# hash\n");
  const ToolRun run = Infdump(file);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "[STRINGS]\nName\tCaf\xC3\xA9, Ltd\n[VERSION]\nSignature\t$Windows NT$\nClass\tNet\n"
            "\tplain\ttwo\n\t# hash\n");
  const ToolRun hashed = Infdump(file + " --hash-comments");
  EXPECT_EQ(hashed.status, 0);
  EXPECT_EQ(hashed.out.find("# hash"), std::string::npos);
}

TEST_F(InfdumpTest, Utf16TextComesOutAsUtf8) {
  std::string bytes = "\xFF\xFE";
  for (char16_t unit : std::u16string(u"[s]\r\nk = \u20AC\r\n")) {
    // The low byte goes first, matching the FF FE mark: U+20AC is written as AC 20 and must come
    // out as E2 82 AC.
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  const ToolRun run = Infdump(Write("w.inf", bytes));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "[S]\nk\t\xE2\x82\xAC\n");
}

// Status 1 stands for a file that opened but could not be parsed or read, 2 for a file that cannot
// be opened or a wrong command line.
TEST_F(InfdumpTest, FailuresAreExplainedWithNonZeroStatus) {
  struct Case {
    std::string arguments;
    int status;
    const char* says;
  } cases[] = {
      {Write("open.inf", "[a]\nk=v\n  [b\n"), 1, "line 3: a section header is not closed"},
      {Write("key.inf", "[a]\n= v\n"), 1, "has an empty key"},
      {Write("short.inf", "x"), 1, "could not be read"},
      {"'" + (scratch_ / "none.inf") + "'", 2, "cannot be opened"},
      {"", 2, "usage: infdump FILE"},
      {"--bogus", 2, "usage: infdump FILE"},
  };
  for (const Case& c : cases) {
    const ToolRun run = Infdump(c.arguments, true);
    EXPECT_EQ(run.status, c.status) << c.arguments;
    EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
  }
}

}  // namespace
