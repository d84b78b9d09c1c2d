#include "ProductFiles.h"

const std::vector<std::wstring>& ShippedFileNames() {
  static const std::vector<std::wstring> names = {L"Tolmaric.exe", L"Morvathen.exe", L"DIFXAPI.dll", kUninstallerName};
  return names;
}

std::wstring InFolder(const std::wstring& folder, const std::wstring& name) { return folder + L"\\" + name; }
