// The Windows version as a program sees it: GetVersionExW answers after the process's
// manifest (without a compatibility section that names Windows 8.1 or later, Windows
// 8.1 and later report 6.2), RtlGetVersion always with the system's own.
#pragma once

#include <string>

namespace rig {

// "GetVersionExW M.m.b" and "RtlGetVersion M.m.b", one line each.
std::wstring DescribeWindowsVersion();

}  // namespace rig
