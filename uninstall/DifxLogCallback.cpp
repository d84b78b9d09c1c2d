// DIFxAPI's log events as records of the uninstaller's log. The level follows the error
// code alone, not the event type.
#include "DriverPackageRemoval.h"

#include "LogText.h"
#include "easylogging++.h"

VOID CALLBACK LogCallback(DIFXAPI_LOG Event, DWORD Error, PCWSTR EventDescription, PVOID) {
  if (Error == 0) {
    LOG(INFO) << "DIFxAPI LOG Event: " << static_cast<int>(Event) << ", " << LogText(EventDescription);
  } else {
    LOG(ERROR) << "DIFxAPI LOG Event: " << static_cast<int>(Event) << ", Error =  " << static_cast<unsigned long>(Error)
               << ", " << LogText(EventDescription);
  }
}
