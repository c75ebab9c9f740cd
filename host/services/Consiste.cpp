/*
 * Trims, checks and pads typed text and shows entry errors. EmptyString and Ajusta both rest on
 * AllTrim, so they agree on what a blank is; HorarioOk does not trim, so a time with a space in it
 * raises EConvertError.
 */
#include "host/services/Consiste.h"
#include "platform/app/Application.h"

void MensErro(const String& Text, bool Abort)
{
    if (Application)
        Application->MessageBox(Text, QStringLiteral("Erro"), mtError, mbOK);
    if (Abort)
        throw EAbort();
}

static bool IsBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == QChar(0xA0);
}

String AllTrim(const String& Text)
{
    qsizetype first = 0;
    qsizetype last = Text.size();
    while (first < last && IsBlank(Text[first]))
        ++first;
    while (last > first && IsBlank(Text[last - 1]))
        --last;
    return Text.mid(first, last - first);
}

bool EmptyString(const String& Text)
{
    return AllTrim(Text).isEmpty();
}

String Ajusta(const String& Text, int Width)
{
    const String trimmed = AllTrim(Text);
    if (trimmed.size() >= Width)
        return trimmed;
    // With Width 5, " 42 " trims to two characters and gets three zeros: "00042". The return above
    // keeps this count above zero.
    return String(Width - trimmed.size(), u'0') + trimmed;
}

bool HorarioOk(const String& Text)
{
    bool digits = Text.size() == 4;
    for (qsizetype i = 0; digits && i < Text.size(); ++i)
        digits = Text[i] >= u'0' && Text[i] <= u'9';
    if (!digits)
        throw EConvertError(QStringLiteral("'%1' não é um horário válido.").arg(Text));
    const int hours = Text.left(2).toInt();
    const int minutes = Text.mid(2, 2).toInt();
    return hours <= 23 && minutes <= 59;
}
