// The simulated service database and module path behave as the install and removal
// routines rely on: rights per handle, existing and deleted services, stop answers,
// description and recovery actions, handle misuse, and Windows' truncation of a module
// path that does not fit.
#include <windows.h>

#include "WinsimFixture.h"
#include "winsim/control_module.h"
#include "winsim/control_service_database.h"

namespace {

using WinsimServiceDatabaseTest = WinsimTest;

// Uses the one name as both service name and display name and fixes everything the tests do not
// vary. It checks nothing: a refused creation returns null, with the last error left for the
// caller. The dependencies must be a list of null-terminated names that ends with an extra null.
SC_HANDLE Create(SC_HANDLE manager, LPCWSTR name, DWORD access, LPCWSTR dependencies = nullptr) {
  return CreateServiceW(manager, name, name, access, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                        SERVICE_ERROR_NORMAL, L"C:\\a.exe", nullptr, nullptr, dependencies, nullptr, nullptr);
}

TEST_F(WinsimServiceDatabaseTest, CreateRecordsTheWholeDependencyListAndRefusesADuplicate) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
  ASSERT_NE(manager, nullptr);
  // The literal's written final null and the one the compiler adds form the double null that ends
  // the list.
  SC_HANDLE service = Create(manager, L"Svc", SERVICE_START, L"A\0Bc\0");
  ASSERT_NE(service, nullptr);
  // The explicit length of 6 counts A, null, B, c and two nulls; without it the string would stop
  // after "A". Looking up "svc" also shows that names are matched without regard to case.
  EXPECT_EQ(winsim::scm::FindService(L"svc")->config.dependencies, std::wstring(L"A\0Bc\0\0", 6));

  SetLastError(0xdeadbeef);
  // Differs from the existing name only in case and still counts as a duplicate.
  EXPECT_EQ(Create(manager, L"SVC", SERVICE_START), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_EXISTS));
  // The manager and the first service; the refused creation must not leave a handle behind.
  EXPECT_EQ(winsim::LiveCount(winsim::resource::kServiceHandle), 2);

  EXPECT_TRUE(CloseServiceHandle(service));
  EXPECT_TRUE(CloseServiceHandle(manager));
  // Closes are recorded in the order they happen, and the service appears under the spelling it
  // was created with.
  EXPECT_EQ(winsim::scm::ClosedHandles(), (std::vector<std::wstring>{L"service Svc", L"manager"}));
  ExpectNothingHeldAndNoFaults();
}

TEST_F(WinsimServiceDatabaseTest, EveryCallNeedsItsRightOnTheHandle) {
  // Connecting is enough to open an existing service, as done further down, but not to create one.
  SC_HANDLE connectOnly = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SetLastError(0xdeadbeef);
  EXPECT_EQ(Create(connectOnly, L"Svc", SERVICE_START), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  winsim::scm::ServiceConfig config;
  config.name = L"Svc";
  // Puts the service straight into the database, because this manager handle may not create it.
  winsim::scm::AddService(config, SERVICE_RUNNING);
  SC_HANDLE service = OpenServiceW(connectOnly, L"Svc", SERVICE_STOP);
  ASSERT_NE(service, nullptr);
  SERVICE_STATUS status;
  SetLastError(0xdeadbeef);
  // The handle carries SERVICE_STOP alone. Opening succeeded, so the refusal comes from the rights
  // kept with the handle and not from the service.
  EXPECT_FALSE(QueryServiceStatus(service, &status));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(DeleteService(service));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // A refused deletion must leave no trace on the service.
  EXPECT_FALSE(winsim::scm::FindService(L"Svc")->markedForDelete);

  CloseServiceHandle(service);
  CloseServiceHandle(connectOnly);
  ExpectNothingHeldAndNoFaults();
}

TEST_F(WinsimServiceDatabaseTest, PromptStopThenDeletionTakesEffectAtTheLastClose) {
  winsim::scm::ServiceConfig config;
  config.name = L"Svc";
  winsim::scm::AddService(config, SERVICE_RUNNING);
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  // One right for each kind of call made below: control, query and delete.
  SC_HANDLE service = OpenServiceW(manager, L"Svc", SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE);

  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  // The stop call itself reports the pending state, and the very next query already finds the
  // service stopped; no waiting lies between the two.
  EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOP_PENDING));
  ASSERT_TRUE(QueryServiceStatus(service, &status));
  EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  // A stopped service refuses the stop and still hands out its status.
  status.dwCurrentState = 0xdeadbeef;
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
  EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));

  // Deletion only marks the service. It can still be found, and a second request fails with its
  // own error, for as long as a service handle is open.
  ASSERT_TRUE(DeleteService(service));
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(DeleteService(service));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
  EXPECT_TRUE(winsim::scm::FindService(L"Svc").has_value());
  // This is the last handle to the service, so closing it removes the entry. The manager handle,
  // still open, does not hold it back.
  CloseServiceHandle(service);
  EXPECT_FALSE(winsim::scm::FindService(L"Svc").has_value());
  CloseServiceHandle(manager);
  ExpectNothingHeldAndNoFaults();
}

TEST_F(WinsimServiceDatabaseTest, ClosingTwiceOrPassingTheWrongKindIsAFault) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SERVICE_STATUS status;
  SetLastError(0xdeadbeef);
  // The handle is open but belongs to the manager. Besides failing with an error, such misuse is
  // recorded as a fault.
  EXPECT_FALSE(QueryServiceStatus(manager, &status));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  ASSERT_TRUE(CloseServiceHandle(manager));
  SetLastError(0xdeadbeef);
  // The variable still holds the old value after the first close, which is what a double close in
  // a caller would pass.
  EXPECT_FALSE(CloseServiceHandle(manager));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(winsim::Faults(),
            (std::vector<std::string>{"QueryServiceStatus on a handle that is not an open service handle",
                                      "CloseServiceHandle on a handle that is not open"}));
  // Faults are expected here, so the usual closing check does not fit; only leftover resources are
  // checked.
  EXPECT_EQ(winsim::LiveResources(), std::vector<std::string>{});
}

TEST_F(WinsimServiceDatabaseTest, ModulePathIsCutToTheBufferLikeWindows) {
  winsim::module::SetProgramPath(L"C:\\p.exe");  // 8 characters
  WCHAR buffer[12];
  wmemset(buffer, L'#', 12);
  SetLastError(0xdeadbeef);
  // Nine is the exact fit: 8 characters and the terminator. The result leaves out the terminator,
  // and success must not touch the last error.
  EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, 9), 8u);
  EXPECT_STREQ(buffer, L"C:\\p.exe");
  EXPECT_EQ(GetLastError(), 0xdeadbeefu);

  wmemset(buffer, L'#', 12);
  // One element too few: 7 characters and a terminator are written, and the result is the buffer
  // size, 8. That equals the result of the exact fit above, so a caller must compare the result
  // with the size it passed or look at the last error.
  EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, 8), 8u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_STREQ(buffer, L"C:\\p.ex");

  // Makes the next call fail with the given error whatever the buffer size; a result of 0 marks
  // real failure, unlike truncation.
  winsim::FailCall("GetModuleFileNameW", ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, 12), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));

  // Drops the program path set above, so the call reports the default one again.
  winsim::Reset();
  WCHAR whole[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, whole, MAX_PATH), 0u);
  EXPECT_EQ(std::wstring(whole), winsim::module::DefaultProgramPath());
}

TEST_F(WinsimServiceDatabaseTest, DescriptionAndRecoveryActionsFollowWindowsRules) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE);
  // The handle may change the configuration but not start the service, which matters for the
  // restart action below.
  SC_HANDLE changeOnly = Create(manager, L"Svc", SERVICE_CHANGE_CONFIG);
  ASSERT_NE(changeOnly, nullptr);
  WCHAR text[] = L"Does things.";
  SERVICE_DESCRIPTIONW description = {text};
  ASSERT_TRUE(ChangeServiceConfig2W(changeOnly, SERVICE_CONFIG_DESCRIPTION, &description));
  EXPECT_EQ(winsim::scm::FindService(L"Svc")->description, std::wstring(L"Does things."));
  // A null text changes nothing; an empty one removes the description.
  description.lpDescription = nullptr;
  ASSERT_TRUE(ChangeServiceConfig2W(changeOnly, SERVICE_CONFIG_DESCRIPTION, &description));
  EXPECT_EQ(winsim::scm::FindService(L"Svc")->description, std::wstring(L"Does things."));
  WCHAR empty[] = L"";
  description.lpDescription = empty;
  ASSERT_TRUE(ChangeServiceConfig2W(changeOnly, SERVICE_CONFIG_DESCRIPTION, &description));
  // Removal leaves no value at all, not an empty string.
  EXPECT_EQ(winsim::scm::FindService(L"Svc")->description, std::nullopt);

  // Restart actions need SERVICE_START too.
  SC_ACTION actions[] = {{SC_ACTION_RESTART, 5000}, {SC_ACTION_NONE, 0}};
  // A reset period of 3600 seconds, no reboot message, no command, and two actions, the first
  // restarting after 5000 ms.
  SERVICE_FAILURE_ACTIONSW failure = {3600, nullptr, nullptr, 2, actions};
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(ChangeServiceConfig2W(changeOnly, SERVICE_CONFIG_FAILURE_ACTIONS, &failure));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // The refusal must come before anything is stored.
  EXPECT_EQ(winsim::scm::FindService(L"Svc")->failureActions.has_value(), false);
  SetLastError(0xdeadbeef);
  // The handle does have the right to change the configuration, so the error is about the level
  // alone.
  EXPECT_FALSE(ChangeServiceConfig2W(changeOnly, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &failure));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));

  // A second handle to the same service; rights belong to the handle, so the first one still
  // cannot set restart actions.
  SC_HANDLE startToo = OpenServiceW(manager, L"Svc", SERVICE_CHANGE_CONFIG | SERVICE_START);
  ASSERT_TRUE(ChangeServiceConfig2W(startToo, SERVICE_CONFIG_FAILURE_ACTIONS, &failure));
  auto stored = winsim::scm::FindService(L"Svc")->failureActions;
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->resetPeriodS, 3600u);
  EXPECT_EQ(stored->actions,
            (std::vector<winsim::scm::RecoveryAction>{{SC_ACTION_RESTART, 5000}, {SC_ACTION_NONE, 0}}));
  // An empty list removes the actions.
  failure.cActions = 0;
  // The array pointer is still set; the count of zero is what asks for removal.
  ASSERT_TRUE(ChangeServiceConfig2W(startToo, SERVICE_CONFIG_FAILURE_ACTIONS, &failure));
  EXPECT_EQ(winsim::scm::FindService(L"Svc")->failureActions.has_value(), false);
  // Accepted calls are logged in order, including the null description that changed nothing. The
  // two refused calls on changeOnly are absent.
  EXPECT_EQ(winsim::scm::FindService(L"Svc")->configChanges,
            (std::vector<DWORD>{SERVICE_CONFIG_DESCRIPTION, SERVICE_CONFIG_DESCRIPTION, SERVICE_CONFIG_DESCRIPTION,
                                SERVICE_CONFIG_FAILURE_ACTIONS, SERVICE_CONFIG_FAILURE_ACTIONS}));

  SC_HANDLE noChange = OpenServiceW(manager, L"Svc", SERVICE_START);
  SetLastError(0xdeadbeef);
  // SERVICE_START without SERVICE_CHANGE_CONFIG is not enough, even for a description.
  EXPECT_FALSE(ChangeServiceConfig2W(noChange, SERVICE_CONFIG_DESCRIPTION, &description));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  CloseServiceHandle(noChange);
  CloseServiceHandle(startToo);
  CloseServiceHandle(changeOnly);
  CloseServiceHandle(manager);
  ExpectNothingHeldAndNoFaults();
}

}  // namespace
