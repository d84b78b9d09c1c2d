#include "PluginStack.h"

#include <vector>

#include "SetupSession.h"

namespace {

HMODULE g_hPlugin = nullptr;
extra_parameters* g_pExtra = nullptr;

// NSIS's last message before it unloads the plug-in, when the installer ends: what the
// session holds goes, in its order.
UINT_PTR PluginCallback(enum NSPIM msg) {
  if (msg == NSPIM_UNLOAD) TheSetupSession().End();
  return 0;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID) {
  if (dwReason == DLL_PROCESS_ATTACH) g_hPlugin = hInstance;
  return TRUE;
}

void BeginCall(int string_size, LPTSTR variables, stack_t** stacktop, extra_parameters* extra) {
  EXDLL_INIT();
  g_pExtra = extra;
  // 0: registered now; 1: registered before. Either way NSIS does not unload it.
  extra->RegisterPluginCallback(g_hPlugin, PluginCallback);
}

std::wstring PopText() {
  std::vector<WCHAR> buffer(g_stringsize + 1, L'\0');
  if (popstringn(buffer.data(), static_cast<int>(g_stringsize)) != 0) return std::wstring();
  return std::wstring(buffer.data());
}

DWORD PopNumber() { return static_cast<DWORD>(myatou(PopText().c_str())); }

void PushText(const std::wstring& text) {
  // NSIS's strings hold g_stringsize characters with the null.
  pushstring(text.substr(0, g_stringsize - 1).c_str());
}

void PushNumber(DWORD value) { PushText(std::to_wstring(value)); }

bool IsSilent() { return g_pExtra != nullptr && g_pExtra->exec_flags->silent != 0; }
