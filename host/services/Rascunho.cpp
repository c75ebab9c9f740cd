/*
 * Turns a screen's pending records into a compact JSON file and back. Each record carries an
 * operation word with its old values, its new values or both, as lists that follow the order of
 * one shared field list. Reading checks the records against that list and hands back the whole
 * draft or nothing. The functions keep no state between them: the path built by Caminho is what
 * ties a write, a read and a removal to the same draft.
 */
#include "host/services/Rascunho.h"
#include "host/services/Settings.h"
#include "platform/codec/Utf8Text.h"
#include "platform/core/Exceptions.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QtDebug>

namespace {

// Indexed by TOp, so the order must follow the enum. Le compares with the same words: one changed
// only here would make Grava write drafts that Le refuses.
const char* const kOps[] = {"insert", "update", "delete"};

QJsonArray Array(const QStringList& values)
{
    QJsonArray a;
    for (const String& v : values)
        a.append(v);
    return a;
}

// An item that is not a string becomes an empty text instead of being dropped, so the values after
// it keep their positions.
QStringList Strings(const QJsonValue& v)
{
    QStringList out;
    for (const QJsonValue& item : v.toArray())
        out << item.toString();
    return out;
}

// A name made safe for a file name: letters, digits, "-" and "." only.
String ParaArquivo(const String& text)
{
    String out;
    for (const QChar c : text)
        out += (c.isLetterOrNumber() && c.unicode() < 128) || c == u'-' || c == u'.' ? c : QChar(u'_');
    return out;
}

} // namespace

namespace Rascunho {

String Caminho(const String& tela, const String& banco)
{
    // A copy at dados/local.db, database "srv:5000" and screen "Pedidos" give
    // dados/local.rascunho.srv_5000.Pedidos.json.
    const QFileInfo copia(HostSettings::CachePath());
    return copia.absoluteDir().filePath(
        QStringLiteral("%1.rascunho.%2.%3.json").arg(copia.completeBaseName(), ParaArquivo(banco), ParaArquivo(tela)));
}

void Grava(const String& caminho, const TRascunho& rascunho)
{
    QJsonArray registros;
    for (const TRascunhoRegistro& r : rascunho.Registros) {
        QJsonObject o{{QStringLiteral("op"), QString::fromLatin1(kOps[r.Op])}};
        if (r.Op != TRascunhoRegistro::Inclusao)
            o.insert(QStringLiteral("old"), Array(r.Originais));
        if (r.Op != TRascunhoRegistro::Exclusao)
            o.insert(QStringLiteral("new"), Array(r.Valores));
        registros.append(o);
    }
    const QJsonObject doc{
        {QStringLiteral("savedAt"), rascunho.GravadoEm.toString(Qt::ISODateWithMs)},
        {QStringLiteral("fields"), Array(rascunho.Campos)},
        {QStringLiteral("records"), registros},
    };
    QDir().mkpath(QFileInfo(caminho).absolutePath());
    // The steps below stop at the first failure; without commit the temporary file is discarded
    // and the previous draft stays as it was.
    QSaveFile file(caminho);
    // What was typed may be private: only its user reads it.
    const bool ok = file.open(QIODevice::WriteOnly) &&
                    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
                    file.write(QJsonDocument(doc).toJson(QJsonDocument::Compact)) >= 0 && file.commit();
    if (!ok)
        throw Exception(QStringLiteral("As alterações não gravadas não puderam ser guardadas em %1: %2.")
                            .arg(QDir::toNativeSeparators(caminho), file.errorString()));
}

std::optional<TRascunho> Le(const String& caminho)
{
    QFile file(caminho);
    // A file that exists but cannot be opened stays in place, unlike one whose content is refused
    // below.
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QJsonParseError erro{};
    const QJsonDocument doc = JsonFromUtf8(file.readAll(), &erro);
    // Closed before the rename further down, which Windows refuses for an open file.
    file.close();
    TRascunho r;
    const QJsonObject o = doc.object();
    r.GravadoEm = QDateTime::fromString(o.value(QStringLiteral("savedAt")).toString(), Qt::ISODateWithMs);
    r.Campos = Strings(o.value(QStringLiteral("fields")));
    bool valido = erro.error == QJsonParseError::NoError && doc.isObject() && r.GravadoEm.isValid() &&
                  !r.Campos.isEmpty();
    for (const QJsonValue& v : o.value(QStringLiteral("records")).toArray()) {
        const QJsonObject reg = v.toObject();
        const String op = reg.value(QStringLiteral("op")).toString();
        TRascunhoRegistro x;
        // An unknown word falls to Inclusao here; the test of op below is what refuses it.
        x.Op = op == u"update"   ? TRascunhoRegistro::Alteracao
               : op == u"delete" ? TRascunhoRegistro::Exclusao
                                 : TRascunhoRegistro::Inclusao;
        x.Originais = Strings(reg.value(QStringLiteral("old")));
        x.Valores = Strings(reg.value(QStringLiteral("new")));
        // With three fields, an update needs three old and three new values, an insert three new,
        // a delete three old.
        const bool completo = (x.Op == TRascunhoRegistro::Inclusao || x.Originais.size() == r.Campos.size()) &&
                              (x.Op == TRascunhoRegistro::Exclusao || x.Valores.size() == r.Campos.size());
        valido = valido && (op == u"insert" || op == u"update" || op == u"delete") && completo;
        r.Registros.push_back(std::move(x));
    }
    if (!valido) {
        // Kept for whoever wants to look, but never offered half-read.
        const String aparte = caminho + QStringLiteral(".ilegivel");
        // QFile::rename does not overwrite, so the file set aside earlier has to go first.
        QFile::remove(aparte);
        QFile::rename(caminho, aparte);
        qWarning().noquote() << QStringLiteral("Rascunho ilegível posto de lado em %1.").arg(aparte);
        return std::nullopt;
    }
    return r;
}

void Apaga(const String& caminho)
{
    QFile::remove(caminho);
}

} // namespace Rascunho
