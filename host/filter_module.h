// SPDX-License-Identifier: LGPL-2.1-or-later
// Where the host finds the filter: built into this program, or loaded from a module
// (a DLL on Windows, a shared object elsewhere). Either way the host reaches it only
// through the table that the module's GetFilterTable returns.
#pragma once

#include <memory>
#include <string>

#include "abi/host_records.h"

namespace kalvento::host {

// The most track bars or check boxes a module's table may claim.
constexpr int32_t kMaxModuleSettings = 64;

// What a host needs of a filter table and `table` lacks, in words ("ProcessFrame,
// InitFilter"); empty when nothing is missing: the four callbacks the host drives the
// filter through, and for each setting it shows its name, default and range.
std::string MissingFromTable(const FilterTable& table);

class FilterModule {
 public:
  // The filter linked into this program.
  static std::unique_ptr<FilterModule> BuiltIn();
  // Loads `path` and resolves GetFilterTable; nullptr with `error` set on failure, also
  // when the table lacks what a host needs (MissingFromTable). A path with a slash is
  // loaded as it is; a bare name is looked up as the system looks up libraries.
  static std::unique_ptr<FilterModule> Load(const std::string& path, std::string* error);

  // A program that loads modules its own way (a test harness that maps the Windows DLL
  // itself) installs this before any Load. `load` returns the table the host is to use
  // and a handle for `unload`, or nullptr with `error` set.
  struct Loader {
    FilterTable* (*load)(const std::string& path, void** handle, std::string* error);
    void (*unload)(void* handle);
  };
  static void UseLoader(const Loader* loader);

  ~FilterModule();
  FilterModule(const FilterModule&) = delete;
  FilterModule& operator=(const FilterModule&) = delete;

  FilterTable* table() const { return table_; }

 private:
  static std::unique_ptr<FilterModule> Open(const std::string& path, std::string* error);
  FilterModule(void* handle, FilterTable* table, const Loader* loader = nullptr)
      : handle_(handle), table_(table), loader_(loader) {}
  void* handle_;  // nullptr for the built-in filter
  FilterTable* table_;
  const Loader* loader_;  // nullptr: the platform's own loader
};

}  // namespace kalvento::host
