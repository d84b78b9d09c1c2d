/*
 * Keeps two things in the machine registry below kDifxKeyPath: one prepared answer per INF, with
 * its result, reboot flag and events, and a numbered log of calls. Storing and loading an answer
 * both reduce the INF to the same lower-case file name, so a full path finds what was stored under
 * a bare name. Lists are kept as a count plus numbered values, and loading reads exactly as many
 * as the count says. A missing key is not an error but means the default answer or an empty log.
 */
#include "DifxStore.h"

#include "RigRegistry.h"

#include <cwchar>
#include <cwctype>

namespace rig {
namespace {

std::wstring AnswerKeyPath(const std::wstring &infName) {
  return std::wstring(kDifxKeyPath) + L"\\Answers\\" + infName;
}

std::wstring CallsKeyPath() { return std::wstring(kDifxKeyPath) + L"\\Calls"; }

// The index comes before the field: index 2 with L"Text" gives Event2Text.
std::wstring EventValueName(size_t index, const wchar_t *what) { return L"Event" + std::to_wstring(index) + what; }

// Padded to five digits so that the names sort in call order: 7 becomes 00007. Larger numbers just
// grow, and the ten digits of the largest DWORD still fit the buffer.
std::wstring CallValueName(DWORD index) {
  wchar_t name[16];
  swprintf(name, sizeof(name) / sizeof(name[0]), L"%05lu", static_cast<unsigned long>(index));
  return name;
}

}  // namespace

// Cuts at the last slash of either kind: C:\Drv\Foo.INF becomes foo.inf. A name without a slash is
// only lower-cased.
std::wstring DifxAnswerName(const std::wstring &infPath) {
  size_t slash = infPath.find_last_of(L"\\/");
  std::wstring name = slash == std::wstring::npos ? infPath : infPath.substr(slash + 1);
  for (wchar_t &c : name) c = static_cast<wchar_t>(std::towlower(c));
  return name;
}

LSTATUS StoreDifxAnswer(const std::wstring &infName, const DifxAnswer &answer) {
  std::wstring path = AnswerKeyPath(DifxAnswerName(infName));
  // The result is ignored because the first answer for an INF has no key to delete.
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());  // drops the events of an earlier answer
  RegistryKey key;
  LSTATUS status = OpenMachineKey(path.c_str(), KEY_SET_VALUE, true, key);
  if (status == ERROR_SUCCESS) status = WriteDword(key.get(), L"Result", answer.result);
  if (status == ERROR_SUCCESS) status = WriteDword(key.get(), L"Reboot", answer.reboot ? 1 : 0);
  if (status == ERROR_SUCCESS) status = WriteDword(key.get(), L"Events", static_cast<DWORD>(answer.events.size()));
  for (size_t i = 0; status == ERROR_SUCCESS && i < answer.events.size(); ++i) {
    status = WriteDword(key.get(), EventValueName(i, L"Type").c_str(), answer.events[i].type);
    if (status == ERROR_SUCCESS)
      status = WriteDword(key.get(), EventValueName(i, L"Code").c_str(), answer.events[i].code);
    if (status == ERROR_SUCCESS)
      status = WriteString(key.get(), EventValueName(i, L"Text").c_str(), answer.events[i].text);
  }
  return status;
}

// The answer is reset first, so nothing of the caller's old value survives. After a failure it may
// be partly filled and should not be used.
LSTATUS LoadDifxAnswer(const std::wstring &infPath, DifxAnswer &answer) {
  answer = DifxAnswer{};
  RegistryKey key;
  LSTATUS status = OpenMachineKey(AnswerKeyPath(DifxAnswerName(infPath)).c_str(), KEY_QUERY_VALUE, false, key);
  if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  DWORD reboot = 0;
  DWORD events = 0;
  if (status == ERROR_SUCCESS) status = ReadDword(key.get(), L"Result", answer.result);
  if (status == ERROR_SUCCESS) status = ReadDword(key.get(), L"Reboot", reboot);
  if (status == ERROR_SUCCESS) status = ReadDword(key.get(), L"Events", events);
  for (DWORD i = 0; status == ERROR_SUCCESS && i < events; ++i) {
    DifxEvent event{};
    status = ReadDword(key.get(), EventValueName(i, L"Type").c_str(), event.type);
    if (status == ERROR_SUCCESS) status = ReadDword(key.get(), EventValueName(i, L"Code").c_str(), event.code);
    if (status == ERROR_SUCCESS) status = ReadString(key.get(), EventValueName(i, L"Text").c_str(), event.text);
    answer.events.push_back(std::move(event));
  }
  answer.reboot = reboot != 0;
  return status;
}

LSTATUS AppendDifxCall(const std::wstring &line) {
  RegistryKey key;
  DWORD count = 0;
  LSTATUS status = OpenMachineKey(CallsKeyPath().c_str(), KEY_QUERY_VALUE | KEY_SET_VALUE, true, key);
  if (status != ERROR_SUCCESS) return status;
  status = ReadDword(key.get(), L"Count", count);
  // A new log has no Count yet, so the first line becomes 00000 and Count is then written as 1.
  if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
  if (status == ERROR_SUCCESS) status = WriteString(key.get(), CallValueName(count).c_str(), line);
  // Written after the line, so Count never includes a line whose write failed; the next call
  // reuses that number.
  if (status == ERROR_SUCCESS) status = WriteDword(key.get(), L"Count", count + 1);
  return status;
}

LSTATUS LoadDifxCalls(std::vector<std::wstring> &lines) {
  lines.clear();
  RegistryKey key;
  DWORD count = 0;
  LSTATUS status = OpenMachineKey(CallsKeyPath().c_str(), KEY_QUERY_VALUE, false, key);
  if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (status == ERROR_SUCCESS) status = ReadDword(key.get(), L"Count", count);
  for (DWORD i = 0; status == ERROR_SUCCESS && i < count; ++i) {
    std::wstring line;
    status = ReadString(key.get(), CallValueName(i).c_str(), line);
    if (status == ERROR_SUCCESS) lines.push_back(std::move(line));
  }
  return status;
}

// Removes answers and log together. A store that does not exist counts as cleared, so this can be
// called repeatedly.
LSTATUS ClearDifxStore() {
  LSTATUS status = RegDeleteTreeW(HKEY_LOCAL_MACHINE, kDifxKeyPath);
  return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

}  // namespace rig
