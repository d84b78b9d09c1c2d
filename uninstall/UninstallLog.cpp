// The uninstaller's log: "Ulvo\Morvathen.log" in the root of the Windows directory's
// drive, appended to by every run, each record echoed to standard output.
#include "UninstallLog.h"

#include <shlwapi.h>
#include <strsafe.h>

#include <cstring>

#include "Console.h"
#include "LogLocationGuard.h"

// The logging library's one global store, created before wmain runs and destroyed (the
// log file flushed and closed) after it returns.
// NOLINTNEXTLINE(cert-err58-cpp): the library's store is built before wmain by design; it throws only when memory runs out at start-up, where nothing could catch it
INITIALIZE_EASYLOGGINGPP

namespace {

const char kRecordFormat[] = "%datetime{%H:%m:%s.%g} %level -- %msg \r";
const char kFlushThreshold[] = "100000";

const el::LoggingFlag kLoggingFlags[] = {
    el::LoggingFlag::ColoredTerminalOutput, el::LoggingFlag::StrictLogFileSizeCheck,
    el::LoggingFlag::NewLineForContainer,   el::LoggingFlag::LogDetailedCrashReason,
    el::LoggingFlag::AutoSpacing,           el::LoggingFlag::MultiLoggerSupport,
};

}  // namespace

bool GetUninstallLogLocation(char (&szSystemDriver)[MAX_PATH], char (&szPathSaveLog)[MAX_PATH]) {
  std::memset(szSystemDriver, 0, sizeof(szSystemDriver));
  std::memset(szPathSaveLog, 0, sizeof(szPathSaveLog));
  if (GetWindowsDirectoryA(szSystemDriver, MAX_PATH) == 0) {
    ConsolePrintA("Can't get windows dir\n");
    ConsoleFlush();
    return false;
  }
  if (!PathStripToRootA(szSystemDriver)) {
    ConsolePrintA("Can't get system  driver\n");
    ConsoleFlush();
    return false;
  }
  // The root was cut from a path of at most MAX_PATH characters: it fits.
  (void)StringCchCopyA(szPathSaveLog, MAX_PATH, szSystemDriver);
  StringCchCatA(szPathSaveLog, MAX_PATH, UNINSTALL_LOG_FILE);
  return true;
}

void ConfigureUninstallLog(el::Configurations& conf, const char* pszSystemDriver, const char* pszPathSaveLog) {
  for (el::LoggingFlag flag : kLoggingFlags) el::Loggers::addFlag(flag);

  char szFolder[MAX_PATH] = {};
  LogPlace place = {false, nullptr, nullptr, 0};
  if (SUCCEEDED(StringCchCopyA(szFolder, MAX_PATH, pszSystemDriver)) &&
      SUCCEEDED(StringCchCatA(szFolder, MAX_PATH, UNINSTALL_LOG_FOLDER))) {
    place = PrepareLogPlace(szFolder, pszPathSaveLog);
  }
  if (place.pszReason && place.dwError != 0) {
    // The code in decimal, as the uninstaller's records write codes.
    ConsolePrintA("Log file not written: %s %s (error code: %lu), the log goes to the console only\n",
                  place.pszRefusedPath, place.pszReason, static_cast<unsigned long>(place.dwError));
    ConsoleFlush();
  } else if (place.pszReason) {
    ConsolePrintA("Log file not written: %s %s, the log goes to the console only\n", place.pszRefusedPath,
                  place.pszReason);
    ConsoleFlush();
  }
  if (place.fWriteFile) {
    conf.setGlobally(el::ConfigurationType::Filename, pszPathSaveLog);
  } else {
    // Naming the file would make the library create and open it; it stays unnamed.
    conf.setGlobally(el::ConfigurationType::ToFile, "false");
  }
  el::Loggers::setDefaultConfigurations(conf, true);
  el::Loggers::reconfigureAllLoggers(el::ConfigurationType::Format, kRecordFormat);
  el::Loggers::reconfigureAllLoggers(el::ConfigurationType::LogFlushThreshold, kFlushThreshold);
}
