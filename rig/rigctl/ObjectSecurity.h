// What Windows (here: Wine) keeps of a folder's or file's security descriptor.
#pragma once

#include <string>

namespace rig {

// Prints the descriptor of what the path names itself (a reparse point is not
// followed), read through a handle with GetSecurityInfo:
//   owner SID
//   protected yes|no
//   allow SID 0xMASK 0xFLAGS      one line per entry, in order (deny for deny entries)
void ShowObjectSecurity(const std::wstring &path);

}  // namespace rig
