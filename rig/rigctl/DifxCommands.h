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

}  // namespace rig
