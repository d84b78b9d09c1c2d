// The uninstaller's log: "Ulvo\Morvathen.log" in the root of the Windows directory's
// drive, appended to by every run, each record echoed to standard output.
#include "UninstallLog.h"

#include <shlwapi.h>
#include <strsafe.h>

#include <cstring>

#include "Console.h"

namespace {

const char kRecordFormat[] = "%datetime{%H:%m:%s.%g} %level -- %msg \r";
const char kFlushThreshold[] = "100000";

const el::LoggingFlag kLoggingFlags[] = {
    el::LoggingFlag::ColoredTerminalOutput, el::LoggingFlag::StrictLogFileSizeCheck,
    el::LoggingFlag::NewLineForContainer,   el::LoggingFlag::LogDetailedCrashReason,
    el::LoggingFlag::AutoSpacing,           el::LoggingFlag::MultiLoggerSupport,
};

bool IsReparsePoint(const char* pszPath) {
  DWORD dwAttributes = GetFileAttributesA(pszPath);
  return dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The root of the system drive is open to every user: anyone may create the log folder
// (or the file in it) beforehand as a junction or link that sends this elevated
// program's writes elsewhere. Returns the path that redirects, or null.
const char* RedirectedLogPath(const char* pszSystemDriver, const char* pszPathSaveLog, char (&szFolder)[MAX_PATH]) {
  if (SUCCEEDED(StringCchCopyA(szFolder, MAX_PATH, pszSystemDriver)) &&
      SUCCEEDED(StringCchCatA(szFolder, MAX_PATH, UNINSTALL_LOG_FOLDER)) && IsReparsePoint(szFolder)) {
    return szFolder;
  }
  return IsReparsePoint(pszPathSaveLog) ? pszPathSaveLog : nullptr;
}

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
  if (const char* pszRedirected = RedirectedLogPath(pszSystemDriver, pszPathSaveLog, szFolder)) {
    ConsolePrintA("Log file not written: %s is a reparse point, the log goes to the console only\n", pszRedirected);
    ConsoleFlush();
    // Naming the file would make the library create and open it; it stays unnamed.
    conf.setGlobally(el::ConfigurationType::ToFile, "false");
  } else {
    conf.setGlobally(el::ConfigurationType::Filename, pszPathSaveLog);
  }
  el::Loggers::setDefaultConfigurations(conf, true);
  el::Loggers::reconfigureAllLoggers(el::ConfigurationType::Format, kRecordFormat);
  el::Loggers::reconfigureAllLoggers(el::ConfigurationType::LogFlushThreshold, kFlushThreshold);
}
