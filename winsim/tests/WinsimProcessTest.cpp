// Processes in virtual time: a wait advances the clock and ends a process whose time
// comes within it; an id stays taken while its process runs or a handle to it is open,
// and only then may another process get it; the service database reports the process
// a service runs in until it stops.
#include <windows.h>

#include "WinsimFixture.h"
#include "winsim/control_process.h"
#include "winsim/control_service_database.h"

namespace {

namespace proc = winsim::process;

// The program that tests script or add as running; kOther appears only as the image that takes
// over an id.
const std::wstring kProgram = L"C:\\Windows\\System32\\cmd.exe";
const std::wstring kOther = L"C:\\Windows\\System32\\notepad.exe";

class WinsimProcessTest : public WinsimTest {
 protected:
  // The program must have been scripted first. The caller owns both handles in the result, hThread
  // as well as hProcess, and has to close them. A failed start is reported by EXPECT_TRUE, since
  // ASSERT_TRUE cannot be used in a function that returns a value.
  static PROCESS_INFORMATION Start(const std::wstring& program) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    // CreateProcessW may write to its command line, so it gets a modifiable local string and not a
    // constant.
    std::wstring commandLine = L"\"" + program + L"\" /c exit";
    EXPECT_TRUE(CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                               L"C:\\Windows\\System32", &startup, &info));
    return info;
  }
};

TEST_F(WinsimProcessTest, AWaitAdvancesTheClockToTheProcessEnd) {
  bool ended = false;
  // The process runs for 3000 ms and exits with code 7. The callback holds a reference to a local
  // variable, so it must not run after the test body has returned.
  proc::ScriptProgram(kProgram, {0, 3000, 7, {}, [&ended] { ended = true; }});
  PROCESS_INFORMATION info = Start(kProgram);
  // The timeout uses up its whole 1000 ms of virtual time, leaving the process 2000 ms to run.
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 1000), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(winsim::VirtualTimeMs(), 1000u);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  EXPECT_FALSE(ended);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 5000), WAIT_OBJECT_0);
  // The second wait allowed 5000 ms but ended with the process, so the clock stands at 3000 and
  // not at 6000.
  EXPECT_EQ(winsim::VirtualTimeMs(), 3000u);
  EXPECT_TRUE(ended);
  EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, 7u);
  auto starts = proc::Starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].commandLine, L"\"" + kProgram + L"\" /c exit");
  EXPECT_EQ(starts[0].creationFlags, static_cast<DWORD>(DETACHED_PROCESS));
  EXPECT_EQ(starts[0].currentDirectory, L"C:\\Windows\\System32");
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  ExpectNothingHeldAndNoFaults();
}

// The two failures differ: an unscripted program gives ERROR_FILE_NOT_FOUND and no fault, while a
// missing application name is recorded as a fault.
TEST_F(WinsimProcessTest, AnUnscriptedOrUnnamedProgramDoesNotStart) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info = {};
  std::wstring commandLine = L"cmd.exe";
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(
      CreateProcessW(kProgram.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // Once scripted, the program could start, so the next failure is due to the null application
  // name alone.
  proc::ScriptProgram(kProgram, {});
  EXPECT_FALSE(CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
  EXPECT_EQ(winsim::Faults(),
            std::vector<std::string>{"CreateProcessW without an application name searches for the program"});
}

TEST_F(WinsimProcessTest, AnIdPassesOnOnlyOnceItsProcessEndedAndNoHandleIsOpen) {
  DWORD id = proc::AddRunningProcess(kProgram);
  proc::ReuseIdWhenFree(id, kOther);
  // This handle is what keeps the id taken after the process ends. Until it is closed, ImageOf
  // still gives kProgram and the wait reports the ended process.
  HANDLE held = OpenProcess(SYNCHRONIZE, FALSE, id);
  ASSERT_NE(held, nullptr);
  proc::EndProcess(id, 0);
  EXPECT_EQ(proc::ImageOf(id), kProgram);
  EXPECT_EQ(WaitForSingleObject(held, 0), WAIT_OBJECT_0);
  CloseHandle(held);
  EXPECT_EQ(proc::ImageOf(id), kOther);
  // Opened by its id now, it is the other program, which runs on.
  HANDLE other = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, id);
  ASSERT_NE(other, nullptr);
  // The program that took over the id has no scripted end, so even 15000 ms of virtual time runs
  // out.
  EXPECT_EQ(WaitForSingleObject(other, 15000), static_cast<DWORD>(WAIT_TIMEOUT));
  HANDLE waitOnly = OpenProcess(SYNCHRONIZE, FALSE, id);
  SetLastError(0xdeadbeef);
  // Rights belong to the handle, not the process: opened with SYNCHRONIZE alone it can be waited
  // on but not used to terminate.
  EXPECT_FALSE(TerminateProcess(waitOnly, 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(waitOnly);
  EXPECT_TRUE(TerminateProcess(other, 1));
  // Holds the id once: neither EndProcess nor the refused TerminateProcess is listed.
  EXPECT_EQ(proc::Terminated(), std::vector<DWORD>{id});
  CloseHandle(other);
  SetLastError(0xdeadbeef);
  // The reuse happened once. With the second process ended and its last handle closed, the id
  // names nothing.
  EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, id), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  ExpectNothingHeldAndNoFaults();
}

TEST_F(WinsimProcessTest, AServiceReportsItsProcessUntilItStops) {
  DWORD id = proc::AddRunningProcess(kProgram);
  winsim::scm::ServiceConfig config;
  config.name = L"Svc";
  config.binaryPath = L"\"" + kProgram + L"\"";
  winsim::scm::AddService(config, SERVICE_RUNNING);
  winsim::scm::SetServiceProcess(L"Svc", id);
  winsim::scm::StopScript script;
  // The process outlives the service's stop by 500 ms, so a stopped service does not yet mean an
  // ended process.
  script.processExitMs = 500;
  winsim::scm::ScriptStop(L"Svc", script);

  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = OpenServiceW(manager, L"Svc", SERVICE_QUERY_STATUS | SERVICE_STOP);
  SERVICE_STATUS_PROCESS status = {};
  DWORD needed = 0;
  ASSERT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof(status),
                                   &needed));
  EXPECT_EQ(status.dwProcessId, id);
  SERVICE_STATUS reply = {};
  EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &reply));
  ASSERT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof(status),
                                   &needed));
  EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  // The id is gone from the status as soon as the service stops, even though the process still
  // runs. Code that has to wait for the process must read the id before it sends the stop.
  EXPECT_EQ(status.dwProcessId, 0u);
  EXPECT_TRUE(proc::IsRunning(id));
  // Moves the virtual clock exactly to the scripted exit, and that is enough for the process to
  // count as ended.
  Sleep(500);
  EXPECT_FALSE(proc::IsRunning(id));
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  ExpectNothingHeldAndNoFaults();
}

}  // namespace
