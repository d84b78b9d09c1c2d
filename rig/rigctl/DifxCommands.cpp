/*
 * Carries out the difx commands on the store in DifxStore.h, and hands each status the store
 * returns to CheckStatus with a text that says what was being done.
 */
#include "DifxCommands.h"

#include "../common/DifxStore.h"
#include "../common/RigFailure.h"

#include <cstdio>

namespace rig {

void SetDifxAnswer(Arguments &args) {
  std::wstring inf = args.Take(L"INF file name");
  DifxAnswer answer;
  // Options may come in any order. A repeated --result replaces the earlier one, while each
  // --event is appended, so events keep their command-line order.
  while (!args.Empty()) {
    std::wstring option = args.Take(L"option");
    if (option == L"--result") {
      answer.result = ParseNumber(args.Take(L"result"), L"--result");
    } else if (option == L"--restart") {
      answer.reboot = true;
    } else if (option == L"--event") {
      DifxEvent event;
      event.type = ParseNumber(args.Take(L"event type"), L"event type");
      event.code = ParseNumber(args.Take(L"event error code"), L"event error code");
      event.text = args.Take(L"event text");
      // Nothing is stored until the loop has ended, so a bad event type or option leaves the
      // stored answer as it was.
      if (event.type > 3) throw UsageError{L"an event type is 0 to 3, not " + std::to_wstring(event.type)};
      answer.events.push_back(std::move(event));
    } else {
      throw UsageError{L"unknown option \"" + option + L"\""};
    }
  }
  CheckStatus(StoreDifxAnswer(inf, answer), L"storing the DIFxAPI answer for " + inf);
}

void ShowDifxCalls() {
  std::vector<std::wstring> lines;
  CheckStatus(LoadDifxCalls(lines), L"reading the DIFxAPI calls");
  for (const std::wstring &line : lines) wprintf(L"%ls\n", line.c_str());
}

void ClearDifxCalls() { CheckStatus(ClearDifxStore(), L"clearing the DIFxAPI answers and calls"); }

}  // namespace rig
