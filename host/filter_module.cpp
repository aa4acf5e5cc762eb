// SPDX-License-Identifier: LGPL-2.1-or-later
// Finding the filter: the built-in table, or a module loaded at run time.
#include "host/filter_module.h"

#include "plugin/entry_points.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace kalvento::host {
namespace {
using GetFilterTableFn = FilterTable*(KCDECL*)(void);
// Set by UseLoader and read only by Open, so installing it after a Load leaves that module on the
// platform loader; each module keeps its own copy of the pointer and unloads through it, even if
// g_loader changes later.
const FilterModule::Loader* g_loader = nullptr;

#if !defined(_WIN32)
// A name without a slash is looked up where the system looks for libraries.
bool IsBareName(const std::string& path) { return path.find('/') == std::string::npos; }
#endif

}  // namespace

// Builds a comma-separated list of what is absent. For example, if only processFrame and
// exitFilter are null, the result is "ProcessFrame, ExitFilter"; an empty string means the table
// is complete.
std::string MissingFromTable(const FilterTable& table) {
  std::string missing;
  auto need = [&](bool present, const char* what) {
    // The separator is added only once something is already listed, so the text never starts with
    // ", ".
    if (!present) missing += (missing.empty() ? "" : ", ") + std::string(what);
  };
  need(table.processFrame != nullptr, "ProcessFrame");
  need(table.initFilter != nullptr, "InitFilter");
  need(table.exitFilter != nullptr, "ExitFilter");
  need(table.windowMessage != nullptr, "FilterWindowMessage");
  // The host reads these for the settings it shows and sets.
  const bool tracks = table.trackCount >= 0 && table.trackCount <= kMaxModuleSettings;
  const bool checks = table.checkCount >= 0 && table.checkCount <= kMaxModuleSettings;
  need(tracks, "a track bar count from 0 to 64");
  need(checks, "a check box count from 0 to 64");
  // The arrays are checked only for a count in range and above zero. A count of 0 needs no arrays,
  // and an out-of-range count is reported once, without its arrays.
  if (tracks && table.trackCount > 0) {
    need(table.trackNames != nullptr, "the track bars' names");
    need(table.trackDefaults != nullptr, "the track bars' defaults");
    // The minimum and maximum arrays are reported as a single item, "ranges".
    need(table.trackMinimums != nullptr && table.trackMaximums != nullptr, "the track bars' ranges");
  }
  if (checks && table.checkCount > 0) {
    need(table.checkNames != nullptr, "the check boxes' names");
    need(table.checkDefaults != nullptr, "the check boxes' defaults");
  }
  return missing;
}

void FilterModule::UseLoader(const Loader* loader) { g_loader = loader; }

std::unique_ptr<FilterModule> FilterModule::BuiltIn() {
  // A null handle makes the destructor do nothing, since the linked-in filter is never unloaded.
  return std::unique_ptr<FilterModule>(new FilterModule(nullptr, GetFilterTable()));
}

std::unique_ptr<FilterModule> FilterModule::Load(const std::string& path, std::string* error) {
  std::unique_ptr<FilterModule> loaded = Open(path, error);
  if (!loaded) return nullptr;
  // Validation runs after Open succeeds. Returning nullptr below destroys `loaded`, which unloads
  // the module again.
  const std::string missing = MissingFromTable(*loaded->table());
  if (!missing.empty()) {
    *error = "filter module '" + path + "' is not a filter this host can run: its table (from GetFilterTable) lacks " +
             missing;
    return nullptr;
  }
  return loaded;
}

std::unique_ptr<FilterModule> FilterModule::Open(const std::string& path, std::string* error) {
  // With a loader installed, its table and handle are taken as given, and the loader is stored so
  // that the destructor calls its unload.
  if (g_loader != nullptr) {
    void* handle = nullptr;
    FilterTable* table = g_loader->load(path, &handle, error);
    if (table == nullptr) return nullptr;
    return std::unique_ptr<FilterModule>(new FilterModule(handle, table, g_loader));
  }
#if defined(_WIN32)
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) {
    *error = "cannot load filter module '" + path + "' (Windows error " + std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  // GetProcAddress returns a function-pointer type, so the cast goes through void* to reach
  // GetFilterTableFn.
  auto entry = reinterpret_cast<GetFilterTableFn>(reinterpret_cast<void*>(GetProcAddress(module, "GetFilterTable")));
  void* handle = reinterpret_cast<void*>(module);
#else
  // RTLD_NOW resolves every symbol at load time, so an unresolved one fails here rather than at a
  // later call. RTLD_LOCAL keeps the module's symbols out of later lookups.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror can return null, which the message replaces with "unknown error".
    const char* why = dlerror();
    *error = "cannot load filter module '" + path + "': " + (why != nullptr ? why : "unknown error");
    if (IsBareName(path)) {
      // dlopen looks for a bare name in the library path, never in the current folder.
      *error +=
          " (a name without a '/' is looked for in the system's library folders and LD_LIBRARY_PATH, not in "
          "the current folder: give ./" +
          path + " for the file here)";
    }
    return nullptr;
  }
  auto entry = reinterpret_cast<GetFilterTableFn>(dlsym(handle, "GetFilterTable"));
#endif
  FilterTable* table = entry != nullptr ? entry() : nullptr;
  // The handle is wrapped before the checks, so each early nullptr return frees the library
  // through the destructor.
  std::unique_ptr<FilterModule> loaded(new FilterModule(handle, table));
  if (entry == nullptr) {
    *error = "filter module '" + path + "' does not export GetFilterTable";
    return nullptr;
  }
  if (table == nullptr) {
    *error = "GetFilterTable of '" + path + "' returned no table";
    return nullptr;
  }
  return loaded;
}

FilterModule::~FilterModule() {
  // A null handle marks the built-in filter, and loader_ chooses which unload path matches how the
  // module was opened.
  if (handle_ == nullptr) return;
  if (loader_ != nullptr) {
    loader_->unload(handle_);
    return;
  }
#if defined(_WIN32)
  FreeLibrary(reinterpret_cast<HMODULE>(handle_));
#else
  dlclose(handle_);
#endif
}

}  // namespace kalvento::host
