#include "TimingStamps.h"

#include "ResourceHolders.h"
#include "RigFailure.h"

#include <algorithm>
#include <string>

namespace rig {
namespace {

constexpr DWORD kStampMagic = 0x504D5453;  // "STMP"
constexpr const wchar_t kStampFileName[] = L"radioswitchrig.stamps";

struct StampFileHeader {
  DWORD magic;
  DWORD capacity;
  LONGLONG frequency;
  volatile LONG next;  // index of the next record to be written
  DWORD reserved;
};

struct StampRecord {
  volatile LONG kind;  // 0 until the record is complete: written last
  DWORD processId;
  DWORD threadId;
  DWORD reserved;
  LONGLONG counter;
};

struct StampFile {
  StampFileHeader header;
  StampRecord records[kStampCapacity];
};

static_assert(sizeof(StampFileHeader) % alignof(StampRecord) == 0, "records follow the header aligned");

// The view of the file that this process stamps into, mapped at its first stamp and
// kept for the life of the process (unmapping it under a stamp would crash the stamper).
INIT_ONCE s_viewOnce = INIT_ONCE_STATIC_INIT;
StampFile *s_view = nullptr;

// %SystemRoot%\radioswitchrig.stamps, or an empty string when the folder is unknown.
std::wstring StampFilePath() {
  wchar_t folder[MAX_PATH];
  UINT length = GetSystemWindowsDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return std::wstring();
  return std::wstring(folder, length) + L"\\" + kStampFileName;
}

// Here and not among the product's holders: the host's simulated Windows, which builds
// those, has no file mappings.
using MappedView = UniqueResource<void *, UnmapViewOfFile>;

// Maps a file of the right size; nullptr (and the last error set) otherwise. The file
// and mapping handles are closed at once: the view keeps the mapping alive.
void *MapStampFile(HANDLE file, DWORD access) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) return nullptr;
  if (size.QuadPart < static_cast<LONGLONG>(sizeof(StampFile))) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  DWORD protection = (access & FILE_MAP_WRITE) != 0 ? PAGE_READWRITE : PAGE_READONLY;
  KernelHandle mapping(CreateFileMappingW(file, nullptr, protection, 0, sizeof(StampFile), nullptr));
  if (!mapping.valid()) return nullptr;
  return MapViewOfFile(mapping.get(), access, 0, 0, sizeof(StampFile));
}

BOOL CALLBACK OpenProcessView(PINIT_ONCE, PVOID, PVOID *) {
  std::wstring path = StampFilePath();
  if (path.empty()) return TRUE;
  FileHandle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return TRUE;  // stamps are off
  auto *view = static_cast<StampFile *>(MapStampFile(file.get(), FILE_MAP_READ | FILE_MAP_WRITE));
  if (view == nullptr) return TRUE;
  if (view->header.magic != kStampMagic || view->header.capacity != kStampCapacity) {
    UnmapViewOfFile(view);
    return TRUE;
  }
  s_view = view;
  return TRUE;
}

}  // namespace

LONGLONG TakeStamp(StampKind kind) {
  DWORD savedError = GetLastError();
  LONGLONG written = 0;
  InitOnceExecuteOnce(&s_viewOnce, OpenProcessView, nullptr, nullptr);
  if (s_view != nullptr) {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    LONG index = InterlockedIncrement(&s_view->header.next) - 1;
    if (index >= 0 && static_cast<DWORD>(index) < kStampCapacity) {
      StampRecord &record = s_view->records[index];
      record.processId = GetCurrentProcessId();
      record.threadId = GetCurrentThreadId();
      record.counter = now.QuadPart;
      InterlockedExchange(&record.kind, static_cast<LONG>(kind));
      written = now.QuadPart;
    }
  }
  SetLastError(savedError);
  return written;
}

void ClearStamps() {
  std::wstring path = StampFilePath();
  Check(!path.empty(), L"GetSystemWindowsDirectoryW");
  FileHandle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  Check(file.valid(), L"opening " + path);
  // Grown when new, never shrunk: another process may have it mapped.
  LARGE_INTEGER size{};
  Check(GetFileSizeEx(file.get(), &size) != FALSE, L"reading the size of " + path);
  if (size.QuadPart < static_cast<LONGLONG>(sizeof(StampFile))) {
    LARGE_INTEGER end{};
    end.QuadPart = sizeof(StampFile);
    Check(SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN) != FALSE && SetEndOfFile(file.get()) != FALSE,
          L"sizing " + path);
  }
  MappedView view(MapStampFile(file.get(), FILE_MAP_READ | FILE_MAP_WRITE));
  Check(view.valid(), L"mapping " + path);
  StampFile &stamps = *static_cast<StampFile *>(view.get());
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  for (StampRecord &record : stamps.records) record.kind = 0;
  stamps.header.capacity = kStampCapacity;
  stamps.header.frequency = frequency.QuadPart;
  InterlockedExchange(&stamps.header.next, 0);
  InterlockedExchange(reinterpret_cast<volatile LONG *>(&stamps.header.magic), static_cast<LONG>(kStampMagic));
}

StampLog ReadStamps() {
  std::wstring path = StampFilePath();
  Check(!path.empty(), L"GetSystemWindowsDirectoryW");
  FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid() && GetLastError() == ERROR_FILE_NOT_FOUND)
    Fail(L"stamps are off: there is no " + path + L" (rigctl stamps clear)");
  Check(file.valid(), L"opening " + path);
  MappedView view(MapStampFile(file.get(), FILE_MAP_READ));
  Check(view.valid(), L"mapping " + path);
  const StampFile &stamps = *static_cast<StampFile *>(view.get());
  if (stamps.header.magic != kStampMagic || stamps.header.capacity != kStampCapacity)
    Fail(path + L" is not a stamp file of this rig", ERROR_INVALID_DATA);

  StampLog log;
  log.frequency = stamps.header.frequency;
  LONG next = stamps.header.next;
  DWORD taken = next < 0 ? 0 : static_cast<DWORD>(next);
  DWORD written = std::min(taken, kStampCapacity);
  log.dropped = taken - written;
  for (DWORD i = 0; i < written; ++i) {
    const StampRecord &record = stamps.records[i];
    LONG kind = record.kind;
    if (kind == 0) continue;  // still being written
    log.stamps.push_back({static_cast<StampKind>(kind), record.processId, record.threadId, record.counter});
  }
  // The index is taken right after the counter is read, so two processes may write in
  // the other order; the counter is the same clock for all of them.
  std::stable_sort(log.stamps.begin(), log.stamps.end(),
                   [](const Stamp &a, const Stamp &b) { return a.counter < b.counter; });
  return log;
}

const wchar_t *StampKindName(StampKind kind) {
  switch (kind) {
    case StampKind::ReadCompletion:
      return L"read-completion";
    case StampKind::WlanOpenHandle:
      return L"wlan-open";
    case StampKind::WlanSetInterface:
      return L"wlan-set";
    default:
      return L"unknown";
  }
}

}  // namespace rig
