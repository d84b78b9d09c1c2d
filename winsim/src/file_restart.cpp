// The deletions that MoveFileExW leaves for the next restart: recorded, never done (no
// restart happens here).
#include <windows.h>

#include <mutex>
#include <vector>

#include "file_objects.h"
#include "internal.h"
#include "winsim/control_files.h"

namespace {

struct Pending {
  std::mutex lock;
  std::vector<std::wstring> names;
};

Pending& ThePending() {
  static Pending pending;
  return pending;
}

void ResetPending() {
  std::lock_guard<std::mutex> guard(ThePending().lock);
  ThePending().names.clear();
}
WINSIM_ON_RESET(ResetPending);

}  // namespace

namespace winsim::detail {

void DeleteAtRestart(const std::wstring& name) {
  std::lock_guard<std::mutex> guard(ThePending().lock);
  ThePending().names.push_back(name);
}

}  // namespace winsim::detail

namespace winsim::files {

std::vector<std::wstring> DeletedAtRestart() {
  std::lock_guard<std::mutex> guard(ThePending().lock);
  return ThePending().names;
}

}  // namespace winsim::files
