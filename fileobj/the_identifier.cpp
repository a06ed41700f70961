#include "fileobj/the_identifier.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <string>

#include "framework/atomic.h"

// The shared block: the count and the extra-bytes pointer, then the name with its NUL, then the
// extra bytes, all in one allocation. The block is immutable once made; only its count changes.
struct the_identifier::NameBlock {
  volatile int32_t count;
  const void* extra;  // inside this block, after the name; null when there are none

  char16_t* Name() { return reinterpret_cast<char16_t*>(this + 1); }
};

namespace {

static_assert(sizeof(the_identifier) == 2 * sizeof(void*), "table pointer, then the block pointer");
static_assert(sizeof(the_identifier::NameBlock) % alignof(char16_t) == 0,
              "the name follows the header without padding");

// The empty block of identifiers without a name or extra bytes. Its one reference is never
// released, so it is never freed; constant-initialised, so it exists before any constructor runs.
struct EmptyBlock {
  the_identifier::NameBlock head;
  char16_t name[1];
};
EmptyBlock g_empty_block = {{1, nullptr}, {u'\0'}};
static_assert(offsetof(EmptyBlock, name) == sizeof(the_identifier::NameBlock),
              "name after the head");

the_identifier::NameBlock* ShareEmptyBlock() {
  Processor::AtomicIncrement(&g_empty_block.head.count);
  return &g_empty_block.head;
}

}  // namespace

the_identifier::the_identifier(const char16_t* name, const void* extra, size_t extra_size) {
  const size_t name_units = name == nullptr ? 0 : std::char_traits<char16_t>::length(name);
  if (extra == nullptr) extra_size = 0;
  if (name_units == 0 && extra_size == 0) {
    block_ = ShareEmptyBlock();
    return;
  }
  const size_t name_bytes = (name_units + 1) * sizeof(char16_t);
  void* memory = ::operator new(sizeof(NameBlock) + name_bytes + extra_size, std::nothrow);
  if (memory == nullptr) {
    block_ = ShareEmptyBlock();
    return;
  }
  block_ = static_cast<NameBlock*>(memory);
  block_->count = 1;
  char16_t* name_copy = block_->Name();
  if (name_units != 0) std::memcpy(name_copy, name, name_units * sizeof(char16_t));
  name_copy[name_units] = u'\0';
  block_->extra = nullptr;
  if (extra_size != 0) {
    char* extra_copy = reinterpret_cast<char*>(name_copy) + name_bytes;
    std::memcpy(extra_copy, extra, extra_size);
    block_->extra = extra_copy;
  }
}

the_identifier::the_identifier(const the_identifier& other) noexcept
    : file_identifier(other), block_(other.block_) {
  Processor::AtomicIncrement(&block_->count);
}

the_identifier::~the_identifier() {
  if (Processor::AtomicDecrement(&block_->count) == 0) ::operator delete(block_);
}

file_identifier* the_identifier::Clone() const { return new (std::nothrow) the_identifier(*this); }

const char16_t* the_identifier::GetName() const noexcept { return block_->Name(); }

const void* the_identifier::GetExtra() const noexcept { return block_->extra; }

const the_identifier* AsTheIdentifier(const file_identifier* id) noexcept {
  return dynamic_cast<const the_identifier*>(id);
}
