// The pieces the setup's texts are made of: a path in quotation marks, a number, a
// Windows error code.
#pragma once

#include <windows.h>

#include <string>

// L"\"" + path + L"\"", as the texts name folders and files.
std::wstring Quoted(const std::wstring& path);
// Decimal, as the texts give error codes and process ids.
std::wstring Decimal(unsigned long value);
