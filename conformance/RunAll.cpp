/*
 * Runs the conformance groups one after another on Wine or winsim, prints the totals and returns 0
 * without failures, 1 with some, or 2 when the fixture cannot be prepared, before any check.
 */
#include <cstdio>

#include "Check.h"
#include "Checks.h"
#include "Fixture.h"

namespace conformance {

int RunAll() {
  std::printf("conformance: running on %s\n", RunningOnWine() ? "Wine" : "winsim");
  if (!fixture::Prepare()) return 2;
  WaitChecks();
  DeviceIoChecks();
  RegistryChecks();
  SetupApiChecks();
  ServiceManagerChecks();
  PathAndShellChecks();
  FileSecurityChecks();
  FileSystemChecks();
  SetupCallChecks();
  // Last: it limits where this process looks for libraries.
  ModuleLoadingChecks();
  fixture::RemoveKeyTree(fixture::kTestKey);
  fixture::Finish();
  Totals totals = Summary();
  std::printf("conformance: %u checks executed (%u marked todo, %u failures), %u skipped\n", totals.checks, totals.todo,
              totals.failures, totals.skipped);
  std::fflush(stdout);
  return totals.failures == 0 ? 0 : 1;
}

}  // namespace conformance
