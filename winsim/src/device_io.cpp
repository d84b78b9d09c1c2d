// File and device I/O against the simulated radio-switch device. Every request is one
// record: served at once from the read script or the status answer, or left pending
// until the test scripts something or the request is cancelled. Overlapped requests
// complete through their OVERLAPPED record and event, synchronous ones block the caller.
#include <windows.h>

#include <cstring>
#include <deque>
#include <list>
#include <set>

#include "internal.h"
#include "kernel_objects.h"
#include "winsim/control_device.h"

namespace {

using namespace winsim::detail;

const ULONG_PTR kStatusPending = 0x103;

struct Request {
  HANDLE file;
  OVERLAPPED* overlapped;
  BYTE* buffer;
  DWORD size;
  bool done = false;
  DWORD error = 0;
  DWORD bytes = 0;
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
};

Device& Dev() {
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
  Device& d = Dev();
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
}
WINSIM_ON_RESET(ResetDevice);

// Needs the dispatcher lock. Returns the event to signal once the lock is released.
HANDLE Complete(Request& request, DWORD error, const void* data, DWORD bytes) {
  DWORD copied = bytes < request.size ? bytes : request.size;
  if (data && copied) std::memcpy(request.buffer, data, copied);
  request.done = true;
  request.error = error;
  request.bytes = copied;
  DispatcherSignal().notify_all();
  if (!request.overlapped) return nullptr;
  request.overlapped->Internal = error;
  request.overlapped->InternalHigh = copied;
  return request.overlapped->hEvent;
}

HANDLE Serve(Request& request, const Step& step) {
  if (step.failure) return Complete(request, step.error, nullptr, 0);
  return Complete(request, ERROR_SUCCESS, &step.value, step.bytes);
}

void Signal(HANDLE event) {
  if (event) SetEvent(event);
}

// Finishes a request the way its caller expects: the synchronous caller waits for it,
// the overlapped caller learns whether it is still pending.
BOOL Finish(const std::shared_ptr<Request>& request, LPDWORD transferred, std::unique_lock<std::mutex>& guard) {
  if (!request->overlapped) {
    DispatcherSignal().wait(guard, [&] { return request->done; });
  } else if (!request->done) {
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
  }
  if (transferred) *transferred = request->bytes;
  if (request->error != ERROR_SUCCESS) {
    SetLastError(request->error);
    return FALSE;
  }
  return TRUE;
}

void FileObject::OnClose() {
  std::vector<HANDLE> events;
  {
    std::lock_guard<std::mutex> guard(DispatcherLock());
    Device& d = Dev();
    for (auto it = d.pendingReads.begin(); it != d.pendingReads.end();) {
      if ((*it)->file == self) {
        RecordFault("CloseHandle on a device with a pending request");
        events.push_back(Complete(**it, ERROR_OPERATION_ABORTED, nullptr, 0));
        it = d.pendingReads.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (HANDLE e : events) Signal(e);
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
  Dev().paths.insert(Lower(path));
}

static void Queue(const Step& step) {
  HANDLE event = nullptr;
  {
    std::lock_guard<std::mutex> guard(DispatcherLock());
    Device& d = Dev();
    if (d.pendingReads.empty()) {
      d.script.push_back(step);
      return;
    }
    std::shared_ptr<Request> request = d.pendingReads.front();
    d.pendingReads.pop_front();
    event = Serve(*request, step);
  }
  Signal(event);
}

void QueueValue(DWORD value, DWORD bytes) { Queue(Step{false, value, bytes, 0}); }
void QueueError(DWORD error) { Queue(Step{true, 0, 0, error}); }

void AnswerStatus(DWORD value) {
  std::lock_guard<std::mutex> guard(DispatcherLock());
  Dev().statusOk = true;
  Dev().statusValue = value;
}

void FailStatus(DWORD error) {
  std::lock_guard<std::mutex> guard(DispatcherLock());
  Dev().statusOk = false;
  Dev().statusError = error;
}

void OnReadStart(std::function<void(unsigned)> hook) {
  std::lock_guard<std::mutex> guard(DispatcherLock());
  Dev().readHook = std::move(hook);
}

bool WaitForPendingRead(unsigned timeoutMs) {
  std::unique_lock<std::mutex> guard(DispatcherLock());
  return DispatcherSignal().wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                     [] { return !Dev().pendingReads.empty(); });
}

bool WaitForReads(unsigned count, unsigned timeoutMs) {
  std::unique_lock<std::mutex> guard(DispatcherLock());
  return DispatcherSignal().wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                     [count] { return Dev().reads >= count; });
}

std::vector<OpenCall> Opens() {
  std::lock_guard<std::mutex> guard(DispatcherLock());
  return Dev().opens;
}

std::vector<IoctlCall> Ioctls() {
  std::lock_guard<std::mutex> guard(DispatcherLock());
  return Dev().ioctls;
}

unsigned Reads() {
  std::lock_guard<std::mutex> guard(DispatcherLock());
  return Dev().reads;
}

unsigned CancelledRequests() {
  std::lock_guard<std::mutex> guard(DispatcherLock());
  return Dev().cancelled;
}

bool HasPendingRequest() {
  std::lock_guard<std::mutex> guard(DispatcherLock());
  return !Dev().pendingReads.empty();
}

}  // namespace winsim::device

extern "C" {

HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
  {
    std::lock_guard<std::mutex> guard(DispatcherLock());
    Dev().opens.push_back({lpFileName ? lpFileName : L"", dwDesiredAccess, dwShareMode,
                           lpSecurityAttributes != nullptr, dwCreationDisposition, dwFlagsAndAttributes,
                           hTemplateFile != nullptr});
  }
  if (auto e = Enter("CreateFileW")) {
    SetLastError(*e);
    return INVALID_HANDLE_VALUE;
  }
  {
    std::lock_guard<std::mutex> guard(DispatcherLock());
    if (!lpFileName || !Dev().paths.count(Lower(lpFileName))) {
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
    number = ++Dev().reads;
    hook = Dev().readHook;
    DispatcherSignal().notify_all();
  }
  if (hook) hook(number);
  if (auto e = Enter("ReadFile")) {
    SetLastError(*e);
    return FALSE;
  }
  if (lpOverlapped) {
    lpOverlapped->Internal = kStatusPending;
    lpOverlapped->InternalHigh = 0;
    if (lpOverlapped->hEvent) ResetEvent(lpOverlapped->hEvent);
  }
  auto request = std::make_shared<Request>(Request{hFile, lpOverlapped, static_cast<BYTE*>(lpBuffer),
                                                   nNumberOfBytesToRead});
  HANDLE event = nullptr;
  {
    std::unique_lock<std::mutex> guard(DispatcherLock());
    Device& d = Dev();
    if (!d.script.empty()) {
      Step step = d.script.front();
      d.script.pop_front();
      event = Serve(*request, step);
    } else {
      d.pendingReads.push_back(request);
      DispatcherSignal().notify_all();
    }
    if (!lpOverlapped) return Finish(request, lpNumberOfBytesRead, guard);
  }
  Signal(event);
  std::unique_lock<std::mutex> guard(DispatcherLock());
  return Finish(request, lpNumberOfBytesRead, guard);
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
    Dev().ioctls.push_back({dwIoControlCode, lpInBuffer != nullptr, nInBufferSize, nOutBufferSize});
  }
  if (auto e = Enter("DeviceIoControl")) {
    SetLastError(*e);
    return FALSE;
  }
  if (lpOverlapped) {
    lpOverlapped->Internal = kStatusPending;
    if (lpOverlapped->hEvent) ResetEvent(lpOverlapped->hEvent);
  }
  auto request = std::make_shared<Request>(Request{hDevice, lpOverlapped, static_cast<BYTE*>(lpOutBuffer),
                                                   nOutBufferSize});
  HANDLE event;
  {
    std::lock_guard<std::mutex> guard(DispatcherLock());
    Device& d = Dev();
    if (nOutBufferSize < sizeof(DWORD) || lpOutBuffer == nullptr) {
      event = Complete(*request, ERROR_INSUFFICIENT_BUFFER, nullptr, 0);
    } else if (d.statusOk) {
      event = Complete(*request, ERROR_SUCCESS, &d.statusValue, sizeof(DWORD));
    } else {
      event = Complete(*request, d.statusError, nullptr, 0);
    }
  }
  Signal(event);
  std::unique_lock<std::mutex> guard(DispatcherLock());
  return Finish(request, lpBytesReturned, guard);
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
    DispatcherSignal().wait(guard, [&] { return lpOverlapped->Internal != kStatusPending; });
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
  std::vector<HANDLE> events;
  {
    std::lock_guard<std::mutex> guard(DispatcherLock());
    Device& d = Dev();
    for (auto it = d.pendingReads.begin(); it != d.pendingReads.end();) {
      if ((*it)->file == hFile && (lpOverlapped == nullptr || (*it)->overlapped == lpOverlapped)) {
        events.push_back(Complete(**it, ERROR_OPERATION_ABORTED, nullptr, 0));
        ++d.cancelled;
        it = d.pendingReads.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (HANDLE e : events) Signal(e);
  if (events.empty()) {
    SetLastError(ERROR_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"
