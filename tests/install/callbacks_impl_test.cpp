// The adapter between the engine and the host's callback, the class filter and the two location
// option sets.
#include "install/callbacks_impl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fileobj/posix_dir.h"
#include "install/ide_scsi_hal_inf_filter.h"
#include "install/install_drivers_callback.h"
#include "install/location_options.h"
#include "message_ids.h"
#include "tests/inf/syntax/inf_test_util.h"
#include "tests/inf/syntax/trace_capture.h"
#include "tests/registry/reg_test_support.h"

namespace {

using Drovan::HwIdRank;

// Takes a Processor::String, which the shared engine_test::Utf8 does not; that one converts a
// plain char16_t pointer.
std::string Utf8(const Processor::String& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Stands in for the embedding program and records what the adapter forwards. Its one changeable
// answer is `cancelled`; Progress returns true whatever the position, so a test that wants a
// cancelled run must set the flag.
class Host final : public Drovan::InstallDriversCallback {
 public:
  bool Progress(uint32_t position) override {
    positions.push_back(position);
    return true;
  }
  bool IsCancelled() override { return cancelled; }
  std::unique_ptr<ri_dir> RequestDriverFolder(const HwIdRank&) override { return nullptr; }
  std::unique_ptr<ri_dir> RequestFile(const Processor::String& manufacturer,
                                      const Processor::String& model,
                                      const Processor::String& name) override {
    // The three texts are joined with '|' so that an empty one still shows: an empty model gives
    // "Maker||x.sys".
    request = Utf8(manufacturer) + "|" + Utf8(model) + "|" + Utf8(name);
    // The root directory serves merely as a folder that exists; the test checks that some folder
    // comes back, not which.
    return std::make_unique<posix_dir>("/");
  }
  bool ConnectStorage(Drovan::DriverStorage*) override { return true; }

  bool cancelled = false;
  std::vector<uint32_t> positions;
  std::string request;
};

class CallbacksImplTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests compare whole message texts, so the catalog must hold these messages before an
    // adapter raises or traces them.
    reg_test::FillCatalogTexts({MessageId::kOperationCanceled, MessageId::kRequiredFileNotFound,
                                MessageId::kDriverInstalled, MessageId::kInstallDriverFailed});
  }
  // gtest builds a new fixture for each test, so the capture starts empty and at debug level every
  // time, and its destructor puts the default level back.
  engine_test::TraceCapture traces_;
};

TEST_F(CallbacksImplTest, WithoutHostNothingIsForwardedAndAMissingFileFails) {
  CallbacksImpl adapter(nullptr);
  // These four calls need no assertion of their own: an exception leaving any of them would fail
  // the test.
  adapter.OnInfFile(u"a.inf");
  adapter.OnOperation(u"CopyFiles");
  adapter.OnProgress(50, 100);
  // The adapter keeps this device for later: its maker, ID and model come back in the error text
  // of the file request below.
  adapter.OnDeviceInstall(HwIdRank(1, "ID"), u"Maker", u"Model");
  try {
    // The call has to throw; if it returns, FAIL reports it, since the catch block would otherwise
    // be skipped unnoticed.
    static_cast<void>(adapter.RequestFile(u"x.sys"));
    FAIL() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.Code(), 0x1d0195u);
    // The place to look in is not known: the choice shows nothing, not a literal "{3}".
    EXPECT_EQ(engine_test::MessageOf(error),
              "File 'x.sys', that is required for installation of device 'Maker (ID: Model)' , "
              "cannot be found.");
  }
}

TEST_F(CallbacksImplTest, ForwardsAndRecords) {
  Host host;
  CallbacksImpl adapter(&host);
  // With a total of 100 the host receives 30, the position as given.
  adapter.OnProgress(30, 100);
  EXPECT_EQ(host.positions, std::vector<uint32_t>{30});

  // A null model empties it; the host then gets an empty model text.
  adapter.OnDeviceInstall(HwIdRank(1, "ID"), u"Maker", nullptr);
  // The request names just the file; manufacturer and model are those of the last OnDeviceInstall.
  std::unique_ptr<ri_dir> folder = adapter.RequestFile(u"x.sys");
  EXPECT_NE(folder, nullptr);
  EXPECT_EQ(host.request, "Maker||x.sys");

  // Two equal devices installed are both recorded; a failure is not.
  adapter.OnDeviceResult(HwIdRank(1, "A"), Common::Error());
  adapter.OnDeviceResult(HwIdRank(1, "A"), Common::Error());
  // A default-constructed Error stands for success, while this one carries a code and so takes the
  // failure path.
  adapter.OnDeviceResult(HwIdRank(1, "B"), Common::Error(1, 0x1d0192));
  ASSERT_EQ(adapter.GetInstalled().size(), 2u);
  std::vector<std::string> texts;
  // The level is put in front of the text, so a single search checks both: "2The driver for
  // 'A'..." is the success at level 2, "4Failed..." the failure at level 4.
  for (const auto& line : traces_.Lines()) texts.push_back(std::to_string(line.level) + line.text);
  EXPECT_NE(
      std::find(texts.begin(), texts.end(), "2The driver for 'A' has been successfully installed."),
      texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "4Failed to install driver for 'B'."),
            texts.end());
}

TEST_F(CallbacksImplTest, CancellationStopsEveryNotification) {
  Host host;
  host.cancelled = true;
  CallbacksImpl adapter(&host);
  // Runs one call and returns the code of the error it throws, or 0 if it throws none. The message
  // is checked inside the handler, so each cancelled call below is tested for its text as well as
  // its code.
  const auto code = [](const std::function<void()>& call) -> uint32_t {
    try {
      call();
    } catch (const Common::Error& error) {
      EXPECT_EQ(engine_test::MessageOf(error), "Velmark Halvane operation has been canceled.");
      return error.Code();
    }
    return 0;
  };
  EXPECT_EQ(code([&] { adapter.OnInfFile(u"a.inf"); }), 0x1d0001u);
  EXPECT_EQ(code([&] { adapter.OnOperation(u"AddReg"); }), 0x1d0001u);
  EXPECT_EQ(code([&] { adapter.OnProgress(1, 100); }), 0x1d0001u);
  EXPECT_EQ(code([&] { static_cast<void>(adapter.RequestFile(u"x.sys")); }), 0x1d0001u);
  // Before the installed device is recorded.
  EXPECT_EQ(code([&] { adapter.OnDeviceResult(HwIdRank(1, "A"), Common::Error()); }), 0x1d0001u);
  // Were the cancellation checked after recording, "A" would be in this list although the call
  // threw.
  EXPECT_TRUE(adapter.GetInstalled().empty());
  // Announcing a device never cancels.
  EXPECT_EQ(code([&] { adapter.OnDeviceInstall(HwIdRank(1, "A"), u"M", u"D"); }), 0u);
}

TEST(IdeScsiHalInfFilter, AdmitsTheBootClasses) {
  const IdeScsiHalInfFilter filter;
  // Each row is a line of [Version] and the code expected from Check, 0 meaning admitted. A GUID
  // that is not admitted gives 0x1d0198, a missing or empty ClassGuid 0x1d019a. The row with a
  // trailing "x" shows that the whole value must match, not just its beginning.
  const std::vector<std::pair<std::string, uint32_t>> cases = {
      {"ClassGuid={4D36E97D-E325-11CE-BFC1-08002BE10318}", 0},         // system, upper case
      {"ClassGuid={4d36e97b-e325-11ce-bfc1-08002be10318}", 0},         // SCSI, lower case
      {"ClassGuid={18AFF41B-E184-4FE2-8218-BACC7758257F}", 0},         // the assistant
      {"ClassGuid={36FC9E60-C465-11CF-8056-444553540000}", 0},         // USB
      {"ClassGuid={4D36E972-E325-11CE-BFC1-08002BE10318}", 0x1d0198},  // network
      {"ClassGuid={4D36E97D-E325-11CE-BFC1-08002BE10318}x", 0x1d0198},
      {"Class=System", 0x1d019a},
      {"ClassGuid=", 0x1d019a},
  };
  for (const auto& [line, expected] : cases) {
    const std::unique_ptr<Inf> inf = halvane_test::Parse("[Version]\n" + line + "\n");
    ASSERT_NE(inf, nullptr);
    EXPECT_EQ(filter.Check(inf.get()), expected) << line;
  }
}

// The two option sets are opposites: one recurses without forcing, the other forces without
// recursing. The last check expects the same object from repeated calls.
TEST(LocationOptions, StoragesRecurseAndExplicitDriversForce) {
  EXPECT_FALSE(EnableRecursionInstance()->IsForcing());
  EXPECT_TRUE(EnableRecursionInstance()->IsRecursive());
  EXPECT_TRUE(EnableForcingInstance()->IsForcing());
  EXPECT_FALSE(EnableForcingInstance()->IsRecursive());
  EXPECT_EQ(EnableForcingInstance(), EnableForcingInstance());
}

}  // namespace
