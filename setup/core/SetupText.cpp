#include "SetupText.h"

std::wstring Quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

std::wstring Decimal(unsigned long value) { return std::to_wstring(value); }
