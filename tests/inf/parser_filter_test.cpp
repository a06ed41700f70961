// The parser filter of the engine: the registered INF filters judge each INF file when its
// [Version] section has been read.
#include <gtest/gtest.h>

#include <vector>

#include "inf/inf_processor_impl.h"
#include "inf/install_run.h"
#include "tests/inf/inf_test_support.h"

namespace {

using halvane_test::ParseText;

// A filter with a fixed answer that notes each question.
class Filter : public Drovan::InfFilter {
 public:
  explicit Filter(uint32_t answer, std::vector<const Filter*>* asked)
      : answer_(answer), asked_(asked) {}
  uint32_t Check(const Inf*) const override {
    asked_->push_back(this);
    return answer_;
  }

 private:
  uint32_t answer_;
  std::vector<const Filter*>* asked_;
};

constexpr char kVersionOnly[] = "[Version]\nSignature=\"$Windows NT$\"\n";

TEST(ParserFilter, DecideInPointerOrder) {
  // Two filters in one array: the first element has the lower address, so it is asked first.
  constexpr uint32_t kOther = 0x1d019a;
  const struct {
    uint32_t first, second;
    bool accepted;
    size_t asked;
  } cases[] = {
      {0, 0x1d0198, true, 1},        {0x1d0198, 0, false, 1},      {0x1d0001, 0, false, 1},
      {kOther, 0, true, 2},          {kOther, 0x1d0001, false, 2}, {kOther, kOther, false, 2},
      {0x12345, 0xffffffff, false, 2},
  };
  for (const auto& c : cases) {
    std::vector<const Filter*> asked;
    Filter filters[2] = {Filter(c.first, &asked), Filter(c.second, &asked)};
    InfProcessorImpl engine(PlatformX86);
    engine.AddFilter(&filters[1]);
    engine.AddFilter(&filters[0]);
    engine.AddFilter(&filters[0]);
    engine.AddFilter(nullptr);
    FilterInfByCLSID filter(engine);
    const halvane_test::ParseOutcome outcome = ParseText(kVersionOnly, &filter);
    EXPECT_EQ(outcome.inf != nullptr, c.accepted) << c.first << " " << c.second;
    EXPECT_EQ(outcome.status, c.accepted ? 0 : 4) << c.first << " " << c.second;
    ASSERT_EQ(asked.size(), c.asked);
    EXPECT_EQ(asked[0], &filters[0]);
  }
}

TEST(ParserFilter, JudgeOnlyAtVersion) {
  std::vector<const Filter*> asked;
  Filter reject(0x1d0198, &asked);
  InfProcessorImpl engine(PlatformX86);
  FilterInfByCLSID filter(engine);
  // No filter: everything is accepted, [Version] or not.
  EXPECT_NE(ParseText(kVersionOnly, &filter).inf, nullptr);

  engine.AddFilter(&reject);
  // Without [Version] no filter is ever asked, so the INF is accepted.
  EXPECT_NE(ParseText("[Manufacturer]\nA=B\n[B]\nx=y,PCI\\X\n", &filter).inf, nullptr);
  EXPECT_TRUE(asked.empty());
  // The section name is compared ignoring case, whole.
  EXPECT_EQ(ParseText("[vErSiOn]\nx=1\n", &filter).inf, nullptr);
  EXPECT_NE(ParseText("[Version.NT]\nx=1\n", &filter).inf, nullptr);
  EXPECT_EQ(asked.size(), 1u);

  engine.RemoveFilter(&reject);
  EXPECT_NE(ParseText(kVersionOnly, &filter).inf, nullptr);
}

}  // namespace
