// The engine's interfaces keep a fixed operation order: the two destructor entries first, then each
// operation in its place.
#include <gtest/gtest.h>

#include "inf/cab_source.h"
#include "inf/driver_sources.h"
#include "inf/engine_callbacks.h"
#include "inf/win_sources.h"
#include "tests/framework/vtable_slot.h"

namespace {

using halvane_test::VirtualSlot;

// Pins the virtual table position of each listed operation by passing its member pointer to
// VirtualSlot, so no object of these interfaces is needed. Destructor entries take slots 0 and 1,
// which is why counting starts at 2 for each interface. EXPECT_EQ carries on after a mismatch, so
// one run shows all the operations that moved.
TEST(EngineInterfaceSlots, DirectoryMapAndSources) {
  EXPECT_EQ(VirtualSlot(&WinSources::GetWindowsDir), 2u);
  EXPECT_EQ(VirtualSlot(&WinSources::GetSystem32Dir), 3u);
  EXPECT_EQ(VirtualSlot(&WinSources::GetDriversDir), 4u);
  EXPECT_EQ(VirtualSlot(&WinSources::GetDriverCacheDir), 5u);
  EXPECT_EQ(VirtualSlot(&WinSources::GetDevicePathDir), 6u);
  EXPECT_EQ(VirtualSlot(&WinSources::GetColorDir), 7u);

  EXPECT_EQ(VirtualSlot(&Drovan::CabSource::Extract), 2u);

  EXPECT_EQ(VirtualSlot(&Drovan::DriverSources::GetFileCount), 2u);
  EXPECT_EQ(VirtualSlot(&Drovan::DriverSources::GetFile), 3u);
  EXPECT_EQ(VirtualSlot(&Drovan::DriverSources::AddFiles), 4u);
  EXPECT_EQ(VirtualSlot(&Drovan::DriverSources::Clone), 5u);
}

TEST(EngineInterfaceSlots, Callbacks) {
  EXPECT_EQ(VirtualSlot(&Drovan::InfFilter::Check), 2u);

  EXPECT_EQ(VirtualSlot(&Drovan::LocationInfo::IsForcing), 2u);
  EXPECT_EQ(VirtualSlot(&Drovan::LocationInfo::IsRecursive), 3u);

  EXPECT_EQ(VirtualSlot(&Drovan::LocationCallback::RequestFile), 2u);

  // An operation inserted between OnOperation and OnProgress would leave the first two checks
  // passing and shift the last three to 5, 6 and 7.
  EXPECT_EQ(VirtualSlot(&Drovan::OperationsProgress::OnInfFile), 2u);
  EXPECT_EQ(VirtualSlot(&Drovan::OperationsProgress::OnOperation), 3u);
  EXPECT_EQ(VirtualSlot(&Drovan::OperationsProgress::OnProgress), 4u);
  EXPECT_EQ(VirtualSlot(&Drovan::OperationsProgress::OnDeviceInstall), 5u);
  EXPECT_EQ(VirtualSlot(&Drovan::OperationsProgress::OnDeviceResult), 6u);

  // Slots follow declaration order, so an operation appended after Cleanup would take 6 and leave
  // these four numbers unchanged.
  EXPECT_EQ(VirtualSlot(&Drovan::CustomInstall::SetCandidate), 2u);
  EXPECT_EQ(VirtualSlot(&Drovan::CustomInstall::SetDescription), 3u);
  EXPECT_EQ(VirtualSlot(&Drovan::CustomInstall::Install), 4u);
  EXPECT_EQ(VirtualSlot(&Drovan::CustomInstall::Cleanup), 5u);
}

}  // namespace
