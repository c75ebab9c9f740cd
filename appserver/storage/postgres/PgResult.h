#pragma once
// A libpq result owned, and the rows it holds as the storage interface reads them.
#include "appserver/storage/Storage.h"

#include <libpq-fe.h>

#include <cstdint>

// Owns one result; PQclear on every path.
class TResult {
public:
    explicit TResult(PGresult* res) : FRes(res) {}
    ~TResult() { PQclear(FRes); }
    TResult(const TResult&) = delete;
    TResult& operator=(const TResult&) = delete;
    PGresult* Get() const { return FRes; }
    PGresult* Take();

private:
    PGresult* FRes;
};

// The row a single-row result holds, or one row of a whole result.
class TPgRow final : public TSqlRow {
public:
    explicit TPgRow(const PGresult* res, int row = 0) : FRes(res), FRow(row) {}
    int ColumnCount() const override { return PQnfields(FRes); }
    bool IsNull(int column) const override { return PQgetisnull(FRes, FRow, column) != 0; }
    QString Text(int column) const override;
    std::string_view Utf8(int column) const override;
    std::int64_t Integer(int column) const override;

private:
    const PGresult* FRes;
    int FRow;
};
