// The binary layout of the interfaces that the host implements or calls: the slot of every
// operation, and the interface answers of a storage.
#include <gtest/gtest.h>

#include "install/driver.h"
#include "install/driver_storage.h"
#include "install/install_drivers_callback.h"
#include "install/install_drivers_params.h"
#include "tests/framework/vtable_slot.h"

namespace {

using halvane_test::VirtualSlot;

TEST(HostInterfaces, CallbackSlots) {
  using C = Drovan::InstallDriversCallback;
  EXPECT_EQ(VirtualSlot(&C::Progress), 2u);
  EXPECT_EQ(VirtualSlot(&C::IsCancelled), 3u);
  EXPECT_EQ(VirtualSlot(&C::RequestDriverFolder), 4u);
  EXPECT_EQ(VirtualSlot(&C::RequestFile), 5u);
  EXPECT_EQ(VirtualSlot(&C::ConnectStorage), 6u);
}

TEST(HostInterfaces, StorageSlots) {
  using S = Drovan::DriverStorage;
  EXPECT_EQ(VirtualSlot(&S::Destroy), 2u);
  EXPECT_EQ(VirtualSlot(&S::QueryInterface), 3u);
  EXPECT_EQ(VirtualSlot(&S::GetMetaClass), 4u);
  EXPECT_EQ(VirtualSlot(&S::GetReserved1), 5u);
  EXPECT_EQ(VirtualSlot(&S::GetPath), 6u);
  EXPECT_EQ(VirtualSlot(&S::GetReserved2), 7u);
  EXPECT_EQ(VirtualSlot(&S::GetReservedText1), 8u);
  EXPECT_EQ(VirtualSlot(&S::GetReserved3), 9u);
  EXPECT_EQ(VirtualSlot(&S::GetReservedText2), 10u);
  EXPECT_EQ(VirtualSlot(&S::GetDirectory), 11u);
}

// The driver interfaces derive from Processor::Interface virtually: their own tables begin with
// the meta-class and interface queries, then their operations, then the destructor.
TEST(HostInterfaces, DriverSlots) {
  using D = Drovan::Driver;
  EXPECT_EQ(VirtualSlot(&D::GetMetaClass), 0u);
  EXPECT_EQ(VirtualSlot(&D::QueryInterface), 1u);
  EXPECT_EQ(VirtualSlot(&D::GetManufacturer), 2u);
  EXPECT_EQ(VirtualSlot(&D::GetModel), 3u);
  EXPECT_EQ(VirtualSlot(&D::GetSources), 4u);
  EXPECT_EQ(VirtualSlot(&D::GetInf), 5u);

  using S = Drovan::Sources;
  EXPECT_EQ(VirtualSlot(&S::GetMetaClass), 0u);
  EXPECT_EQ(VirtualSlot(&S::QueryInterface), 1u);
  EXPECT_EQ(VirtualSlot(&S::GetCount), 2u);
  EXPECT_EQ(VirtualSlot(&S::GetDirectory), 3u);
  EXPECT_EQ(VirtualSlot(&S::SetCallback), 4u);

  EXPECT_EQ(VirtualSlot(&DriverList::GetMetaClass), 0u);
  EXPECT_EQ(VirtualSlot(&DriverList::QueryInterface), 1u);
  EXPECT_EQ(VirtualSlot(&DriverList::GetCount), 2u);
  EXPECT_EQ(VirtualSlot(&DriverList::GetDriver), 3u);
  EXPECT_EQ(VirtualSlot(&DriverList::GetSources), 4u);

  // A direct Processor::Interface: destructor, deleting destructor, Destroy, the two queries.
  using C = Drovan::DriverCallback;
  EXPECT_EQ(VirtualSlot(&C::QueryInterface), 3u);
  EXPECT_EQ(VirtualSlot(&C::GetMetaClass), 4u);
  EXPECT_EQ(VirtualSlot(&C::RequestFile), 5u);
  EXPECT_EQ(VirtualSlot(&C::RequestDirectory), 6u);
}

}  // namespace
