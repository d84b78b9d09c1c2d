// The WLAN functions bound at run time: wlanapi.dll from the system folder only, loaded
// once for the service object from whichever thread needs it first, released with it; a
// library that cannot be loaded or bound fails the request as a failed client open with
// the code of what failed, no call reaches the WLAN API, and the next request tries
// again.
#include <wlanapi.h>

#include <future>
#include <thread>

#include "ServiceHarness.h"
#include "ServiceSource.h"
#include "WinsimFixture.h"
#include "winsim/control_module.h"
#include "winsim/control_wlan.h"

namespace {

const char* const kWlanCalls[] = {"WlanOpenHandle",     "WlanCloseHandle",  "WlanEnumInterfaces",
                                  "WlanQueryInterface", "WlanSetInterface", "WlanFreeMemory"};

winsim::wlan::Phy Software(DOT11_RADIO_STATE state) { return {state, dot11_radio_state_on}; }

class WlanLibraryTest : public WinsimTest {
 protected:
  static DOT11_RADIO_STATE SoftwareState(const GUID& guid) { return winsim::wlan::InterfacePhys(guid).at(0).software; }
  static unsigned WlanCallCount() {
    unsigned count = 0;
    for (const char* api : kWlanCalls) count += winsim::CallCount(api);
    return count;
  }
};

TEST_F(WlanLibraryTest, LoadsTheSystemFoldersLibraryOnceAndReleasesItWithTheService) {
  GUID guid = winsim::wlan::AddInterface({Software(dot11_radio_state_on)});
  {
    CServiceSource service;
    EXPECT_EQ(winsim::LiveCount(winsim::resource::kModule), 0);

    EXPECT_TRUE(service.TryQueryWlanState());
    service.ProcessHotkeyPressed(0);
    service.ProcessHotkeyPressed(1);

    EXPECT_EQ(SoftwareState(guid), dot11_radio_state_on);
    EXPECT_EQ(winsim::wlan::SetCalls().size(), 2u);
    EXPECT_EQ(winsim::module::LibraryLoads(),
              (std::vector<winsim::module::LibraryLoad>{{L"wlanapi.dll", LOAD_LIBRARY_SEARCH_SYSTEM32}}));
    // The loader's look for its search flags, then the six functions, once.
    EXPECT_EQ(winsim::CallCount("GetProcAddress"), 7u);
    EXPECT_EQ(winsim::LiveCount(winsim::resource::kModule), 1);
    EXPECT_EQ(winsim::CallCount("FreeLibrary"), 0u);
  }
  EXPECT_EQ(winsim::CallCount("FreeLibrary"), 1u);
  ExpectNothingHeldAndNoFaults();
}

struct BindFailure {
  const char* name;
  const char* api;
  DWORD error;
  unsigned skip;  // calls of the API that succeed first
  const wchar_t* entry;
  unsigned freed;  // FreeLibrary calls of the failed request
};

void PrintTo(const BindFailure& c, std::ostream* out) { *out << c.name; }

class WlanBindFailureTest : public WlanLibraryTest, public testing::WithParamInterface<BindFailure> {};

TEST_P(WlanBindFailureTest, FailsTheRequestAsAFailedClientOpenAndKeepsNothingOfIt) {
  const BindFailure& c = GetParam();
  GUID guid = winsim::wlan::AddInterface({Software(dot11_radio_state_on)});
  winsim::FailCall(c.api, c.error, c.skip);
  {
    CServiceSource service;

    EXPECT_FALSE(service.TryQueryWlanState());

    EXPECT_EQ(WlanCallCount(), 0u);
    // What a failed bind loaded is given back at once.
    EXPECT_EQ(winsim::LiveCount(winsim::resource::kModule), 0);
    EXPECT_EQ(winsim::CallCount("FreeLibrary"), c.freed);

    // Nothing of the failure is kept: the next request loads and binds afresh.
    service.ProcessHotkeyPressed(0);
    EXPECT_EQ(SoftwareState(guid), dot11_radio_state_off);
    EXPECT_EQ(LoggedEntries(),
              (std::vector<LoggedEntry>{Info(L"TryQueryWlanState"), Error(c.entry),
                                        Info(L"ProcessHotkeyPressed, state: 0"), Info(L"Wlan state is OFF")}));
  }
  ExpectNothingHeldAndNoFaults();
}

// GetProcAddress is first called by the loader, for its search flags: the functions
// are its calls after that one.
INSTANTIATE_TEST_SUITE_P(LoadOrBind, WlanBindFailureTest,
                         testing::Values(BindFailure{"LibraryMissing", "LoadLibraryExW", ERROR_MOD_NOT_FOUND, 0,
                                                     L"WlanOpenHandle failed w/err 0x0000007e", 0},
                                         BindFailure{"LoadRefused", "LoadLibraryExW", ERROR_ACCESS_DENIED, 0,
                                                     L"WlanOpenHandle failed w/err 0x00000005", 0},
                                         // A failed call that leaves no error code is still a failure, with the code of
                                         // what failed.
                                         BindFailure{"LoadFailsWithoutErrorCode", "LoadLibraryExW", ERROR_SUCCESS, 0,
                                                     L"WlanOpenHandle failed w/err 0x0000007e", 0},
                                         BindFailure{"FirstFunctionMissing", "GetProcAddress", ERROR_PROC_NOT_FOUND, 1,
                                                     L"WlanOpenHandle failed w/err 0x0000007f", 1},
                                         BindFailure{"ThirdFunctionMissing", "GetProcAddress", ERROR_PROC_NOT_FOUND, 3,
                                                     L"WlanOpenHandle failed w/err 0x0000007f", 1},
                                         BindFailure{"LastFunctionMissing", "GetProcAddress", ERROR_PROC_NOT_FOUND, 6,
                                                     L"WlanOpenHandle failed w/err 0x0000007f", 1},
                                         // The bind's own code, taken before the library is freed (which leaves
                                         // ERROR_SUCCESS behind).
                                         BindFailure{"BindFailsWithItsOwnCode", "GetProcAddress",
                                                     ERROR_NOT_ENOUGH_MEMORY, 2,
                                                     L"WlanOpenHandle failed w/err 0x00000008", 1},
                                         BindFailure{"BindFailsWithoutErrorCode", "GetProcAddress", ERROR_SUCCESS, 4,
                                                     L"WlanOpenHandle failed w/err 0x0000007f", 1}),
                         [](const testing::TestParamInfo<BindFailure>& info) { return std::string(info.param.name); });

// The service thread's start-up wait and the worker's first request may be the first to
// need the library at the same moment: it is loaded once, and both requests are served.
TEST_F(WlanLibraryTest, FirstUseFromTwoThreadsAtOnceLoadsTheLibraryOnce) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    winsim::Reset();
    GUID guid = winsim::wlan::AddInterface({Software(dot11_radio_state_off)});
    {
      CServiceSource service;
      std::promise<void> go;
      std::shared_future<void> started = go.get_future().share();
      bool fCanQuery = false;
      std::thread serviceThread([&] {
        started.wait();
        fCanQuery = service.TryQueryWlanState();
      });
      std::thread worker([&] {
        started.wait();
        service.ProcessHotkeyPressed(1);
      });
      go.set_value();
      serviceThread.join();
      worker.join();

      EXPECT_TRUE(fCanQuery);
      EXPECT_EQ(SoftwareState(guid), dot11_radio_state_on);
      EXPECT_EQ(winsim::CallCount("LoadLibraryExW"), 1u);
      EXPECT_EQ(winsim::CallCount("GetProcAddress"), 7u);
      EXPECT_EQ(winsim::LiveCount(winsim::resource::kModule), 1);
    }
    ExpectNothingHeldAndNoFaults();
  }
}

}  // namespace
