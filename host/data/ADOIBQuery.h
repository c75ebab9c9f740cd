#pragma once
// The host's query on its own database connection. It keeps one statement text
// per kind of database (SQL, SQL_ORACLE, SQL_MSSQL) and runs the one that suits
// the connection it is given (SQLite runs SQL). ":NAME" placeholders become bound
// parameters, never text pasted into the statement. The result is fetched whole
// to the client and read through fields.
#include "host/data/DBConnection.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Strings.h"
#include <memory>
#include <vector>

class TADOIBQuery;
class QSqlQuery;

enum TFieldType { ftUnknown, ftString, ftInteger, ftFloat, ftBoolean };
enum TParamType { ptUnknown, ptInput };
// ltReadOnly: the query refuses, before it runs, a statement that would write.
enum TADOLockType { ltReadOnly, ltReadWrite };
enum TADOCursorLocation { clUseClient, clUseServer };
enum TADOCursorType { ctKeyset, ctForwardOnly };
enum TADOMarshalOptions { moMarshalAll, moMarshalChanged };
using TADOExecuteOptions = unsigned; // a set of flags; 0 is empty

class TParam {
public:
    explicit TParam(const String& name) : FName(name) {}

    const String& GetName() const { return FName; }
    void SetDataType(TFieldType type) { FDataType = type; }
    TFieldType GetDataType() const { return FDataType; }
    void SetParamType(TParamType type) { FParamType = type; }
    TParamType GetParamType() const { return FParamType; }

    void SetAsString(const String& text);
    String GetAsString() const { return FValue.toString(); }
    void SetValue(const Variant& value) { FValue = value; }
    const Variant& GetValue() const { return FValue; }
    bool GetIsNull() const { return VarIsNull(FValue); }
    void Clear() { FValue = Variant(); }

private:
    String FName;
    TFieldType FDataType = ftUnknown;
    TParamType FParamType = ptUnknown;
    Variant FValue;
};

// A text column of the query's result.
class TADOIBStringField : public TComponent {
public:
    explicit TADOIBStringField(TComponent* AOwner) : TComponent(AOwner) {}
    ~TADOIBStringField() override;

    void SetFieldName(const String& name) { FFieldName = name; }
    const String& GetFieldName() const { return FFieldName; }
    void SetSize(int size) { FSize = size; }
    int GetSize() const { return FSize; }
    void SetDisplayWidth(int width) { FDisplayWidth = width; }
    int GetDisplayWidth() const { return FDisplayWidth > 0 ? FDisplayWidth : FSize; }
    // Adds the field to the query's fields (design order).
    void SetDataSet(TADOIBQuery* query);
    TADOIBQuery* GetDataSet() const { return FQuery; }

    // The current row's value; a null reads as "". Raises when the query is closed.
    String GetAsString() const;
    Variant GetValue() const;
    bool GetIsNull() const { return VarIsNull(GetValue()); }

private:
    friend class TADOIBQuery;
    TADOIBQuery* FQuery = nullptr;
    String FFieldName;
    int FSize = 20;
    int FDisplayWidth = 0;
    int FColumn = -1; // in the open result
};

class TADOIBQuery : public TComponent {
public:
    explicit TADOIBQuery(TComponent* AOwner);
    ~TADOIBQuery() override;

    // Statement texts; changing one closes the query and (ParamCheck) rebuilds the parameters.
    TStrings* GetSQL() { return &FSQL; }
    TStrings* GetSQL_ORACLE() { return &FSQLOracle; }
    TStrings* GetSQL_MSSQL() { return &FSQLMSSQL; }

    // Connection path: ADOConnection when set, else DataBase (with its Transaction).
    void SetADOConnection(TDBConnection* c) { FADOConnection = c; }
    TDBConnection* GetADOConnection() const { return FADOConnection; }
    void SetDataBase(TDBConnection* db) { FDataBase = db; }
    TDBConnection* GetDataBase() const { return FDataBase; }
    void SetTransaction(TDBTransaction* t) { FTransaction = t; }
    TDBTransaction* GetTransaction() const { return FTransaction; }

    // Design settings.
    void SetADOLockType(TADOLockType v) { FLockType = v; }
    TADOLockType GetADOLockType() const { return FLockType; }
    void SetADOCursorLocation(TADOCursorLocation v) { FCursorLocation = v; }
    TADOCursorLocation GetADOCursorLocation() const { return FCursorLocation; }
    void SetADOCursorType(TADOCursorType v) { FCursorType = v; }
    TADOCursorType GetADOCursorType() const { return FCursorType; }
    void SetADOCacheSize(int v) { FCacheSize = v; }
    int GetADOCacheSize() const { return FCacheSize; }
    void SetADOMaxRecords(int v) { FMaxRecords = v; } // 0: no limit
    int GetADOMaxRecords() const { return FMaxRecords; }
    void SetADOPrepared(bool v) { FPrepared = v; }
    bool GetADOPrepared() const { return FPrepared; }
    void SetADOEnableBCD(bool v) { FEnableBCD = v; }
    bool GetADOEnableBCD() const { return FEnableBCD; }
    void SetADOExecuteOptions(TADOExecuteOptions v) { FExecuteOptions = v; }
    TADOExecuteOptions GetADOExecuteOptions() const { return FExecuteOptions; }
    void SetADOFiltered(bool v) { FFiltered = v; }
    bool GetADOFiltered() const { return FFiltered; }
    void SetADOMarshalOptions(TADOMarshalOptions v) { FMarshalOptions = v; }
    TADOMarshalOptions GetADOMarshalOptions() const { return FMarshalOptions; }
    void SetParamCheck(bool v);
    bool GetParamCheck() const { return FParamCheck; }
    void SetCachedUpdates(bool v) { FCachedUpdates = v; }
    bool GetCachedUpdates() const { return FCachedUpdates; }
    void SetAutoCalcFields(bool v) { FAutoCalcFields = v; }
    bool GetAutoCalcFields() const { return FAutoCalcFields; }
    void SetObjectView(bool v) { FObjectView = v; }
    bool GetObjectView() const { return FObjectView; }

    void SetActive(bool active) { active ? Open() : Close(); }
    bool GetActive() const { return FActive; }
    void Open();
    void Close();

    // Parameters, by name without regard to case. ParamByName raises for an unknown name.
    TParam* ParamByName(const String& name);
    TParam* FindParam(const String& name);
    int GetParamCount() const { return static_cast<int>(FParams.size()); }
    TParam* GetParam(int index) const { return FParams.at(static_cast<size_t>(index)).get(); }
    // With ParamCheck false the parameters are made here.
    TParam* CreateParam(TFieldType type, const String& name, TParamType paramType);

    // Result.
    bool IsEmpty() const { return FRows.empty(); }
    int GetRecordCount() const { return static_cast<int>(FRows.size()); }
    void First() { FRow = 0; }
    void Next();
    bool GetEof() const { return FRow >= GetRecordCount(); }
    int GetFieldCount() const { return static_cast<int>(FFields.size()); }
    TADOIBStringField* GetField(int index) const { return FFields.at(static_cast<size_t>(index)); }
    TADOIBStringField* FindField(const String& name) const;
    TADOIBStringField* FieldByName(const String& name) const;

private:
    friend class TADOIBStringField;
    void TextChanged();
    void RebuildParams();
    void AddField(TADOIBStringField* f) { FFields.push_back(f); }
    void RemoveField(TADOIBStringField* f);
    Variant ValueAt(int column) const;

    TStrings FSQL, FSQLOracle, FSQLMSSQL;
    TDBConnection* FADOConnection = nullptr;
    TDBConnection* FDataBase = nullptr;
    TDBTransaction* FTransaction = nullptr;

    TADOLockType FLockType = ltReadWrite;
    TADOCursorLocation FCursorLocation = clUseClient;
    TADOCursorType FCursorType = ctKeyset;
    int FCacheSize = 1;
    int FMaxRecords = 0;
    bool FPrepared = false;
    bool FEnableBCD = false;
    TADOExecuteOptions FExecuteOptions = 0;
    bool FFiltered = false;
    TADOMarshalOptions FMarshalOptions = moMarshalAll;
    bool FParamCheck = true;
    bool FCachedUpdates = false;
    bool FAutoCalcFields = true;
    bool FObjectView = false;

    bool FActive = false;
    // The statement of the last open, kept prepared for the next one while it holds
    // (same text, same open SQLite connection): preparing was most of a small lookup.
    std::unique_ptr<QSqlQuery> FStatement;
    String FStatementKey;
    QStringList FStatementNames; // its parameters, one per "?"
    std::vector<std::unique_ptr<TParam>> FParams;
    std::vector<TADOIBStringField*> FFields;        // design fields first, then those made at open
    std::vector<TADOIBStringField*> FDynamicFields; // made at open when there are no design fields
    std::vector<std::vector<Variant>> FRows;
    int FRow = 0;
};
