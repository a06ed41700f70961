/*
 * Keeps both option objects as function-local statics, so callers borrow the pointers and must not
 * delete them.
 */
#include "install/location_options.h"

EnableRecursion::~EnableRecursion() = default;
EnableForcing::~EnableForcing() = default;

const EnableRecursion* EnableRecursionInstance() {
  static const EnableRecursion instance;
  return &instance;
}

const EnableForcing* EnableForcingInstance() {
  static const EnableForcing instance;
  return &instance;
}
