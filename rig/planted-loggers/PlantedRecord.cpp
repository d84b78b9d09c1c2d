#include "PlantedRecord.h"

#include <windows.h>

#include <cwchar>

namespace rig {

void RecordPlantedRun(const wchar_t *what) {
  wchar_t program[MAX_PATH] = L"?";
  GetModuleFileNameW(nullptr, program, MAX_PATH);
  wchar_t line[2 * MAX_PATH];
  unsigned long process = GetCurrentProcessId();
  int length = swprintf(line, 2 * MAX_PATH, L"%ls %lu %ls\r\n", what, process, program);
  if (length <= 0) return;
  // Several processes may append at once; each line goes in one write at the end.
  HANDLE log = CreateFileW(kPlantedLog, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(log, line, static_cast<DWORD>(length * sizeof(wchar_t)), &written, nullptr);
  CloseHandle(log);
}

}  // namespace rig
