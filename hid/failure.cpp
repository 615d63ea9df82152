/*
 * Builds a failure from a wide error text and renders it for display or debugging, choosing the
 * words by the failure's kind.
 */
#include "failure.h"

#include <string>
#include <utility>

#include "text.h"

namespace Veltrac {

HidFailure HidFailure::from_error_text(const wchar_t* text) {
  if (text == nullptr) return library_error_empty();
  // The failure owns the converted UTF-8 text; a failed conversion falls through to the kind
  // without one.
  if (auto utf8 = utf8_from_wide(text)) return library_error(std::move(*utf8));
  return library_error_empty();
}

std::string HidFailure::display_text() const {
  switch (kind_) {
    case HidFailureKind::LibraryError: return "hidapi error: " + text_;
    case HidFailureKind::LibraryErrorEmpty: return "hidapi error: (could not get error message)";
    // Breaking out leads to the final return, so the function returns a string whatever the kind.
    case HidFailureKind::InitFailed: break;
  }
  return "Failed to initialize hidapi";
}

std::string HidFailure::debug_text() const {
  switch (kind_) {
    case HidFailureKind::LibraryError:
      return std::string(LIBRARY_ERROR_OPENING) + quoted_form(text_) +
             std::string(LIBRARY_ERROR_CLOSING);
    case HidFailureKind::LibraryErrorEmpty: return std::string(LIBRARY_ERROR_EMPTY);
    case HidFailureKind::InitFailed: break;
  }
  return std::string(INIT_FAILED);
}

}  // namespace Veltrac
