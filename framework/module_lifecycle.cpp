#include "framework/module_lifecycle.h"

#include <cstdlib>

#include "framework/collector.h"
#include "framework/meta_class.h"
#include "framework/singleton.h"
#include "framework/trace.h"

void ModuleShutdown() {
  if (Processor::GCContext() != 0) {
    SetTraceLevel(TraceLevelShutdown);
    Processor::DestroyAllSingletons();
    Processor::GCDetachOnce();
  }
  Processor::TearDownMetaClasses();
}

namespace {

// The first initialiser of the library, so ModuleShutdown is the first exit handler registered and
// the last to run: the static locks it takes, the registries it tears down and the meta classes it
// deletes are then used by nothing else.
__attribute__((constructor(101))) void RegisterModuleShutdown() { std::atexit(ModuleShutdown); }

}  // namespace
