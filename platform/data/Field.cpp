/*
 * Gives access to one column of a dataset. A field stores no value: reads and writes look up its
 * position with GetIndex and go to the dataset with that index. Joining and leaving go through the
 * dataset's AddField and RemoveField.
 */
#include "platform/data/DataSet.h"

TField::TField(TComponent* AOwner) : TComponent(AOwner) {}

TField::~TField()
{
    if (FDataSet)
        FDataSet->RemoveField(this);
}

void TField::SetFieldName(const String& name)
{
    FFieldName = name;
    if (FDataSet)
        FDataSet->FieldNamesChanged();
}

void TField::SetDataSet(TDataSet* dataSet)
{
    if (dataSet == FDataSet)
        return;
    if (FDataSet)
        FDataSet->RemoveField(this);
    if (dataSet)
        dataSet->AddField(this); // sets FDataSet
}

int TField::GetIndex() const
{
    if (!FDataSet)
        return -1;
    for (int i = 0; i < FDataSet->GetFieldCount(); ++i)
        if (FDataSet->GetField(i) == this)
            return i;
    return -1;
}

Variant TField::GetValue() const
{
    const int i = GetIndex();
    return i < 0 ? Variant() : FDataSet->GetFieldValue(i);
}

void TField::SetValue(const Variant& value)
{
    const int i = GetIndex();
    // Reading without a dataset yields a null Variant, but a write is refused, as its value would
    // be lost.
    if (i < 0)
        throw EDatabaseError(
            QStringLiteral("O campo \"%1\" não pertence a um conjunto de dados.").arg(GetDisplayLabel()));
    FDataSet->SetFieldValue(i, value);
}

String TField::GetAsString() const
{
    const Variant v = GetValue();
    return VarIsNull(v) ? String() : v.toString();
}

void TField::SetAsString(const String& text)
{
    // Empty text is stored as null, which GetAsString turns back into empty text.
    SetValue(text.isEmpty() ? Variant() : Variant(text));
}

bool TField::GetIsNull() const
{
    return VarIsNull(GetValue());
}

void TField::Clear()
{
    SetValue(Variant());
}
