// A call's session gives its connection back to the pool it came from.
#include "appserver/storage/postgres/PgSession.h"
#include "appserver/storage/postgres/PgStorage.h"

TPgSession::~TPgSession()
{
    Rollback();
    FOwner.Release(std::move(FConn));
}
