// winsim's stand-in for the SDK's windows.h: the declarations the product uses,
// written for the host build. Each family lives in a header of its own.
#pragma once

#include "winsim/types.h"
#include "winsim/errors.h"
#include "winsim/kernel.h"
#include "winsim/service.h"
#include "winsim/power.h"
#include "winsim/eventlog.h"
#include "winsim/registry.h"
#include "winsim/fileio.h"
#include "winsim/security.h"
#include "winsim/filesystem.h"
#include "winsim/service_manager.h"
#include "winsim/module.h"
#include "winsim/paths.h"
#include "winsim/codepage.h"
#include "winsim/string_compare.h"
#include "winsim/process.h"
#include "winsim/system_info.h"
