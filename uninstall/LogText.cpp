// Converting UTF-16 text for the log with the platform's own code-page conversion.
#include "LogText.h"

namespace {

// What the log library writes for a null text pointer.
const char kNullText[] = "nullptr";

}  // namespace

std::string LogText(LPCWSTR pszText) {
  if (pszText == nullptr) return kNullText;
  int cbText = WideCharToMultiByte(CP_ACP, 0, pszText, -1, nullptr, 0, nullptr, nullptr);
  if (cbText <= 0) return std::string();
  std::string text(static_cast<size_t>(cbText), '\0');
  if (WideCharToMultiByte(CP_ACP, 0, pszText, -1, &text[0], cbText, nullptr, nullptr) != cbText) return std::string();
  text.resize(static_cast<size_t>(cbText) - 1);  // without the terminating null
  return text;
}
