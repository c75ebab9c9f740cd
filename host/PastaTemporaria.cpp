/*
 * Holds one temporary folder for the whole process in a function-local static, made on the first
 * request and handed out by path until it is removed.
 */
#include "host/PastaTemporaria.h"
#include "platform/Exceptions.h"

#include <QDir>
#include <QTemporaryDir>
#include <memory>

namespace {

std::unique_ptr<QTemporaryDir>& Pasta()
{
    static std::unique_ptr<QTemporaryDir> pasta;
    return pasta;
}

} // namespace

String PastaTemporaria()
{
    std::unique_ptr<QTemporaryDir>& pasta = Pasta();
    if (!pasta) {
        // QTemporaryDir makes the folder with owner-only access and removes it when destroyed.
        auto nova = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/qvr-host-XXXXXX"));
        // Checked before it is stored, so a failure leaves the holder empty and the next call
        // tries again.
        if (!nova->isValid())
            throw Exception(QStringLiteral("Não foi possível criar a pasta temporária do programa em %1. Verifique "
                                           "o espaço livre e a permissão de gravação nessa pasta.")
                                .arg(QDir::tempPath()));
        pasta = std::move(nova);
    }
    return pasta->path();
}

void RemovePastaTemporaria()
{
    Pasta().reset();
}
