// The calls that the design prescribes for one switch change, and nothing else: the event
// entries (an event source registered and released for each), the airplane-mode read with
// its texts, and the WLAN calls, with no holders and no strings on the heap. These are the
// floors that the product's own code is measured against.
#pragma once

#include <windows.h>

// The state a switch value asks for, by the service's own rule (SwitchValue.h).
DWORD RequestForSwitchValue(DWORD value);

// One information entry: the source, then the message.
void WriteEntry(const wchar_t *source, const wchar_t *message);
// The entry of a queued request: "DoUpdateWifiState, validStatus: TRUE, wifiStatus: V, wifiState: R".
void WriteUpdateEntry(const wchar_t *source, DWORD value, DWORD request);

// The least a change needs: a client opened, the interfaces listed, each first PHY's
// software radio set to the request; then released. No entry, no query, no registry.
void SetRadiosDirectly(DWORD request);
// A request applied as prescribed: its entry, a client, the interface list, the
// airplane-mode read (with it on, one entry and nothing else), then per interface the
// radio query, the set where the radio is the opposite of the request, and its entry.
void ApplyRequest(const wchar_t *source, DWORD request);
// The start-up test: a client, the list, one query per interface; true when every query
// answered for at least one interface.
bool TryQueryRadios(const wchar_t *source);
