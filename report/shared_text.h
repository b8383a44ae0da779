// Text that copies share rather than duplicate. A report keeps each page word for word,
// and a page may be a megabyte; a live report is copied into a snapshot after every change
// of the run, and each snapshot would otherwise carry a copy of every page. The text is
// never changed where it is shared: giving a SharedText new text (or appending to it)
// gives it text of its own, and leaves every copy as it was.
//
// Copies share one text also in the sense of SameAs: a reading made from a text can say
// whether a report still holds that very text, with no need to compare a megabyte.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace orvelta {

class SharedText {
 public:
  SharedText() = default;
  // Implicit, as a std::string member would take them.
  SharedText(std::string text)
      : text_(text.empty() ? nullptr : std::make_shared<const std::string>(std::move(text))) {}
  SharedText(const char* text) : SharedText(std::string(text)) {}
  SharedText(std::string_view text) : SharedText(std::string(text)) {}

  const std::string& str() const { return text_ ? *text_ : Empty(); }
  operator const std::string&() const { return str(); }
  std::size_t size() const { return str().size(); }
  bool empty() const { return str().empty(); }

  SharedText& operator+=(std::string_view more) {
    if (!more.empty()) *this = SharedText(str() + std::string(more));
    return *this;
  }

  // Whether both hold the same text object, not merely equal text.
  bool SameAs(const SharedText& other) const { return text_ == other.text_; }

  void swap(SharedText& other) noexcept { text_.swap(other.text_); }

  friend bool operator==(const SharedText& a, const SharedText& b) {
    return a.SameAs(b) || a.str() == b.str();
  }
  friend bool operator==(const SharedText& a, const std::string& b) { return a.str() == b; }
  friend bool operator==(const SharedText& a, const char* b) { return a.str() == b; }

 private:
  static const std::string& Empty() {
    static const std::string empty;
    return empty;
  }

  // Null for empty text, so that a default SharedText holds no memory.
  std::shared_ptr<const std::string> text_;
};

}  // namespace orvelta
