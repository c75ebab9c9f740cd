#pragma once
// The readiness probe's own PostgreSQL connection.

#include <libpq-fe.h>

#include <QString>

#include <chrono>
#include <string>

// The readiness probe's own connection: "SELECT 1", answered within the probe's
// wait or given up; nothing is logged here.
class TPgProbe {
public:
    explicit TPgProbe(std::string url) : FUrl(std::move(url)) {}
    ~TPgProbe() { PQfinish(FConn); }
    TPgProbe(const TPgProbe&) = delete;
    TPgProbe& operator=(const TPgProbe&) = delete;

    bool Run(QString& why);

private:
    bool Failed(QString& why);

    std::string FUrl;
    PGconn* FConn = nullptr;
};
