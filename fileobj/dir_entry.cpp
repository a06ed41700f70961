/*
 * Gives a directory cursor its fallback answers and counts the references of a change callback.
 * Each fallback is a constant except GetName2 and GetAllocatedSize, which call back into the pure
 * virtual queries. A notification is on its own here: AddRef and Release share one counter, and
 * the Release that brings it to zero destroys the object.
 */
#include "fileobj/dir_entry.h"

#include "framework/atomic.h"

#if defined(__i386__)
// A notification is shared with the host: its table pointer, then its 32-bit reference count.
static_assert(sizeof(i_dir::notification) == 8, "the host's layout of a notification");
#endif

// i_dir::iterator: the defaults describe an entry about which nothing more is known.

i_dir::iterator::~iterator() = default;

uint32_t i_dir::iterator::QueryExtra1() { return 0; }

const char16_t* i_dir::iterator::GetName2() { return GetName(); }

uint32_t i_dir::iterator::QueryExtra2() { return 0; }

// The call is virtual, so an implementation that supplies just GetSize reports the same number
// here, for example 4096 for both.
uint64_t i_dir::iterator::GetAllocatedSize() { return GetSize(); }

uint64_t i_dir::iterator::GetMTime() { return 0; }

uint64_t i_dir::iterator::GetCTime() { return 0; }

uint64_t i_dir::iterator::GetCreationTime() { return 0; }

uint64_t i_dir::iterator::GetATime() { return 0; }

uint32_t i_dir::iterator::GetAttributes() { return kNoAttributes; }

uint32_t i_dir::iterator::GetMode() { return kUnknownMode; }

bool i_dir::iterator::IsHidden() { return false; }

uint32_t i_dir::iterator::GetUid() { return kUnknownId; }

uint32_t i_dir::iterator::GetGid() { return kUnknownId; }

uint32_t i_dir::iterator::QueryExtra3() { return 0; }

uint32_t i_dir::iterator::GetLinkCount() { return 1; }

uint32_t i_dir::iterator::GetDeviceMajor() { return 0; }

uint32_t i_dir::iterator::GetDeviceMinor() { return 0; }

uint32_t i_dir::iterator::QueryExtra4() { return 1; }

uint64_t i_dir::iterator::GetInode() { return 0; }

const char16_t* i_dir::iterator::GetLinkTarget() { return nullptr; }

// i_dir::notification

i_dir::notification::~notification() = default;

void i_dir::notification::AddRef() noexcept { Processor::AtomicIncrement(&count_); }

void i_dir::notification::Release() noexcept {
  // The decision rests on the value this decrement returned, not on a second read of count_: with
  // two references, the two releases get 1 and 0, and one of them deletes.
  if (Processor::AtomicDecrement(&count_) == 0) delete this;
}
