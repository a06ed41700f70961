// Tearing down the singleton registry is process-wide and one-shot, so this program holds one
// test only: the whole life of the registry, from its first singleton to the state after
// DestroyAllSingletons. Add no other test here.
#include <gtest/gtest.h>

#include <string>

#include "framework/auto_ref.h"
#include "framework/singleton.h"

namespace {

using Processor::AutoRef;

std::string destruction_log;

// Singletons that log their destruction by letter and count their constructions.
template <char kName>
class Named : public Processor::RefObject {
 public:
  Named() { ++constructed; }
  ~Named() override { destruction_log += kName; }
  static int constructed;
};

template <char kName>
int Named<kName>::constructed = 0;

template <char kName>
AutoRef<Named<kName>> Get() {
  return Processor::Singleton<Named<kName>, true>::Instance();
}

TEST(SingletonTeardown, DestroysNewestFirstSparesHoldersAndThenStaysClosed) {
  Get<'A'>();
  Get<'B'>();
  AutoRef<Named<'C'>> held = Get<'C'>();
  Get<'D'>();
  EXPECT_EQ(destruction_log, "");

  Processor::DestroyAllSingletons();
  EXPECT_EQ(destruction_log, "DBA");
  held = nullptr;  // unlinked, so its last holder destroys it
  EXPECT_EQ(destruction_log, "DBAC");

  Processor::DestroyAllSingletons();
  EXPECT_EQ(destruction_log, "DBAC");

  // After the teardown a request makes a fresh instance that nothing registers: it lives as long
  // as its holders, and the next request makes another.
  {
    AutoRef<Named<'A'>> fresh = Get<'A'>();
    EXPECT_EQ(Named<'A'>::constructed, 2);
    AutoRef<Named<'A'>> same = Get<'A'>();
    EXPECT_EQ(same.Get(), fresh.Get());
  }
  EXPECT_EQ(destruction_log, "DBACA");
  Get<'A'>();
  EXPECT_EQ(Named<'A'>::constructed, 3);
  EXPECT_EQ(destruction_log, "DBACAA");
}

}  // namespace
