// Test control of the simulated radio-switch device: where it can be opened, what its
// reads deliver (a script of values and errors; a read with nothing scripted stays
// pending until something is scripted or it is cancelled) and how it answers the status
// control request.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <windows.h>

namespace winsim::resource {
inline constexpr const char* kFile = "file";
}

namespace winsim::device {

// Makes a switch device reachable by CreateFileW at this path (case-insensitive).
void Install(const std::wstring& path);

// Appends one outcome to the read script: a value delivered in `bytes` bytes (4 for a
// whole switch value), or a failure with a Windows error. A pending read takes it at once.
void QueueValue(DWORD value, DWORD bytes = 4);
void QueueError(DWORD error);

// How the next status control requests are answered: a 4-byte value, or a failure.
void AnswerStatus(DWORD value);
void FailStatus(DWORD error);

// Called on the reading thread when a read starts, before it is served or made pending,
// with the 1-based number of the read. Lets a test act in the window just before a read.
void OnReadStart(std::function<void(unsigned readNumber)> hook);

// Waits (real time, bounded) until a read is pending on the device.
bool WaitForPendingRead(unsigned timeoutMs = 10000);
// Waits until `count` reads have started.
bool WaitForReads(unsigned count, unsigned timeoutMs = 10000);

struct OpenCall {
  std::wstring path;
  DWORD access;
  DWORD share;
  bool securityAttributes;
  DWORD disposition;
  DWORD flags;
  bool templateFile;
};
std::vector<OpenCall> Opens();

struct IoctlCall {
  DWORD code;
  bool inputGiven;
  DWORD inputSize;
  DWORD outputSize;
};
std::vector<IoctlCall> Ioctls();
unsigned Reads();
// Requests that a CancelIoEx ended.
unsigned CancelledRequests();
// From now on the device behaves like a driver that never completes a cancelled
// request: CancelIoEx reports success and the request stays pending, through a close of
// its handle too, until a scripted value or error completes it. IgnoredCancels counts
// the requests it left so.
void IgnoreCancels();
unsigned IgnoredCancels();
bool HasPendingRequest();

// A stray signal: sets the completion event of the oldest pending read without completing
// it, as any other holder of the event handle could. False when no overlapped read with
// an event is pending.
bool SignalWithoutCompleting();

}  // namespace winsim::device
