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
const FilterModule::Loader* g_loader = nullptr;
}  // namespace

void FilterModule::UseLoader(const Loader* loader) { g_loader = loader; }

std::unique_ptr<FilterModule> FilterModule::BuiltIn() {
  return std::unique_ptr<FilterModule>(new FilterModule(nullptr, GetFilterTable()));
}

std::unique_ptr<FilterModule> FilterModule::Load(const std::string& path, std::string* error) {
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
  auto entry = reinterpret_cast<GetFilterTableFn>(reinterpret_cast<void*>(GetProcAddress(module, "GetFilterTable")));
  void* handle = reinterpret_cast<void*>(module);
#else
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    *error = "cannot load filter module '" + path + "': " + (why != nullptr ? why : "unknown error");
    return nullptr;
  }
  auto entry = reinterpret_cast<GetFilterTableFn>(dlsym(handle, "GetFilterTable"));
#endif
  FilterTable* table = entry != nullptr ? entry() : nullptr;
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
