/*
 * Checks error handles and the reference-counted records behind them, from construction to
 * release. A handle with no record means success; otherwise it points at a record that may link to
 * a cause, forming a chain that several handles can share. The tests watch record addresses and
 * counts to show when SetCause edits in place and when it clones first. Chains rebuilt from
 * serialized bytes are then tried with intact, cut and altered input. The helpers at the top walk
 * a chain either by raw pointers, which leaves the counts alone, or through the public getters.
 */
#include "framework/error.h"

#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/error_record.h"
#include "tests/framework/error_blob_writer.h"

namespace {

using Common::Error;
using Common::ErrorRecord;

std::u16string MessageOf(const Error& error) {
  // Starts non-empty so that a GetMessage that left the string alone for an empty message would be
  // caught.
  std::u16string out = u"stale";
  error.GetMessage(out);
  return out;
}

std::u16string Widen(const char* text) {
  std::u16string out;
  // Reads through unsigned char because a signed char would be sign-extended: the byte 0xE9 has to
  // become U+00E9, not 0xFFE9.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    out.push_back(*p);
  }
  return out;
}

// Needs an error with a record; on success the pointer is null.
int32_t CountOf(const Error& error) { return error.Record()->count; }

// The codes of the chain, from the error down.
std::vector<uint32_t> ChainCodes(const Error& error) {
  std::vector<uint32_t> codes;
  // Follows the raw cause pointers without making handles, so reference counts do not change.
  // Success gives an empty list.
  for (const ErrorRecord* r = error.Record(); r != nullptr; r = r->cause) codes.push_back(r->code);
  return codes;
}

Error Deserialize(const std::vector<unsigned char>& blob) {
  // An exact-size heap copy, so that a read past the end is seen by the address sanitizer.
  std::unique_ptr<unsigned char[]> copy(new unsigned char[blob.size()]);
  // The data pointer of an empty vector may be null, which memcpy must not be given even for zero
  // bytes.
  if (!blob.empty()) std::memcpy(copy.get(), blob.data(), blob.size());
  // The copy is freed on return, so the error must own its texts; a pointer left into the blob
  // would show up as a use after free.
  return Common::DeserializeError(copy.get(), blob.size());
}

// Null and the empty string both give no names. For "size,path" the comma at index 4 ends the
// first name and the second starts at index 5; a trailing comma would give an empty last name.
std::vector<std::string> SplitNames(const char* names) {
  std::vector<std::string> out;
  if (names == nullptr || *names == 0) return out;
  std::string all(names);
  size_t start = 0;
  for (size_t comma; (comma = all.find(',', start)) != std::string::npos; start = comma + 1) {
    out.push_back(all.substr(start, comma - start));
  }
  out.push_back(all.substr(start));
  return out;
}

// Reads everything an error chain offers, so that the sanitizers see every byte it points at.
size_t TouchChain(const Error& error) {
  size_t depth = 0;
  // GetCause returns success after the last record, and its code 0 ends the loop. The count of
  // steps is therefore the number of records.
  for (Error e = error; e.Code() != 0; e = e.GetCause(), ++depth) {
    std::u16string message;
    e.GetMessage(message);
    for (const std::string& name : SplitNames(e.GetFieldNames())) {
      (void)e.GetNumberField(name.c_str());
      // A field answers only to the getter of its own type, so each name is tried with all of
      // them; strlen then reads up to the terminator.
      if (const char* a = e.GetAnsiField(name.c_str())) (void)std::strlen(a);
      if (const char16_t* w = e.GetWideField(name.c_str())) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(w) % alignof(char16_t), 0u);
        (void)std::char_traits<char16_t>::length(w);
      }
    }
  }
  return depth;
}

// ---- values and records ----

TEST(ErrorTest, CodeZeroGivesSuccessWhateverTheConstructor) {
  const std::vector<std::function<Error()>> makers = {
      [] { return Error(); },
      [] { return Error(7, 0, u"text"); },
      [] { return Error(7, 0, "text"); },
      [] { return Error(7, 0); },
      [] { return Error(7, 0, u"text", u"token"); },
      [] { return Error(static_cast<ErrorRecord*>(nullptr)); },
      [] { return Error(Error::kSuccess); },
  };
  // Code 0 wins over any texts given, so no record is made. The field names are null here, whereas
  // a record without fields returns an empty string.
  for (size_t i = 0; i < makers.size(); ++i) {
    SCOPED_TRACE(i);
    const Error e = makers[i]();
    EXPECT_EQ(e.Record(), nullptr);
    EXPECT_EQ(e.Code(), 0u);
    EXPECT_EQ(e.GetTag(), 0u);
    EXPECT_EQ(MessageOf(e), u"");
    EXPECT_EQ(e.GetFieldNames(), nullptr);
    EXPECT_EQ(e.GetNumberField("code"), 0);
    EXPECT_EQ(e.GetWideField("token"), nullptr);
    EXPECT_EQ(e.GetCause().Code(), 0u);
  }
}

TEST(ErrorTest, TextRecordsCopyTheirTexts) {
  char16_t wide[] = u"disk full";
  char narrow[] = "caf\xE9";
  const Error w(0x1122334455667788ULL, 0x40005, wide);
  const Error a(1, 0x40006, narrow);
  // Changing the sources after construction shows whether the records kept copies or pointers.
  wide[0] = u'X';
  narrow[0] = 'X';

  EXPECT_EQ(MessageOf(w), u"disk full");
  EXPECT_EQ(w.GetTag(), 0x1122334455667788ULL);
  EXPECT_EQ(w.Code(), 0x40005u);
  EXPECT_EQ(w.GetCode(), 0x40005u);
  // The size counts the header and the text with its terminator: 10 units, or 20 bytes, for "disk
  // full", and 5 bytes for the narrow text.
  EXPECT_EQ(w.Record()->size, sizeof(Common::ErrorTextRecord) + sizeof wide);
  EXPECT_EQ(MessageOf(a), u"caf\u00e9");
  EXPECT_EQ(a.Record()->size, sizeof(Common::ErrorTextRecord) + sizeof narrow);
  // The names "code" and "token" belong to other record kinds, so a plain text record must answer
  // as for any unknown field.
  for (const Error* e : {&w, &a}) {
    EXPECT_STREQ(e->GetFieldNames(), "");
    EXPECT_EQ(e->GetNumberField("code"), 0);
    EXPECT_EQ(e->GetWideField("token"), nullptr);
    EXPECT_EQ(CountOf(*e), 1);
  }

  const Error bare(2, 0x40007);
  EXPECT_EQ(MessageOf(bare), u"");
  // Without a text argument the record has no message slot either, so it is just the common
  // header.
  EXPECT_EQ(bare.Record()->size, sizeof(ErrorRecord));
  EXPECT_STREQ(bare.GetFieldNames(), "");
  // A null text is accepted and reads back as an empty message. The casts choose between the two
  // overloads.
  EXPECT_EQ(MessageOf(Error(3, 0x40008, static_cast<const char16_t*>(nullptr))), u"");
  EXPECT_EQ(MessageOf(Error(3, 0x40008, static_cast<const char*>(nullptr))), u"");
}

TEST(ErrorTest, TokenRecordCarriesTokenField) {
  const Error e(0x71b8bfe1e576dc38ULL, 1, u"Cannot load the dynamic library.", u"libx.so");
  EXPECT_EQ(MessageOf(e), u"Cannot load the dynamic library.");
  ASSERT_NE(e.GetWideField("token"), nullptr);
  EXPECT_EQ(std::u16string(e.GetWideField("token")), u"libx.so");
  // Names are compared with case, and the value is available as UTF-16 only.
  EXPECT_EQ(e.GetWideField("Token"), nullptr);
  EXPECT_EQ(e.GetAnsiField("token"), nullptr);
  EXPECT_STREQ(e.GetFieldNames(), "token");

  // A clone (forced by sharing) still finds both copies by their offsets.
  Error shared = e;
  // Both handles hold the record, so it must be cloned before its cause can change; the inequality
  // below confirms that the clone path ran.
  shared.SetCause(Error(1, 2));
  ASSERT_NE(shared.Record(), e.Record());
  EXPECT_EQ(MessageOf(shared), u"Cannot load the dynamic library.");
  EXPECT_EQ(std::u16string(shared.GetWideField("token")), u"libx.so");
}

TEST(ErrorTest, ErrnoCauseCarriesNumberAndSystemText) {
  Error e(5, 0x40001, u"Error occurred while reading the file.");
  e.SetErrnoCause(ENOENT);
  const Error cause = e.GetCause();
  EXPECT_EQ(cause.Code(), 0xFFF1u);
  EXPECT_EQ(cause.GetTag(), 0xbd28fdbd64edb8cdULL);
  EXPECT_EQ(cause.GetNumberField("code"), 2);
  EXPECT_EQ(cause.GetNumberField("Code"), 0);
  EXPECT_STREQ(cause.GetFieldNames(), "code");
  // The system text has 8-bit characters, so it is compared after the same byte-by-byte widening
  // that messages get.
  EXPECT_EQ(MessageOf(cause), Widen(std::strerror(ENOENT)));

  // The value is zero-extended, and a clone keeps the value that the size word holds.
  Error negative(1, 3);
  negative.SetErrnoCause(-1);
  // This handle and the cause link of the first error share the record, so the next SetCause has
  // to clone it.
  Error errno_copy = negative.GetCause();
  errno_copy.SetCause(Error(1, 4));
  EXPECT_NE(errno_copy.Record(), negative.GetCause().Record());
  EXPECT_EQ(errno_copy.GetNumberField("code"), 0xFFFFFFFFLL);
  // For this kind the size word holds the errno value and not a length. A clone that took it as a
  // byte count would ask for almost 4 GiB.
  EXPECT_EQ(errno_copy.Record()->size, 0xFFFFFFFFu);
  EXPECT_EQ(MessageOf(errno_copy), MessageOf(negative.GetCause()));
}

// ---- sharing, causes and copy on write ----

TEST(ErrorTest, HandlesShareRecordAndCopyOnWrite) {
  const Error old_cause(1, 0x10, u"old cause");
  Error a(2, 0x20, u"top");
  a.SetCause(old_cause);
  // Copying a handle makes no record; it only raises the count from 1 to 2.
  Error b = a;
  ASSERT_EQ(a.Record(), b.Record());
  EXPECT_EQ(CountOf(a), 2);

  b.SetCause(Error(3, 0x30, u"new cause"));
  EXPECT_NE(a.Record(), b.Record());
  // The handle b moved to its clone and gave up its reference, which leaves the original to a
  // alone.
  EXPECT_EQ(CountOf(a), 1);
  EXPECT_EQ(ChainCodes(a), (std::vector<uint32_t>{0x20, 0x10}));
  EXPECT_EQ(ChainCodes(b), (std::vector<uint32_t>{0x20, 0x30}));
  EXPECT_EQ(MessageOf(b), u"top");
  EXPECT_EQ(b.GetTag(), 2u);
  EXPECT_EQ(CountOf(old_cause), 2);  // held by `old_cause` and by a's record only
}

TEST(ErrorTest, SetCauseChangesAnUnsharedRecordInPlace) {
  Error e(1, 0x20, u"top");
  // Kept as a plain pointer, which adds no reference, so the record still counts as unshared and
  // its address can be compared later.
  const ErrorRecord* const record = e.Record();
  const Error first(1, 0x10);
  e.SetCause(first);
  EXPECT_EQ(CountOf(first), 2);
  e.SetCause(Error(1, 0x11));
  EXPECT_EQ(e.Record(), record);
  EXPECT_EQ(CountOf(first), 1);  // the replaced cause was released
  EXPECT_EQ(ChainCodes(e), (std::vector<uint32_t>{0x20, 0x11}));

  // Setting success as the cause clears the link but keeps the record.
  e.SetCause(Error::kSuccess);
  EXPECT_EQ(e.Record(), record);
  EXPECT_EQ(e.GetCause().Code(), 0u);
}

TEST(ErrorTest, SetCauseOnSuccessBecomesTheCause) {
  Error cause(9, 0x42, u"cause");
  cause.SetCause(Error(9, 0x43));
  Error e;
  e.SetCause(cause);
  // A success handle has no record to hang a cause on, so it takes over the given error, including
  // that error's own causes.
  EXPECT_EQ(e.Record(), cause.Record());
  EXPECT_EQ(MessageOf(e), u"cause");
  EXPECT_EQ(ChainCodes(e), (std::vector<uint32_t>{0x42, 0x43}));

  Error still_empty;
  // With success on both sides there is still nothing to hold.
  still_empty.SetCause(Error());
  EXPECT_EQ(still_empty.Record(), nullptr);
}

TEST(ErrorTest, ErrorAsItsOwnCauseMakesNoCycle) {
  Error e(1, 0x20, u"top");
  // The record is both the target and the new cause, so linking it in place would make it point at
  // itself. The handle moves to a clone whose cause is the original, which gives the code 0x20
  // twice.
  e.SetCause(e);
  EXPECT_EQ(ChainCodes(e), (std::vector<uint32_t>{0x20, 0x20}));
  EXPECT_NE(e.Record(), e.Record()->cause);
  // Only the clone's cause link still holds the original, since the handle now holds the clone.
  EXPECT_EQ(e.Record()->cause->count, 1);
}

TEST(ErrorTest, AssignmentSharesAndReleases) {
  Error a(1, 0x1, u"a");
  const Error b(2, 0x2, u"b");
  Error keep_a = a;
  a = b;
  EXPECT_EQ(a.Record(), b.Record());
  EXPECT_EQ(CountOf(b), 2);
  // The assignment released the old record, leaving the copy made before it as its one holder.
  EXPECT_EQ(CountOf(keep_a), 1);
  const Error& same = a;
  a = same;  // self-assignment keeps the reference
  EXPECT_EQ(CountOf(b), 2);
  a = Error::kSuccess;
  EXPECT_EQ(a.Code(), 0u);
  EXPECT_EQ(CountOf(b), 1);
}

// Runs `body` on a thread with a small stack, which a recursion as deep as the chains below would
// overflow.
void RunOnSmallStack(std::function<void()> body) {
  // For chains of 100000 records, 256 KiB leaves under 3 bytes a record, far less than a stack
  // frame needs.
  constexpr size_t kStackBytes = 256 * 1024;
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, kStackBytes), 0);
  pthread_t thread;
  // A lambda without captures converts to the plain function pointer that pthread_create takes;
  // the body travels through the void pointer instead.
  auto trampoline = [](void* arg) -> void* {
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, trampoline, &body), 0);
  // The thread uses the address of a parameter of this function, so it must have ended before the
  // function returns.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(ErrorTest, DeepChainsAreReleasedWithoutRecursion) {
  constexpr uint32_t kDepth = 100000;
  // Held by pointer so that the test can choose on which thread the chain is destroyed.
  auto built = std::make_unique<Error>(1, 1);
  for (uint32_t code = 2; code <= kDepth; ++code) {
    Error next(1, code);
    // Each new error goes on top of the chain so far, so the head ends with code kDepth and the
    // bottom record has code 1.
    next.SetCause(*built);
    *built = next;
  }
  EXPECT_EQ(ChainCodes(*built).size(), kDepth);

  halvane_test::ErrorBlobWriter writer;
  // Codes start at 1 because a code of 0 would end the list in the blob.
  for (uint32_t code = 1; code <= kDepth; ++code) writer.Record(code, 0, "");
  auto rebuilt = std::make_unique<Error>(Deserialize(writer.Finish()));
  EXPECT_EQ(ChainCodes(*rebuilt).size(), kDepth);

  RunOnSmallStack([&] {
    // These handles hold the last references, so each reset releases a whole chain on the small
    // stack.
    built.reset();
    rebuilt.reset();
  });
  // A failed ASSERT in RunOnSmallStack leaves only that function, so these checks also notice that
  // the body never ran.
  EXPECT_EQ(built, nullptr);
  EXPECT_EQ(rebuilt, nullptr);
}

// ---- the out-of-memory record ----

TEST(ErrorTest, OutOfMemoryRecordIsSharedAndClonesCompletely) {
  ErrorRecord* const oom = Common::OutOfMemoryRecord();
  // Counts are compared with this starting value because the record is shared by the whole
  // program. At least one reference exists before the handle below is made.
  const int32_t count_before = oom->count;
  EXPECT_GE(count_before, 1);
  {
    Error e(oom);
    EXPECT_EQ(e.Code(), 0xFFF2u);
    EXPECT_EQ(e.GetTag(), 0u);
    EXPECT_EQ(MessageOf(e), u"");
    EXPECT_STREQ(e.GetFieldNames(), "");

    // A cause on a handle of the static record goes to a clone; the static record stays as it is.
    e.SetCause(Error(1, 0x55));
    EXPECT_NE(e.Record(), oom);
    EXPECT_EQ(oom->cause, nullptr);
    EXPECT_EQ(e.Code(), 0xFFF2u);
    EXPECT_EQ(ChainCodes(e), (std::vector<uint32_t>{0xFFF2, 0x55}));
  }
  // The handle and its clone are gone by now, so whatever references they took on the static
  // record must have been returned.
  EXPECT_EQ(oom->count, count_before);

  // Clone returns a raw record with a count of 1 that belongs to the caller, which is why the test
  // ends by releasing it.
  ErrorRecord* const clone = oom->kind->Clone(oom);
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->count, 1);
  EXPECT_EQ(clone->code, 0xFFF2u);
  EXPECT_EQ(clone->cause, nullptr);
  EXPECT_EQ(clone->kind, &Common::kNoTextRecordKind);
  EXPECT_EQ(clone->size, sizeof(ErrorRecord));
  // The OR is 0 only if both halves of the tag are 0.
  EXPECT_EQ(clone->tag_low | clone->tag_high, 0u);
  Error::ReleaseChain(clone);
}

// ---- deserialized errors ----

std::vector<unsigned char> ThreeRecordBlob() {
  // The three field types appear in varied order. The wide values are UTF-8 in the blob, while the
  // byte 0xE9 in "host" is no valid UTF-8 and has to pass through undecoded.
  return halvane_test::ErrorBlobWriter()
      .Record(0x1d019d, 0x0123456789ABCDEFULL, "Failed to open directory.")
      .Number("size", -2)
      .Wide("path", "caf\xC3\xA9 \xE2\x82\xAC")
      .Ansi("host", "srv\xE9")
      .Record(0x40001, 0x1122334455667788ULL, "")
      .Number("attempts", 0x7FFFFFFFFFFFFFFFLL)
      .Record(0xFFF1, 7, "last")
      .Ansi("ab", "x")
      .Wide("name", "\xC3\xA9")
      .Finish();
}

TEST(ErrorBlobTest, RebuildsChainWithFields) {
  const Error e = Deserialize(ThreeRecordBlob());
  ASSERT_EQ(ChainCodes(e), (std::vector<uint32_t>{0x1d019d, 0x40001, 0xFFF1}));
  EXPECT_EQ(CountOf(e), 1);
  EXPECT_EQ(e.GetTag(), 0x0123456789ABCDEFULL);
  EXPECT_EQ(MessageOf(e), u"Failed to open directory.");
  EXPECT_STREQ(e.GetFieldNames(), "size,path,host");
  // Stored as the low half 0xFFFFFFFE followed by 0xFFFFFFFF; joined and read as signed, they give
  // -2 again.
  EXPECT_EQ(e.GetNumberField("size"), -2);
  ASSERT_NE(e.GetWideField("path"), nullptr);
  EXPECT_EQ(std::u16string(e.GetWideField("path")), u"caf\u00e9 \u20ac");
  EXPECT_STREQ(e.GetAnsiField("host"), "srv\xE9");

  const Error second = e.GetCause();
  EXPECT_EQ(CountOf(second), 2);  // the first record's cause word and `second`
  EXPECT_EQ(second.GetTag(), 0x1122334455667788ULL);
  EXPECT_EQ(MessageOf(second), u"");
  EXPECT_EQ(second.GetNumberField("attempts"), 0x7FFFFFFFFFFFFFFFLL);

  const Error third = second.GetCause();
  EXPECT_STREQ(third.GetFieldNames(), "ab,name");
  EXPECT_STREQ(third.GetAnsiField("ab"), "x");
  EXPECT_EQ(std::u16string(third.GetWideField("name")), u"\u00e9");
  // The deserialized kind is what a blob makes, whatever the code says.
  EXPECT_EQ(third.Record()->kind, &Common::kDeserializedRecordKind);
  // An errno record with this same code would have a "code" field, but here only the fields
  // written in the blob exist.
  EXPECT_EQ(third.GetNumberField("code"), 0);
  TouchChain(e);
}

TEST(ErrorBlobTest, FieldLookupIsExactAndTyped) {
  const Error e = Deserialize(halvane_test::ErrorBlobWriter()
                                  .Record(1, 0, "m")
                                  .Number("size", 9)
                                  .Ansi("name", "n")
                                  .Wide("wide", "w")
                                  .Ansi("a,b", "comma")
                                  .Finish());
  ASSERT_EQ(e.Code(), 1u);
  // Wrong types.
  EXPECT_EQ(e.GetAnsiField("size"), nullptr);
  // A lookup with the wrong type gives null or 0, just like an unknown name, and does not convert
  // the value.
  EXPECT_EQ(e.GetWideField("size"), nullptr);
  EXPECT_EQ(e.GetNumberField("name"), 0);
  EXPECT_EQ(e.GetWideField("name"), nullptr);
  EXPECT_EQ(e.GetAnsiField("wide"), nullptr);
  // Prefixes, extensions and other cases of a stored name.
  for (const char* name : {"siz", "sizes", "Size", "", "s"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(e.GetNumberField(name), 0);
  }
  EXPECT_EQ(e.GetNumberField(nullptr), 0);
  // A stored name holding ',' is listed as two names; only the first has a value, which is the
  // value of the field at that position.
  EXPECT_STREQ(e.GetFieldNames(), "size,name,wide,a,b");
  EXPECT_STREQ(e.GetAnsiField("a"), "comma");
  // In the list, "a" is the fourth name and takes the fourth field, while "b" is the fifth and
  // there is no fifth field.
  EXPECT_EQ(e.GetAnsiField("b"), nullptr);
  EXPECT_EQ(e.GetNumberField("b"), 0);

  const Error no_fields = Deserialize(halvane_test::ErrorBlobWriter().Record(2, 0, "m").Finish());
  EXPECT_STREQ(no_fields.GetFieldNames(), "");
  EXPECT_EQ(no_fields.GetAnsiField(""), nullptr);
}

TEST(ErrorBlobTest, WideValuesAreAlignedWhateverPrecedesThem) {
  // Names and values of every length parity in front of a 'W' value.
  for (const char* before : {"", "a", "ab", "abc"}) {
    SCOPED_TRACE(before);
    const Error e = Deserialize(halvane_test::ErrorBlobWriter()
                                    .Record(1, 0, before)
                                    .Ansi(std::string("x") + before, before)
                                    .Wide("w", "\xE2\x82\xAC")
                                    .Wide("v", "ok")
                                    .Finish());
    ASSERT_NE(e.GetWideField("w"), nullptr);
    EXPECT_EQ(std::u16string(e.GetWideField("w")), u"\u20ac");
    EXPECT_EQ(std::u16string(e.GetWideField("v")), u"ok");
    EXPECT_STREQ(e.GetAnsiField((std::string("x") + before).c_str()), before);
    TouchChain(e);  // checks the alignment of every UTF-16 value
  }
}

TEST(ErrorBlobTest, MalformedBlobsKeepTheRecordsBeforeTheFault) {
  using halvane_test::ErrorBlobWriter;
  // The lambda returns a copy of the writer, though Record returns a reference to a temporary, so
  // each case can extend a writer of its own.
  const auto good = [] { return ErrorBlobWriter().Record(0x11, 1, "first"); };
  std::vector<unsigned char> wrong_version = good().Finish();
  // Byte 0 is the version, and nothing after it is read if it is not 1.
  wrong_version[0] = 2;
  struct Case {
    const char* name;
    std::vector<unsigned char> blob;
    std::vector<uint32_t> codes;
  };
  // A fault drops the record it occurs in, even if its earlier parts were valid, and ends the
  // chain there. A bad second record therefore leaves {0x11}, and a bad first one leaves success.
  const std::vector<Case> cases = {
      {"empty", {}, {}},
      {"version only", {1}, {}},
      {"wrong version", wrong_version, {}},
      {"code 0 first", ErrorBlobWriter().Finish(), {}},
      {"no end code", good().Record(0x12, 2, "second").FinishWithoutEnd(), {0x11, 0x12}},
      {"unknown type in first", ErrorBlobWriter().Record(0x11, 1, "m").Raw("x", 'Q', "").Finish(),
       {}},
      {"unknown type in second", good().Record(0x12, 2, "s").Raw("x", 'Q', "").Finish(), {0x11}},
      {"lower-case type", good().Record(0x12, 2, "s").Raw("x", 'n', "12345678").Finish(), {0x11}},
      {"invalid UTF-8 message", good().Record(0x12, 2, "\xC3").Finish(), {0x11}},
      {"four-byte UTF-8 message", ErrorBlobWriter().Record(0x11, 1, "\xF0\x9F\x98\x80").Finish(),
       {}},
      {"invalid UTF-8 wide value", good().Record(0x12, 2, "s").Wide("w", "\x80").Finish(),
       {0x11}},
      {"8-bit value is not decoded", good().Ansi("a", "\xFF\xC3").Finish(), {0x11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Error e = Deserialize(c.blob);
    EXPECT_EQ(ChainCodes(e), c.codes);
    TouchChain(e);
  }
}

TEST(ErrorBlobTest, EveryTruncationStaysInsideTheBlob) {
  const std::vector<unsigned char> blob = ThreeRecordBlob();
  const Error whole = Deserialize(blob);
  ASSERT_EQ(ChainCodes(whole).size(), 3u);
  size_t previous_depth = 0;
  // The upper bound is included, so the last round is the whole blob; length 0 is the empty one.
  for (size_t length = 0; length <= blob.size(); ++length) {
    SCOPED_TRACE(length);
    const Error e = Deserialize(std::vector<unsigned char>(blob.begin(), blob.begin() + length));
    const size_t depth = TouchChain(e);
    // Adding a byte can complete a record but must never lose one that was already complete.
    EXPECT_GE(depth, previous_depth);
    previous_depth = depth;
    // Whatever was built is complete: each record equals the one of the whole blob.
    Error expected = whole;
    // Both chains advance together, so each rebuilt record is compared with the one at the same
    // depth.
    for (Error got = e; got.Code() != 0; got = got.GetCause(), expected = expected.GetCause()) {
      EXPECT_EQ(got.Code(), expected.Code());
      EXPECT_EQ(MessageOf(got), MessageOf(expected));
      EXPECT_STREQ(got.GetFieldNames(), expected.GetFieldNames());
    }
  }
  // The end code is not needed, but the byte that ends the last record's fields is.
  EXPECT_EQ(previous_depth, 3u);
}

TEST(ErrorBlobTest, CorruptedBytesStayInsideTheBlob) {
  const std::vector<unsigned char> blob = ThreeRecordBlob();
  // The values aim at the parser's decisions: 0x00 ends a text or the fields, 0x2C is the comma
  // that separates listed names, the letters are type bytes, and the values from 0x80 up break or
  // start UTF-8 sequences.
  const unsigned char replacements[] = {0x00, 0x01, 0x2C, 'A', 'N', 'W', 0x80, 0xC3, 0xE0, 0xFF};
  for (size_t at = 0; at < blob.size(); ++at) {
    for (unsigned char value : replacements) {
      std::vector<unsigned char> corrupt = blob;
      corrupt[at] = value;
      SCOPED_TRACE(testing::Message() << "byte " << at << " = " << int(value));
      // A corrupted byte may split a record in two, but each needs at least 14 bytes.
      EXPECT_LE(TouchChain(Deserialize(corrupt)), blob.size() / 14);
    }
  }
}

TEST(ErrorBlobTest, ReadsTheBlobOfAnIndependentWriter) {
  // Written by tests/fuzz/seeds/make_error_blob_seeds.py.
  std::ifstream in(HALVANE_SOURCE_DIR "/tests/fuzz/seeds/error_blob/valid_chain.bin",
                   std::ios::binary);
  // Stops here if the file cannot be opened, since an empty blob would give success and only
  // confuse the checks below.
  ASSERT_TRUE(in);
  // The extra parentheses around the first argument keep the line from being parsed as a function
  // declaration.
  const std::vector<unsigned char> blob((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  const Error e = Deserialize(blob);
  ASSERT_EQ(ChainCodes(e), (std::vector<uint32_t>{0x1D019D, 0x40001, 0xFFF1}));
  EXPECT_EQ(e.GetTag(), 0x0123456789ABCDEFULL);
  EXPECT_EQ(MessageOf(e), u"Failed to open directory 'System32\\config'.");
  EXPECT_EQ(e.GetNumberField("size"), -2);
  EXPECT_EQ(std::u16string(e.GetWideField("path")), u"caf\u00e9 \u20ac");
  EXPECT_STREQ(e.GetAnsiField("host"), "srv");
  EXPECT_EQ(e.GetCause().GetNumberField("attempts"), 0x7FFFFFFFFFFFFFFFLL);
  // The same tag that SetErrnoCause gives its records, here read from the blob.
  EXPECT_EQ(e.GetCause().GetCause().GetTag(), 0xBD28FDBD64EDB8CDULL);
  EXPECT_EQ(std::u16string(e.GetCause().GetCause().GetWideField("name")), u"\u00e9");
}

}  // namespace
