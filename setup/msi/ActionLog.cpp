#include "ActionLog.h"

#include <cwchar>

void LogAction(MSIHANDLE hInstall, const std::wstring& text) {
  PMSIHANDLE record = MsiCreateRecord(1);
  if (!record) return;
  // Field 0 is the template of the message: with "[1]" the text is taken as it stands,
  // even where it holds brackets or braces the engine would read as its own.
  MsiRecordSetStringW(record, 0, L"Tolmaric: [1]");
  MsiRecordSetStringW(record, 1, text.c_str());
  MsiProcessMessage(hInstall, INSTALLMESSAGE_INFO, record);
}

std::wstring ErrorText(DWORD dwError) {
  WCHAR szText[32];
  swprintf(szText, 32, L"%lu (0x%08lx)", static_cast<unsigned long>(dwError), static_cast<unsigned long>(dwError));
  return szText;
}
