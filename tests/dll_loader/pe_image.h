// SPDX-License-Identifier: LGPL-2.1-or-later
// A 32-bit Windows DLL (PE32) mapped into this 32-bit Linux process the way Windows maps
// it: headers checked, sections placed at their addresses, base relocations applied when
// the image lands away from its preferred base, imports bound by name to this program's
// own implementations, each section given its own protection.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace kalvento::dll_loader {

enum class Placement {
  kPreferred,  // at the image's preferred base; failing that, the load fails
  kAway,       // anywhere but the preferred base, so that every relocation is applied
};

// What an import binds to: a function or variable of this program, or (address nullptr)
// nothing the DLL may call: the slot then gets a stub that aborts naming the import.
struct ImportTarget {
  const char* module;
  const char* name;
  void* address;
};

// The image's thread-local storage, as its TLS directory describes it (addresses relocated).
struct TlsTemplate {
  uint32_t start = 0;  // the initial data
  uint32_t end = 0;
  uint32_t indexAddress = 0;  // where the loader writes the module's TLS index
  uint32_t zeroFill = 0;
  std::vector<uint32_t> callbacks;
};

class PeImage {
 public:
  // Maps the DLL at `path`, resolving each import with `imports` (an array ending with a
  // null module). nullptr with `error` set when anything is wrong with the file or an
  // import has no target.
  static std::unique_ptr<PeImage> Load(const std::string& path, Placement placement, const ImportTarget* imports,
                                       std::string* error);
  ~PeImage();
  PeImage(const PeImage&) = delete;
  PeImage& operator=(const PeImage&) = delete;

  uint8_t* base() const { return base_; }
  uint32_t preferredBase() const { return preferredBase_; }
  uint32_t size() const { return size_; }
  // The entry point (DllMain), or nullptr when the image has none.
  void* entryPoint() const { return entryRva_ == 0 ? nullptr : base_ + entryRva_; }
  const TlsTemplate& tls() const { return tls_; }
  // An exported function by name; nullptr when the image does not export it.
  void* Export(const std::string& name) const;
  // Whether the address lies inside the mapped image.
  bool Contains(uint32_t address) const {
    return address >= reinterpret_cast<uintptr_t>(base_) && address - reinterpret_cast<uintptr_t>(base_) < size_;
  }

  // Relocations applied: none at the preferred base.
  uint32_t relocationsApplied() const { return relocations_; }
  uint32_t importsBound() const { return imports_; }
  uint32_t importStubs() const { return stubs_; }

 private:
  PeImage() = default;
  bool Map(const std::vector<uint8_t>& file, Placement placement, std::string* error);
  bool Relocate(std::string* error);
  bool BindImports(const ImportTarget* imports, std::string* error);
  bool ReadTls(std::string* error);
  bool Protect(std::string* error);
  // A pointer to `bytes` bytes at `rva` inside the image, or nullptr.
  uint8_t* At(uint32_t rva, uint32_t bytes) const;
  // A NUL-terminated string at `rva` inside the image, or nullptr.
  const char* StringAt(uint32_t rva) const;
  // The data directory `index` as (rva, size), checked to lie inside the image.
  bool Directory(int index, uint32_t* rva, uint32_t* bytes, std::string* error) const;

  struct Section {
    std::string name;
    uint32_t rva;
    uint32_t span;  // bytes mapped, to the next page
    uint32_t characteristics;
  };

  uint8_t* base_ = nullptr;
  uint32_t size_ = 0;
  uint32_t preferredBase_ = 0;
  uint32_t entryRva_ = 0;
  uint32_t headerBytes_ = 0;
  uint32_t directoryCount_ = 0;
  uint32_t directories_[16][2] = {};
  bool relocationsStripped_ = false;
  std::vector<Section> sections_;
  TlsTemplate tls_;
  std::deque<std::string> stubNames_;  // "MODULE!NAME" of each stub, at a fixed address
  uint8_t* stubPage_ = nullptr;
  uint32_t stubPageBytes_ = 0;
  uint32_t relocations_ = 0;
  uint32_t imports_ = 0;
  uint32_t stubs_ = 0;
};

}  // namespace kalvento::dll_loader
