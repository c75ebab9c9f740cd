/*
 * Turns module names, file names or paths into loaded libraries and calls the entries they export.
 * ModuleName reduces each form to one name, the key of FLibraries, so a module is loaded once
 * however it is asked for. Opening and caption lookups go through Loaded, which finds the file,
 * loads it and keeps it until the loader is destroyed. Opening raises on failure, while captions
 * fall back to a name or an empty text.
 */
#include "host/app/ModuleLoader.h"
#include <QDir>
#include <QFileInfo>

TModuleLoader::TModuleLoader(const String& dir) : FDir(QDir(dir).absolutePath()) {}

TModuleLoader::~TModuleLoader() = default;

String TModuleLoader::ModuleName(const String& module)
{
    // "/x/libpkg_Qvr73000.so" loses its folder, then ".so", then "lib", leaving "pkg_Qvr73000".
    // "lib" goes only in front of "pkg_", so other names starting with it stay whole.
    String name = QFileInfo(module).fileName();
    if (name.endsWith(QStringLiteral(".so")))
        name.chop(3);
    if (name.startsWith(QStringLiteral("libpkg_")))
        name.remove(0, 3);
    return name;
}

QStringList TModuleLoader::Modules() const
{
    QStringList names;
    const QDir dir(FDir);
    for (const QFileInfo& f :
         dir.entryInfoList({QStringLiteral("pkg_*.so"), QStringLiteral("libpkg_*.so")}, QDir::Files | QDir::Readable)) {
        const String name = ModuleName(f.fileName());
        // A module present both with and without the "lib" prefix is listed once.
        if (!names.contains(name))
            names << name;
    }
    names.sort(Qt::CaseInsensitive);
    return names;
}

String TModuleLoader::FileOf(const String& module) const
{
    // Only an existing path with a slash is taken as it is; otherwise the name is looked up in
    // FDir, without "lib" first.
    if (module.contains(u'/') && QFileInfo::exists(module))
        return QFileInfo(module).absoluteFilePath();
    const String name = ModuleName(module);
    const QDir dir(FDir);
    for (const String& file : {name + QStringLiteral(".so"), QStringLiteral("lib") + name + QStringLiteral(".so")})
        if (QFileInfo::exists(dir.filePath(file)))
            return dir.filePath(file);
    return String();
}

bool TModuleLoader::IsLoaded(const String& module) const
{
    return FLibraries.count(ModuleName(module)) > 0;
}

TLibrary& TModuleLoader::Loaded(const String& module)
{
    const String name = ModuleName(module);
    auto it = FLibraries.find(name);
    if (it == FLibraries.end()) {
        const String file = FileOf(module);
        if (file.isEmpty())
            throw Exception(QStringLiteral("Módulo %1 não encontrado na pasta de módulos %2.").arg(name, FDir));
        auto library = std::make_unique<TLibrary>();
        library->Load(file);
        if (!library->Resolve("IniProc"))
            throw Exception(
                QStringLiteral("O módulo %1 não pode ser aberto: ele não exporta a entrada IniProc.").arg(name));
        // Stored only once IniProc is found, so a failed attempt leaves no entry and the next call
        // tries again.
        it = FLibraries.emplace(name, std::move(library)).first;
    }
    return *it->second;
}

void TModuleLoader::Open(const String& module)
{
    auto entry = reinterpret_cast<TLibrary::TProc>(Loaded(module).Resolve("IniProc"));
    entry();
}

void TModuleLoader::OpenReport(const String& module)
{
    TLibrary& library = Loaded(module);
    auto entry = reinterpret_cast<TLibrary::TProc>(library.Resolve("IniRelatorio"));
    if (!entry)
        throw Exception(QStringLiteral("O módulo %1 não tem relatório: ele não exporta a entrada IniRelatorio.")
                            .arg(ModuleName(module)));
    entry();
}

String TModuleLoader::ExportedText(const String& module, const char* entry)
{
    using TText = const char* (*)();
    try {
        // A missing entry, a null pointer and an empty text all end in the same empty result.
        if (auto text = reinterpret_cast<TText>(Loaded(module).Resolve(entry)))
            if (const char* value = text(); value && *value)
                return QString::fromUtf8(value);
    } catch (const Exception&) {
        // A module that cannot be loaded keeps its name; opening it tells why.
    }
    return String();
}

String TModuleLoader::Caption(const String& module)
{
    const String title = ExportedText(module, "TituloMenu");
    return title.isEmpty() ? ModuleName(module) : title;
}

String TModuleLoader::ReportCaption(const String& module)
{
    // The title is tested first: a non-empty one means the module is already loaded, so Loaded
    // finds it in the map here.
    const String title = ExportedText(module, "TituloRelatorio");
    // A title without the entry that opens the report offers nothing.
    return !title.isEmpty() && Loaded(module).Resolve("IniRelatorio") ? title : String();
}
