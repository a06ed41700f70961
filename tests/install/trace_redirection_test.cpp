// SetTraceRedirection: the first call lowers the trace level and registers the forwarders once;
// later calls only replace the host's functions, each of which may be null. Each case runs in a
// child, since the record and the sink registry are process-wide.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/trace.h"
#include "install/exports.h"
#include "tests/fileobj/child_process.h"

namespace {

std::vector<std::string>& Seen() {
  static std::vector<std::string> seen;
  return seen;
}

std::string Narrow(const unsigned short* text) {
  std::string out;
  for (; *text != 0; ++text) out.push_back(static_cast<char>(*text));
  return out;
}

void HostText(Common::EventLevel level, uint32_t module, uint32_t code,
              const unsigned short* text) {
  Seen().push_back("text " + std::to_string(level) + " " + std::to_string(module) + " " +
                   std::to_string(code) + " " + Narrow(text));
}

void HostError(Common::EventLevel level, const Common::Error& error) {
  Seen().push_back("error " + std::to_string(level) + " " + std::to_string(error.Code()));
}

std::string Expect(const std::vector<std::string>& expected) {
  if (Seen() == expected) return "";
  std::string got;
  for (const std::string& line : Seen()) got += "[" + line + "]";
  return "got " + got;
}

TEST(TraceRedirection, FirstCallLowersTheLevelAndForwardsNothingWithoutFunctions) {
  EXPECT_EQ(halvane_test::RunInChild([] {
              if (GetTraceLevel() != kDefaultTraceLevel) return std::string("level at load");
              SetTraceRedirection(nullptr, nullptr, nullptr);
              if (GetTraceLevel() != Common::EventLevelDebug) return std::string("level not 1");
              LogMessage0(Common::EventLevelDebug, kTraceModule, 0, 0, u"dropped");
              SetTraceRedirection(&HostText, nullptr, nullptr);
              LogMessage0(Common::EventLevelDebug, kTraceModule, 7, 0, u"kept");
              return Expect({"text 1 29 7 kept"});
            }),
            "");
}

// With only a text function the error forwarder does nothing; a later call adds the error
// function, and the lines reach the host once, not once per call.
TEST(TraceRedirection, LaterCallsReplaceTheFunctions) {
  EXPECT_EQ(halvane_test::RunInChild([] {
              SetTraceRedirection(&HostText, nullptr, nullptr);
              TraceError(Common::EventLevelError, Common::Error(1, 0x1d0192));
              SetTraceRedirection(&HostText, nullptr, &HostError);
              SetTraceRedirection(&HostText, nullptr, &HostError);
              TraceError(Common::EventLevelError, Common::Error(1, 0x1d0192));
              LogMessage1(Common::EventLevelWarning, kTraceModule, 0, 0, u"a {0}", u"b");
              SetTraceRedirection(nullptr, nullptr, nullptr);
              LogMessage0(Common::EventLevelWarning, kTraceModule, 0, 0, u"gone");
              return Expect({"error 4 " + std::to_string(0x1d0192), "text 3 29 0 a b"});
            }),
            "");
}

}  // namespace
