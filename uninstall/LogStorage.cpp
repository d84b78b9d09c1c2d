// The logging library's one global store, created before wmain runs and destroyed (the
// log file flushed and closed) after it returns.
#include "easylogging++.h"

// NOLINTNEXTLINE(cert-err58-cpp): the library's store is built before wmain by design; it throws only when memory runs out at start-up, where nothing could catch it
INITIALIZE_EASYLOGGINGPP
