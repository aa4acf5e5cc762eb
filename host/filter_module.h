// SPDX-License-Identifier: LGPL-2.1-or-later
// Where the host finds the filter: built into this program, or loaded from a module
// (a DLL on Windows, a shared object elsewhere). Either way the host reaches it only
// through the table that the module's GetFilterTable returns.
#pragma once

#include <memory>
#include <string>

#include "abi/host_records.h"

namespace kalvento::host {

class FilterModule {
 public:
  // The filter linked into this program.
  static std::unique_ptr<FilterModule> BuiltIn();
  // Loads `path` and resolves GetFilterTable; nullptr with `error` set on failure.
  static std::unique_ptr<FilterModule> Load(const std::string& path, std::string* error);

  ~FilterModule();
  FilterModule(const FilterModule&) = delete;
  FilterModule& operator=(const FilterModule&) = delete;

  FilterTable* table() const { return table_; }

 private:
  FilterModule(void* handle, FilterTable* table) : handle_(handle), table_(table) {}
  void* handle_;  // nullptr for the built-in filter
  FilterTable* table_;
};

}  // namespace kalvento::host
