// File and device I/O against the simulated radio-switch device. Every request is one
// record: served at once from the read script or the status answer, or left pending
// until the test scripts something or the request is cancelled. Overlapped requests
// follow Windows' rules: a request that was queued returns FALSE with ERROR_IO_PENDING
// whatever happens to it meanwhile, and its completion sets the event in the same step
// as it becomes visible in the OVERLAPPED record, so no caller can see a completion
// whose signal is still to come. Synchronous requests block the caller. The threads that
// a completion wakes are woken once the dispatcher lock is released.
#include <windows.h>

#include <cstring>
#include <deque>
#include <list>
#include <set>

#include "file_objects.h"
#include "internal.h"
#include "kernel_objects.h"
#include "winsim/control_device.h"

namespace winsim::detail {
// The file system's side of CreateFileW and ReadFile (filesystem.cpp).
HANDLE CreateFileSystemObjectW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                               LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                               DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
BOOL ReadFileSystemObject(const std::shared_ptr<FileSystemObject>& object, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                          LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped);
}  // namespace winsim::detail

namespace {

using namespace winsim::detail;

const ULONG_PTR kStatusPending = 0x103;

struct Request {
  HANDLE file;
  OVERLAPPED* overlapped;
  // The completion event of an overlapped request, held so that completing it never
  // needs a handle lookup under the dispatcher lock.
  std::shared_ptr<KernelObject> event;
  BYTE* buffer;
  DWORD size;
  bool done = false;
  DWORD error = 0;
  DWORD bytes = 0;
  // Cancelled by CancelIoEx on a device that ignores cancels: still pending.
  bool cancelIgnored = false;
};

struct Step {
  bool failure;
  DWORD value;
  DWORD bytes;
  DWORD error;
};

// Everything below is guarded by the dispatcher lock, so waits and completions share one
// condition.
struct Device {
  std::set<std::wstring> paths;
  std::deque<Step> script;
  std::list<std::shared_ptr<Request>> pendingReads;
  bool statusOk = true;
  DWORD statusValue = 0;
  DWORD statusError = 0;
  std::function<void(unsigned)> readHook;
  std::vector<winsim::device::OpenCall> opens;
  std::vector<winsim::device::IoctlCall> ioctls;
  unsigned reads = 0;
  unsigned cancelled = 0;
  // A driver that never completes a cancelled request.
  bool ignoresCancel = false;
  unsigned cancelsIgnored = 0;
};

Device& TheDevice() {
  static Device device;
  return device;
}

struct FileObject : KernelObject {
  explicit FileObject(bool isOverlapped) : KernelObject(winsim::resource::kFile), overlapped(isOverlapped) {}
  void OnClose() override;
  bool overlapped;
  HANDLE self = nullptr;
};

void ResetDevice() {
  std::lock_guard<std::mutex> guard(DispatcherLock());
  Device& d = TheDevice();
  d.paths.clear();
  d.script.clear();
  d.pendingReads.clear();
  d.statusOk = true;
  d.statusValue = 0;
  d.statusError = 0;
  d.readHook = nullptr;
  d.opens.clear();
  d.ioctls.clear();
  d.reads = 0;
  d.cancelled = 0;
  d.ignoresCancel = false;
  d.cancelsIgnored = 0;
}
WINSIM_ON_RESET(ResetDevice);

// Needs the dispatcher lock. Completes the request in one step for every caller that
// looks through that lock: data copied, the result written, then the event set. The
// event comes last, so a thread that its wake-up lets read the OVERLAPPED record
// directly finds the result written too. Its waiting threads go into `wakeups`.
void Complete(Request& request, DWORD error, const void* data, DWORD bytes, PendingWakeups& wakeups) {
  DWORD copied = bytes < request.size ? bytes : request.size;
  if (data && copied) std::memcpy(request.buffer, data, copied);
  request.done = true;
  request.error = error;
  request.bytes = copied;
  if (request.overlapped) {
    request.overlapped->InternalHigh = copied;
    request.overlapped->Internal = error;
  }
  if (request.event) SetEventObjectState(*request.event, true, wakeups);
  DispatcherSignal().notify_all();
}

void Serve(Request& request, const Step& step, PendingWakeups& wakeups) {
  if (step.failure) {
    Complete(request, step.error, nullptr, 0, wakeups);
  } else {
    Complete(request, ERROR_SUCCESS, &step.value, step.bytes, wakeups);
  }
}

// The caller's result of a request that completed before its call returned.
BOOL ResultOf(const Request& request, LPDWORD transferred) {
  if (transferred) *transferred = request.bytes;
  if (request.error != ERROR_SUCCESS) {
    SetLastError(request.error);
    return FALSE;
  }
  return TRUE;
}

void FileObject::OnClose() {
  PendingWakeups wakeups;
  std::lock_guard<std::mutex> guard(DispatcherLock());
  Device& d = TheDevice();
  for (auto it = d.pendingReads.begin(); it != d.pendingReads.end();) {
    if ((*it)->file == self && (*it)->cancelIgnored) {
      // The caller cancelled it, and the driver that ignored that ignores the cleanup too.
      ++it;
    } else if ((*it)->file == self) {
      RecordFault("CloseHandle on a device with a pending request");
      Complete(**it, ERROR_OPERATION_ABORTED, nullptr, 0, wakeups);
      it = d.pendingReads.erase(it);
    } else {
      ++it;
    }
  }
}

// Starts an overlapped request as the I/O manager does: the result is pending and the
// event is cleared before the device sees the request. Fails for an event handle that is
// not open.
bool StartOverlapped(Request& request) {
  OVERLAPPED* overlapped = request.overlapped;
  if (overlapped->hEvent != nullptr) {
    request.event = LookupObject(overlapped->hEvent);
    if (!request.event) {
      RecordFault("overlapped request with an event handle that is not open");
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
  }
  PendingWakeups none;  // clearing an event wakes nobody
  std::lock_guard<std::mutex> guard(DispatcherLock());
  overlapped->Internal = kStatusPending;
  overlapped->InternalHigh = 0;
  if (request.event) SetEventObjectState(*request.event, false, none);
  return true;
}

std::shared_ptr<FileObject> OpenFile(HANDLE handle, const char* api) {
  auto file = Lookup<FileObject>(handle);
  if (!file) {
    RecordFault(std::string(api) + (WasClosed(handle) ? " on a closed handle" : " on an invalid handle"));
    SetLastError(ERROR_INVALID_HANDLE);
  }
  return file;
}

}  // namespace

namespace winsim::device {

void Install(const std::wstring& path) {
  std::lock_guard<std::mutex> guard(DispatcherLock());
  TheDevice().paths.insert(Lower(path));
}

static void Queue(const Step& step) {
  PendingWakeups wakeups;
  std::lock_guard<std::mutex> guard(DispatcherLock());
  Device& d = TheDevice();
  if (d.pendingReads.empty()) {
    d.script.push_back(step);
    return;
  }
  std::shared_ptr<Request> request = d.pendingReads.front();
  d.pendingReads.pop_front();
  Serve(*request, step, wakeups);
}

void QueueValue(DWORD value, DWORD bytes) { Queue(Step{false, value, bytes, 0}); }
void QueueError(DWORD error) { Queue(Step{true, 0, 0, error}); }

void AnswerStatus(DWORD value) {
  std::lock_guard<std::mutex> guard(DispatcherLock());
  TheDevice().statusOk = true;
  TheDevice().statusValue = value;
}

void FailStatus(DWORD error) {
  std::lock_guard<std::mutex> guard(DispatcherLock());
  TheDevice().statusOk = false;
  TheDevice().statusError = error;
}

void OnReadStart(std::function<void(unsigned)> hook) {
  std::lock_guard<std::mutex> guard(DispatcherLock());
  TheDevice().readHook = std::move(hook);
}

bool WaitForPendingRead(unsigned timeoutMs) {
  std::unique_lock<std::mutex> guard(DispatcherLock());
  return DispatcherSignal().wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                     [] { return !TheDevice().pendingReads.empty(); });
}

bool WaitForReads(unsigned count, unsigned timeoutMs) {
  std::unique_lock<std::mutex> guard(DispatcherLock());
  return DispatcherSignal().wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                     [count] { return TheDevice().reads >= count; });
}

std::vector<OpenCall> Opens() {
  std::lock_guard<std::mutex> guard(DispatcherLock());
  return TheDevice().opens;
}

std::vector<IoctlCall> Ioctls() {
  std::lock_guard<std::mutex> guard(DispatcherLock());
  return TheDevice().ioctls;
}

unsigned Reads() {
  std::lock_guard<std::mutex> guard(DispatcherLock());
  return TheDevice().reads;
}

unsigned CancelledRequests() {
  std::lock_guard<std::mutex> guard(DispatcherLock());
  return TheDevice().cancelled;
}

void IgnoreCancels() {
  std::lock_guard<std::mutex> guard(DispatcherLock());
  TheDevice().ignoresCancel = true;
}

unsigned IgnoredCancels() {
  std::lock_guard<std::mutex> guard(DispatcherLock());
  return TheDevice().cancelsIgnored;
}

bool HasPendingRequest() {
  std::lock_guard<std::mutex> guard(DispatcherLock());
  return !TheDevice().pendingReads.empty();
}

bool SignalWithoutCompleting() {
  PendingWakeups wakeups;
  std::lock_guard<std::mutex> guard(DispatcherLock());
  Device& d = TheDevice();
  if (d.pendingReads.empty() || !d.pendingReads.front()->event) return false;
  SetEventObjectState(*d.pendingReads.front()->event, true, wakeups);
  return true;
}

}  // namespace winsim::device

namespace {

// A name in the device namespace ("\\?\root#..." or "\\.\..."), not a drive path
// written with the prefix that turns off Windows' changes to it ("\\?\C:\...").
bool IsDevicePath(LPCWSTR name) {
  if (name == nullptr) return true;
  std::wstring path(name);
  if (path.compare(0, 4, L"\\\\?\\") != 0 && path.compare(0, 4, L"\\\\.\\") != 0) return false;
  return !(path.size() >= 6 && path[5] == L':');
}

}  // namespace

extern "C" {

HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
  if (!IsDevicePath(lpFileName)) {
    if (auto e = Enter("CreateFileW")) {
      SetLastError(*e);
      return INVALID_HANDLE_VALUE;
    }
    return CreateFileSystemObjectW(lpFileName, dwDesiredAccess, dwShareMode, lpSecurityAttributes,
                                   dwCreationDisposition, dwFlagsAndAttributes, hTemplateFile);
  }
  {
    std::lock_guard<std::mutex> guard(DispatcherLock());
    TheDevice().opens.push_back({lpFileName ? lpFileName : L"", dwDesiredAccess, dwShareMode,
                                 lpSecurityAttributes != nullptr, dwCreationDisposition, dwFlagsAndAttributes,
                                 hTemplateFile != nullptr});
  }
  if (auto e = Enter("CreateFileW")) {
    SetLastError(*e);
    return INVALID_HANDLE_VALUE;
  }
  {
    std::lock_guard<std::mutex> guard(DispatcherLock());
    if (!lpFileName || !TheDevice().paths.count(Lower(lpFileName))) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
  }
  auto file = std::make_shared<FileObject>((dwFlagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0);
  HANDLE handle = InsertObject(file);
  file->self = handle;
  return handle;
}

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                     LPOVERLAPPED lpOverlapped) {
  if (auto object = Lookup<FileSystemObject>(hFile)) {
    return ReadFileSystemObject(object, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, lpOverlapped);
  }
  auto file = OpenFile(hFile, "ReadFile");
  if (!file) return FALSE;
  if (file->overlapped != (lpOverlapped != nullptr)) {
    RecordFault(file->overlapped ? "ReadFile without OVERLAPPED on an overlapped handle"
                                 : "ReadFile with OVERLAPPED on a synchronous handle");
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::function<void(unsigned)> hook;
  unsigned number;
  {
    std::lock_guard<std::mutex> guard(DispatcherLock());
    number = ++TheDevice().reads;
    hook = TheDevice().readHook;
    DispatcherSignal().notify_all();
  }
  if (hook) hook(number);
  if (auto e = Enter("ReadFile")) {
    SetLastError(*e);
    return FALSE;
  }
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
  // The device hands out whole switch values only: a smaller buffer is refused before
  // the request takes anything from it.
  if (nNumberOfBytesToRead < sizeof(DWORD) || lpBuffer == nullptr) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  auto request = std::make_shared<Request>(
      Request{hFile, lpOverlapped, nullptr, static_cast<BYTE*>(lpBuffer), nNumberOfBytesToRead});
  if (lpOverlapped && !StartOverlapped(*request)) return FALSE;

  PendingWakeups wakeups;
  std::unique_lock<std::mutex> guard(DispatcherLock());
  Device& d = TheDevice();
  if (!d.script.empty()) {
    // Served at once: the request never was pending, so the call itself gives the result.
    Step step = d.script.front();
    d.script.pop_front();
    Serve(*request, step, wakeups);
    return ResultOf(*request, lpNumberOfBytesRead);
  }
  d.pendingReads.push_back(request);
  DispatcherSignal().notify_all();
  if (lpOverlapped) {
    // Queued: whatever becomes of it from here on, the caller learns it through the
    // OVERLAPPED record and its event, never through this call's result.
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
  }
  DispatcherSignal().wait(guard, [&] { return request->done; });
  return ResultOf(*request, lpNumberOfBytesRead);
}

BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                            LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                            LPOVERLAPPED lpOverlapped) {
  auto file = OpenFile(hDevice, "DeviceIoControl");
  if (!file) return FALSE;
  if (file->overlapped != (lpOverlapped != nullptr)) {
    RecordFault("DeviceIoControl with an OVERLAPPED that does not match the handle");
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> guard(DispatcherLock());
    TheDevice().ioctls.push_back({dwIoControlCode, lpInBuffer != nullptr, nInBufferSize, nOutBufferSize});
  }
  if (auto e = Enter("DeviceIoControl")) {
    SetLastError(*e);
    return FALSE;
  }
  auto request = std::make_shared<Request>(
      Request{hDevice, lpOverlapped, nullptr, static_cast<BYTE*>(lpOutBuffer), nOutBufferSize});
  if (lpOverlapped && !StartOverlapped(*request)) return FALSE;

  // The status request never waits for the switch: it completes within the call.
  PendingWakeups wakeups;
  std::lock_guard<std::mutex> guard(DispatcherLock());
  Device& d = TheDevice();
  if (nOutBufferSize < sizeof(DWORD) || lpOutBuffer == nullptr) {
    Complete(*request, ERROR_INSUFFICIENT_BUFFER, nullptr, 0, wakeups);
  } else if (d.statusOk) {
    Complete(*request, ERROR_SUCCESS, &d.statusValue, sizeof(DWORD), wakeups);
  } else {
    Complete(*request, d.statusError, nullptr, 0, wakeups);
  }
  return ResultOf(*request, lpBytesReturned);
}

BOOL WINAPI GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped, LPDWORD lpNumberOfBytesTransferred,
                                BOOL bWait) {
  if (!OpenFile(hFile, "GetOverlappedResult")) return FALSE;
  std::unique_lock<std::mutex> guard(DispatcherLock());
  if (lpOverlapped->Internal == kStatusPending) {
    if (!bWait) {
      SetLastError(ERROR_IO_INCOMPLETE);
      return FALSE;
    }
    // The event matters only to a wait; it is looked up, and waited for, as any wait
    // does, without the dispatcher lock: a completion that comes once the lock is
    // released leaves the event set, so the wait still sees it.
    guard.unlock();
    std::shared_ptr<KernelObject> event = lpOverlapped->hEvent ? LookupObject(lpOverlapped->hEvent) : nullptr;
    if (event) WaitForObjects({event.get()}, false, INFINITE);
    guard.lock();
    if (!event) {
      DispatcherSignal().wait(guard, [&] { return lpOverlapped->Internal != kStatusPending; });
    } else {
      // Windows waits for the event, not for the request: a signal that did not come
      // from the completion ends the wait with the request still in flight.
      if (lpOverlapped->Internal == kStatusPending) {
        RecordFault("GetOverlappedResult waited for a request whose event was signalled before it completed");
        SetLastError(ERROR_IO_INCOMPLETE);
        return FALSE;
      }
    }
  }
  *lpNumberOfBytesTransferred = static_cast<DWORD>(lpOverlapped->InternalHigh);
  if (lpOverlapped->Internal != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(lpOverlapped->Internal));
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI CancelIoEx(HANDLE hFile, LPOVERLAPPED lpOverlapped) {
  if (!OpenFile(hFile, "CancelIoEx")) return FALSE;
  PendingWakeups wakeups;
  std::lock_guard<std::mutex> guard(DispatcherLock());
  Device& d = TheDevice();
  unsigned found = 0;
  for (auto it = d.pendingReads.begin(); it != d.pendingReads.end();) {
    if ((*it)->file == hFile && (lpOverlapped == nullptr || (*it)->overlapped == lpOverlapped) && d.ignoresCancel) {
      // The cancel is asked for, as CancelIoEx reports, and the driver never acts on it.
      (*it)->cancelIgnored = true;
      ++d.cancelsIgnored;
      ++found;
      ++it;
    } else if ((*it)->file == hFile && (lpOverlapped == nullptr || (*it)->overlapped == lpOverlapped)) {
      Complete(**it, ERROR_OPERATION_ABORTED, nullptr, 0, wakeups);
      ++d.cancelled;
      ++found;
      it = d.pendingReads.erase(it);
    } else {
      ++it;
    }
  }
  if (found == 0) {
    SetLastError(ERROR_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"
