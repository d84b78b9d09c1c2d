// The one name of the service: key name, display name, dispatcher table entry and
// event-log source, and the service that the removal routine stops and deletes.
#pragma once

#include <windows.h>

inline constexpr WCHAR SERVICE_NAME[] = L"Tolmaric";
