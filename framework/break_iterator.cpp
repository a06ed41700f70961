/*
 * Walks the break positions of a text, either by wrapping an ICU iterator or by scanning for
 * slashes. Create picks the implementation from the kind; SetText must then be called before
 * stepping, because it stores the text and moves to position 0. A caller loops while IsValid
 * holds, reading GetPosition and calling Next. Once a walk has run off the end, only another
 * SetText restarts it.
 */
#include "framework/break_iterator.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>

#include <memory>

#include "framework/string.h"

namespace Processor {

namespace {

constexpr uint32_t kNoPosition = 0xFFFFFFFFu;  // ICU's "done"

class ICUBreakIterator : public BreakIterator {
 public:
  explicit ICUBreakIterator(icu::BreakIterator* iterator) : iterator_(iterator) {}

  BreakIterator& SetText(const String& text) override {
    if (iterator_ == nullptr) return *this;
    // ICU refers to the string it is given; ours outlives every use of the ICU iterator.
    text_ = text;
    iterator_->setText(text_);
    position_ = 0;
    return *this;
  }

  Iterator& Next() override {
    // ICU returns -1 past either end, which the cast turns into kNoPosition; both steps then do
    // nothing until SetText.
    if (IsValid()) position_ = static_cast<uint32_t>(iterator_->next());
    return *this;
  }

  Iterator& Prev() override {
    if (IsValid()) position_ = static_cast<uint32_t>(iterator_->previous());
    return *this;
  }

  bool IsValid() const override { return iterator_ != nullptr && position_ != kNoPosition; }

  uint32_t GetPosition() const override { return position_; }

 private:
  std::unique_ptr<icu::BreakIterator> iterator_;
  uint32_t position_ = kNoPosition;
  String text_;
};

// Positions: 0, every '/' after the first character, and the text's length.
class PathBreakIterator : public BreakIterator {
 public:
  BreakIterator& SetText(const String& text) override {
    text_ = text;
    position_ = 0;
    return *this;
  }

  Iterator& Next() override {
    if (!IsValid()) return *this;
    const uint32_t length = static_cast<uint32_t>(text_.length());
    // Stepping first leaves the current slash behind. For "a/bc" the positions are 0, 1 and 4; the
    // next step gives 5, beyond the length, which IsValid reports as the end.
    ++position_;
    while (position_ < length && text_.charAt(static_cast<int32_t>(position_)) != u'/') {
      ++position_;
    }
    return *this;
  }

  Iterator& Prev() override { return *this; }

  bool IsValid() const override {
    return !text_.isEmpty() && position_ <= static_cast<uint32_t>(text_.length());
  }

  uint32_t GetPosition() const override { return position_; }

 private:
  String text_;
  uint32_t position_ = 0;
};

BreakIterator* CreateIcuIterator(uint32_t kind) {
  UErrorCode status = U_ZERO_ERROR;
  // Held here so that an object returned along with a failure status is still freed.
  std::unique_ptr<icu::BreakIterator> iterator(
      kind == BreakIterator::kLine
          ? icu::BreakIterator::createLineInstance(icu::Locale::getDefault(), status)
          : icu::BreakIterator::createWordInstance(icu::Locale::getDefault(), status));
  if (U_FAILURE(status) || iterator == nullptr) return nullptr;
  return new ICUBreakIterator(iterator.release());
}

}  // namespace

BreakIterator* BreakIterator::Create(uint32_t kind) {
  switch (kind) {
    case kLine:
    case kWord:
      return CreateIcuIterator(kind);
    case kPath:
      return new PathBreakIterator();
    default:
      return nullptr;
  }
}

}  // namespace Processor
