/*
 * Opens a shared library through QLibrary and hands out the addresses of its exports. Load has to
 * succeed before a name can be resolved; when it fails it throws, and the library and file name
 * held before stay in place.
 */
#include "platform/core/Library.h"
#include <QDir>
#include <QLibrary>

// Both are defined here because the unique_ptr can delete a QLibrary only where its type is
// complete.
TLibrary::TLibrary() = default;
TLibrary::~TLibrary() = default;

void TLibrary::Load(const String& fileName)
{
    auto lib = std::make_unique<QLibrary>(fileName);
    if (!lib->load()) {
        LogDetail(QStringLiteral("Não foi possível carregar o módulo %1").arg(fileName), lib->errorString());
        throw Exception(QStringLiteral("Não foi possível carregar o módulo %1: o arquivo não é um módulo que este "
                                       "programa possa abrir (danificado, incompleto ou de outra versão). Reinstale "
                                       "o módulo ou informe o suporte.")
                            .arg(fileName));
    }
    FLib = std::move(lib);
    FFileName = fileName;
}

bool TLibrary::IsLoaded() const
{
    return FLib && FLib->isLoaded();
}

void* TLibrary::Resolve(const char* name) const
{
    if (!IsLoaded())
        return nullptr;
    return reinterpret_cast<void*>(FLib->resolve(name));
}

TLibrary::TProc TLibrary::ResolveProc(const char* name) const
{
    // A library that is not loaded and a name that is absent raise the same exception.
    QFunctionPointer p = IsLoaded() ? FLib->resolve(name) : nullptr;
    if (!p)
        throw Exception(QStringLiteral("O módulo %1 não exporta %2.").arg(FFileName, QString::fromLatin1(name)));
    return reinterpret_cast<TProc>(p);
}

void TLibrary::Unload()
{
    if (FLib)
        FLib->unload();
    // FFileName is kept, so GetFileName still gives the last module loaded.
    FLib.reset();
}

String TLibrary::ModuleFileName(const String& dir, const String& baseName)
{
    return QDir(dir).filePath(QStringLiteral("lib%1.so").arg(baseName));
}
