#pragma once
// Loading a module: a shared library whose entry points are plain C names.
#include "platform/core/Exceptions.h"
#include <memory>

class QLibrary;

class TLibrary {
public:
    TLibrary();
    ~TLibrary(); // leaves the library loaded: forms and code from it may still be in use
    TLibrary(const TLibrary&) = delete;
    TLibrary& operator=(const TLibrary&) = delete;

    // Loads the library; raises Exception ("Não foi possível carregar o módulo ...") on failure.
    void Load(const String& fileName);
    bool IsLoaded() const;
    const String& GetFileName() const { return FFileName; }
    // The address of an exported plain C name; nullptr when absent.
    void* Resolve(const char* name) const;
    // A procedure without arguments, e.g. the module entry; raises when absent.
    using TProc = void (*)();
    TProc ResolveProc(const char* name) const;
    void Unload();

    // The file name of a module beside the executable: dir/lib<baseName>.so.
    static String ModuleFileName(const String& dir, const String& baseName);

private:
    std::unique_ptr<QLibrary> FLib;
    String FFileName;
};
