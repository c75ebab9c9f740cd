#pragma once
// Finds the loadable modules (pkg_*.so) in the host's module folder, loads one
// once and calls its entry IniProc (plain C name, no arguments). A module that
// has a report screen offers it beside: IniRelatorio opens it (no arguments) and
// TituloRelatorio names it (UTF-8).
#include "platform/core/Library.h"
#include <map>
#include <memory>

class TModuleLoader {
public:
    explicit TModuleLoader(const String& dir);
    ~TModuleLoader();

    const String& GetDir() const { return FDir; }
    // Module names ("pkg_Qvr73000") found in the folder, sorted.
    QStringList Modules() const;
    // The file of a module, "" when the folder has none. Accepts a module name,
    // a file name ("pkg_Qvr73000.so", "libpkg_Qvr73000.so") or a path.
    String FileOf(const String& module) const;
    // "pkg_Qvr73000" for any of the forms FileOf accepts.
    static String ModuleName(const String& module);
    bool IsLoaded(const String& module) const;
    // What the menu calls the module: the text its TituloMenu export returns
    // (plain C name, UTF-8), else the module's name. Loads the module without
    // calling anything else of it.
    String Caption(const String& module);
    // What the report menu calls the module's report: the text its
    // TituloRelatorio export returns; "" when the module offers no report (no
    // IniRelatorio, or it cannot be loaded). Loads the module as Caption does.
    String ReportCaption(const String& module);

    // Loads the module (the first time) and calls its IniProc. Raises Exception
    // with a text for the user when the module is missing, cannot be loaded or
    // lacks IniProc.
    void Open(const String& module);
    // Loads the module (the first time) and calls its IniRelatorio; raises as Open
    // does, and when the module offers no report.
    void OpenReport(const String& module);

private:
    TLibrary& Loaded(const String& module); // raises as Open does
    // The UTF-8 text an exported function of the module returns; "" when it has
    // none or the module cannot be loaded.
    String ExportedText(const String& module, const char* entry);
    String FDir;
    std::map<String, std::unique_ptr<TLibrary>> FLibraries;
};
