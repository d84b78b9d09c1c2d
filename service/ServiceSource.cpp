#include "ServiceSource.h"

#include "ServiceName.h"

CServiceSource::CServiceSource()
    : CServiceBase(SERVICE_NAME, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_POWEREVENT) {}
