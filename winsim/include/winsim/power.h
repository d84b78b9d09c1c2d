// Power broadcast event types delivered with SERVICE_CONTROL_POWEREVENT (winuser.h).
#pragma once

#define PBT_APMSUSPEND 0x0004
#define PBT_APMRESUMESUSPEND 0x0007
#define PBT_APMPOWERSTATUSCHANGE 0x000A
#define PBT_APMRESUMEAUTOMATIC 0x0012
