// The HID layer's failure and its two renderings. Nothing here needs
// hidapi, so that the tests and the fuzzers of the texts need not link it.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace Veltrac {

// The words of the debug rendering, which Veltrac prints after "Error: ":
// `HidApiError { message: "…" }` holds the library's text in its quoted
// form; the other two kinds are a word each.
inline constexpr std::string_view LIBRARY_ERROR_OPENING = "HidApiError { message: ";
inline constexpr std::string_view LIBRARY_ERROR_CLOSING = " }";
inline constexpr std::string_view LIBRARY_ERROR_EMPTY = "HidApiErrorEmpty";
inline constexpr std::string_view INIT_FAILED = "InitializationError";

enum class HidFailureKind { LibraryError, LibraryErrorEmpty, InitFailed };

class HidFailure {
 public:
  static HidFailure library_error(std::string text) {
    return HidFailure(HidFailureKind::LibraryError, std::move(text));
  }
  static HidFailure library_error_empty() {
    return HidFailure(HidFailureKind::LibraryErrorEmpty, {});
  }
  static HidFailure init_failed() { return HidFailure(HidFailureKind::InitFailed, {}); }

  // The failure for one of hidapi's error texts: null, or a text holding a
  // code unit that is not a Unicode scalar value, gives LibraryErrorEmpty.
  static HidFailure from_error_text(const wchar_t* text);

  HidFailureKind kind() const { return kind_; }
  // UTF-8; empty unless the kind is LibraryError.
  const std::string& text() const { return text_; }

  std::string display_text() const;
  std::string debug_text() const;

 private:
  HidFailure(HidFailureKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  HidFailureKind kind_;
  std::string text_;
};

}  // namespace Veltrac
