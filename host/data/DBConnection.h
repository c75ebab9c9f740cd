#pragma once
// Connection components of the host's own database: a connection over one Qt SQL
// database (held by its connection name) and a transaction on it. The data
// module dtmDBGeral owns the host's ones; queries name them.
#include "platform/core/Component.h"
#include <functional>

// Which statement text of a query suits the database.
enum TDBKind { dbkSQLite, dbkOracle, dbkMSSQL, dbkOther };

class TDBConnection : public TComponent {
public:
    explicit TDBConnection(TComponent* AOwner) : TComponent(AOwner) {}

    // The Qt SQL connection this component stands for (already added by its owner).
    void SetConnectionName(const String& name) { FConnectionName = name; }
    const String& GetConnectionName() const { return FConnectionName; }
    TDBKind GetKind() const;   // from the connection's driver
    bool GetConnected() const; // the database is open
    // Runs before anything is read through the connection: its owner may bring the
    // data up to date there, or raise when it cannot vouch for them.
    std::function<void()> OnBeforeRead;
    void BeforeRead() const
    {
        if (OnBeforeRead)
            OnBeforeRead();
    }

private:
    String FConnectionName;
};

class TDBTransaction : public TComponent {
public:
    explicit TDBTransaction(TComponent* AOwner) : TComponent(AOwner) {}

    void SetDataBase(TDBConnection* db) { FDataBase = db; }
    TDBConnection* GetDataBase() const { return FDataBase; }
    void StartTransaction();
    void Commit();
    void Rollback();
    bool GetInTransaction() const { return FActive; }

private:
    TDBConnection* FDataBase = nullptr;
    bool FActive = false;
};
