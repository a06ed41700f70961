#pragma once
// The two fixed option sets of the locations that the driver installation registers: storages are
// searched recursively, the folders of the host's explicit drivers are preferred (forcing) and
// searched at their top only. Each has one process-wide instance, made on first use.
#include "inf/engine_callbacks.h"

class EnableRecursion final : public Drovan::LocationInfo {
 public:
  ~EnableRecursion() override;
  bool IsForcing() const override { return false; }
  bool IsRecursive() const override { return true; }
};

class EnableForcing final : public Drovan::LocationInfo {
 public:
  ~EnableForcing() override;
  bool IsForcing() const override { return true; }
  bool IsRecursive() const override { return false; }
};

const EnableRecursion* EnableRecursionInstance();
const EnableForcing* EnableForcingInstance();
