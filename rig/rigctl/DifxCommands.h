// rigctl's "difx" commands: what the stand-in DIFXAPI.dll answers for each INF, and the
// calls it recorded.
#pragma once

#include "Arguments.h"

#include <string>

namespace rig {

// difx answer INF [--result E] [--restart] [--event TYPE CODE TEXT]...
void SetDifxAnswer(Arguments &args);
void ShowDifxCalls();
void ClearDifxCalls();

// HKCU\Software\Wine\AppDefaults\<exe>\DllOverrides: difxapi = native, so that Wine never
// gives the program its own DIFxAPI: without a DIFXAPI.dll beside it, the program does
// not start, as on a Windows that has none.
void SetDifxOverride(const std::wstring &exeName);

}  // namespace rig
