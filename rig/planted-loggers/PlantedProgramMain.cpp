// A program such as a user could put where a privileged command interpreter looks for
// a program by its bare name (ping.exe in a temporary folder): it records that it ran
// and ends at once. Nothing of the product may start it.
#include <windows.h>

#include "PlantedRecord.h"

int wmain() {
  rig::RecordPlantedRun(L"program");
  return 0;
}
