#pragma once
// Module Qvr73000 as the application server hosts it.
#include "appserver/app/ServerModule.h"

TServerModule Qvr73000ServerModule();
