// The module's start-up and shutdown as they run in one program built like the library: the
// catalog is there before any static object of default priority is made, and once the module's
// shutdown has begun after the collector was attached, nothing more is traced.
#include <gtest/gtest.h>

#include <string>

#include "fileobj/message_catalog_loader.h"
#include "framework/collector.h"
#include "framework/message_catalog.h"
#include "framework/module_lifecycle.h"
#include "framework/ref_object.h"
#include "framework/trace.h"
#include "framework/trace_console.h"
#include "message_ids.h"
#include "tests/fileobj/child_process.h"
#include "tests/framework/probe_meta_class.h"

namespace {

// Link the start-up initialisers into this program: the shutdown hook's registration and the
// catalog loader live in objects that nothing else here refers to.
__attribute__((used)) void (*const kShutdownHook)() = &ModuleShutdown;
__attribute__((used)) void (*const kCatalogLoader)(char*&) = &LoadModuleMessages;

// A static object of default priority that reads a catalog text while it is constructed.
const std::u16string kTextSeenAtStartUp = [] {
  const char16_t* text = CatalogText(MessageId::kCannotCreateTargetFile);
  return text != nullptr ? std::u16string(text) : std::u16string(u"(no catalog)");
}();

TEST(ModuleStartUp, ADefaultPriorityStaticReadsCatalogTexts) {
  EXPECT_EQ(kTextSeenAtStartUp, u"Cannot create target file '{0}'.");
}

// The child's report descriptor, for the sink and the output hook.
int report_fd = -1;

int ReportingHook(int character) {
  halvane_test::WriteAll(report_fd, std::string(1, static_cast<char>(character)));
  return character;
}

void ReportingSink(Common::EventLevel, uint32_t, uint32_t, const char16_t* text) {
  std::string narrow;
  for (; *text != 0; ++text) narrow += static_cast<char>(*text);
  halvane_test::WriteAll(report_fd, "sink:" + narrow + "\n");
}

class Object : public Processor::RefObject {};

// A child that traces once while it works and once more from the last step of the module's
// shutdown, the deletion of the meta classes; everything that reaches a sink or the console is
// reported.
std::string TraceOfChild(bool attach_collector) {
  const halvane_test::ChildResult child = halvane_test::RunChildThroughExit([=](int fd) {
    report_fd = fd;
    SetDebugOutputHook(&ReportingHook);
    RegisterTraceSink(&ReportingSink, nullptr, nullptr);
    if (Processor::GCContext() != 0) halvane_test::WriteAll(fd, "attached before the test\n");
    if (attach_collector) (new Object())->Release();
    halvane_test::ProbeMetaClass::Create(
        [] { LogMessage0(Common::EventLevelSevere, 0x1d, 0, 0, Processor::String(u"late")); });
    LogMessage0(Common::EventLevelSevere, 0x1d, 0, 0, Processor::String(u"early"));
  });
  EXPECT_TRUE(child.exited_cleanly());
  return child.output;
}

TEST(ModuleShutdown, NothingIsTracedOnceShutdownHasBegun) {
  EXPECT_EQ(TraceOfChild(true), "E001D0000:early\nsink:early\n");
}

// Without the collector the threshold stays, so the same trace still reaches the console; the
// registry is gone by then, with the other static objects.
TEST(ModuleShutdown, WithoutTheCollectorTheThresholdIsLeftAlone) {
  EXPECT_EQ(TraceOfChild(false), "E001D0000:early\nsink:early\nE001D0000:late\n");
}

}  // namespace
