// The logging library's one global store, created before wmain runs and destroyed (the
// log file flushed and closed) after it returns.
#include "easylogging++.h"

INITIALIZE_EASYLOGGINGPP
