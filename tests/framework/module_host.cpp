// A host of libhalvane.so with counting collector functions: what the library's start-up and
// shutdown ask of the collector, seen from outside. Each case runs in a child that ends through
// exit(), and every collector call and meta-class deletion is reported through a pipe, so the
// calls made by the library's last exit handler are seen as well.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "framework/collector.h"
#include "framework/ref_object.h"
#include "tests/fileobj/child_process.h"
#include "tests/framework/probe_meta_class.h"

namespace {

// The child's report descriptor; -1 in the parent, which reports nothing.
int report_fd = -1;

void Report(char event) {
  if (report_fd >= 0) halvane_test::WriteAll(report_fd, std::string(1, event));
}

}  // namespace

// The collector of this host. Allocation and its free are replaced together.
extern "C" {

intptr_t GCAttach(void) {
  Report('A');
  return 0x5eed;
}

void GCCleanup(void) { Report('C'); }

void GCDetach(void) { Report('D'); }

void* GCRefObjectAlloc(size_t size) {
  Report('+');
  return std::malloc(size);
}

void GCRefObjectFree(void* block) {
  Report('-');
  std::free(block);
}

}  // extern "C"

namespace {

class HostObject : public Processor::RefObject {};

// A child that makes a probe meta class (reported as 'M' when deleted) and then does `work`.
std::string EventsOfChild(void (*work)()) {
  const halvane_test::ChildResult child = halvane_test::RunChildThroughExit([work](int fd) {
    report_fd = fd;
    halvane_test::ProbeMetaClass::Create([] { Report('M'); });
    work();
  });
  EXPECT_TRUE(child.exited_cleanly());
  return child.output;
}

TEST(ModuleHost, WithoutObjectsTheCollectorIsNeverCalled) {
  EXPECT_EQ(EventsOfChild([] {}), "M");
}

TEST(ModuleHost, AfterOneObjectTheCollectorIsCleanedUpAndDetachedOnceBeforeTheMetaClassesGo) {
  EXPECT_EQ(EventsOfChild([] { (new HostObject())->Release(); }), "A+-CDM");
}

}  // namespace
