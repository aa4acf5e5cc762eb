// SPDX-License-Identifier: LGPL-2.1-or-later
// Mapping a PE32 DLL: every field read from the file is checked before it is used, so a
// damaged or hostile file fails the load with a message naming what is wrong.
#include "pe_image.h"

#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace kalvento::dll_loader {
namespace {

constexpr uint32_t kPage = 4096;
// 256 MiB caps both the image size and the TLS zero fill.
constexpr uint32_t kMaxImageBytes = 256u << 20;

// Directory entries of the optional header.
constexpr int kExportDirectory = 0;
// Indices into the optional header's data directory table.
constexpr int kImportDirectory = 1;
constexpr int kRelocationDirectory = 5;
constexpr int kTlsDirectory = 9;

// Section characteristics.
constexpr uint32_t kSectionExecute = 0x20000000;
constexpr uint32_t kSectionRead = 0x40000000;
constexpr uint32_t kSectionWrite = 0x80000000;

// Assembles little-endian values byte by byte, so a field at any offset can be read without
// alignment concerns.
uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Read32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
// Stores in host byte order, which is little-endian on x86 and so matches Read32.
void Write32(uint8_t* p, uint32_t value) { std::memcpy(p, &value, 4); }

// For example, RoundUp(5000, 4096) is 8192 and RoundUp(4096, 4096) stays 4096.
uint32_t RoundUp(uint32_t value, uint32_t unit) { return (value + unit - 1) / unit * unit; }

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

// Always returns false, so a check can return Fail(...) directly.
bool Fail(std::string* error, const std::string& what) {
  *error = what;
  return false;
}

// Called by the stub of an import that a filter has no business calling.
extern "C" __attribute__((cdecl, force_align_arg_pointer, noreturn)) void KalventoDllLoaderNeverCalled(
    const char* import) {
  std::fprintf(stderr, "dll_loader: the DLL called %s, which a filter must never call here\n", import);
  std::fflush(stderr);
  std::abort();
}

}  // namespace

// The test is written as bytes > size_ - rva so it cannot overflow. With size_ 0x3000, rva 0x2ff0
// and bytes 0x20, only 0x10 bytes remain, so the result is null.
uint8_t* PeImage::At(uint32_t rva, uint32_t bytes) const {
  if (rva > size_ || bytes > size_ - rva) return nullptr;
  return base_ + rva;
}

// A string counts only if its terminating NUL lies inside the image.
const char* PeImage::StringAt(uint32_t rva) const {
  if (rva >= size_) return nullptr;
  const void* end = std::memchr(base_ + rva, 0, size_ - rva);
  return end == nullptr ? nullptr : reinterpret_cast<const char*>(base_ + rva);
}

// A directory index the header lacks, or an entry of (0, 0), counts as success with zero size. Any
// other entry must fit in the image and start past the headers.
bool PeImage::Directory(int index, uint32_t* rva, uint32_t* bytes, std::string* error) const {
  *rva = 0;
  *bytes = 0;
  if (static_cast<uint32_t>(index) >= directoryCount_) return true;
  *rva = directories_[index][0];
  *bytes = directories_[index][1];
  if (*rva == 0 && *bytes == 0) return true;
  if (At(*rva, *bytes) == nullptr || *rva < headerBytes_) {
    return Fail(error, std::string("data directory ") + std::to_string(index) + " (" + Hex(*rva) + ", " + Hex(*bytes) +
                           " bytes) lies outside the image");
  }
  return true;
}

// The steps depend on their order. Relocate and BindImports write into the mapping. ReadTls reads
// addresses that relocation has already adjusted. Protect comes last because it removes write
// access. On failure, the unique_ptr's destructor unmaps whatever was mapped.
std::unique_ptr<PeImage> PeImage::Load(const std::string& path, Placement placement, const ImportTarget* imports,
                                       std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read '" + path + "': " + std::strerror(errno);
    return nullptr;
  }
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    *error = "cannot read '" + path + "'";
    return nullptr;
  }
  std::unique_ptr<PeImage> image(new PeImage());
  std::string why;
  if (!image->Map(file, placement, &why) || !image->Relocate(&why) || !image->BindImports(imports, &why) ||
      !image->ReadTls(&why) || !image->Protect(&why)) {
    *error = why;
    return nullptr;
  }
  return image;
}

bool PeImage::Map(const std::vector<uint8_t>& file, Placement placement, std::string* error) {
  const uint32_t fileBytes = file.size() > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(file.size());
  // Offset 60 holds the PE header offset, so at least 64 bytes are needed to read it.
  if (fileBytes < 64 || file[0] != 'M' || file[1] != 'Z') return Fail(error, "not a PE file (no MZ header)");
  const uint32_t pe = Read32(&file[60]);
  // The 24 bytes are the 4-byte signature plus the 20-byte file header.
  if (pe > fileBytes - 24 || fileBytes < 24)
    return Fail(error, std::string("the PE header offset ") + Hex(pe) + " lies outside the file");
  const uint8_t* h = &file[pe];
  if (std::memcmp(h, "PE\0\0", 4) != 0)
    return Fail(error, std::string("not a PE file (no PE signature at ") + Hex(pe) + ")");
  const uint16_t machine = Read16(h + 4);
  if (machine != 0x14c)
    return Fail(error, std::string("built for machine ") + Hex(machine) + ", not 32-bit x86 (0x14c)");
  const uint32_t sectionCount = Read16(h + 6);
  const uint32_t optionalBytes = Read16(h + 20);
  const uint16_t characteristics = Read16(h + 22);
  if ((characteristics & 0x2000) == 0) return Fail(error, "an executable, not a DLL");
  if ((characteristics & 0x0002) == 0) return Fail(error, "not marked executable (it failed to link)");
  // A stripped image can only load at its preferred base; the kAway branch refuses it.
  relocationsStripped_ = (characteristics & 0x0001) != 0;
  const uint32_t optional = pe + 24;
  // 96 bytes reach the directory count at offset 92, the last field read below before the
  // directory table.
  if (optionalBytes < 96 || optional + optionalBytes > fileBytes)
    return Fail(error, "the optional header is cut short");
  const uint8_t* o = &file[optional];
  if (Read16(o) != 0x10b)
    return Fail(error, std::string("not a PE32 image (optional header magic ") + Hex(Read16(o)) + ")");
  // Standard PE32 optional header offsets: entry point 16, image base 28, section alignment 32,
  // image size 56, header size 60, directory count 92.
  entryRva_ = Read32(o + 16);
  preferredBase_ = Read32(o + 28);
  const uint32_t sectionAlignment = Read32(o + 32);
  size_ = Read32(o + 56);
  headerBytes_ = Read32(o + 60);
  directoryCount_ = Read32(o + 92);
  if (preferredBase_ % 65536 != 0)
    return Fail(error, std::string("the preferred base ") + Hex(preferredBase_) + " is not 64 KiB aligned");
  if (sectionAlignment == 0 || sectionAlignment % kPage != 0) {
    return Fail(error,
                std::string("section alignment ") + Hex(sectionAlignment) + " is not a multiple of the page size");
  }
  if (size_ == 0 || size_ > kMaxImageBytes)
    return Fail(error, std::string("image size ") + Hex(size_) + " is out of range");
  // Rounded to whole pages so mmap, munmap and mprotect cover the same range. For example, 0x5100
  // becomes 0x6000.
  size_ = RoundUp(size_, kPage);
  if (headerBytes_ == 0 || headerBytes_ > fileBytes || headerBytes_ > size_) {
    return Fail(error, std::string("header size ") + Hex(headerBytes_) + " exceeds the file or the image");
  }
  // Only 16 directories are read; more are ignored.
  if (directoryCount_ > 16) directoryCount_ = 16;
  // Each directory entry is 8 bytes from offset 96, so all 16 need 224 bytes of optional header.
  if (96 + directoryCount_ * 8 > optionalBytes) return Fail(error, "the data directories run past the optional header");
  for (uint32_t i = 0; i < directoryCount_; ++i) {
    directories_[i][0] = Read32(o + 96 + i * 8);
    directories_[i][1] = Read32(o + 100 + i * 8);
  }
  const uint32_t sectionTable = optional + optionalBytes;
  // Each section header is 40 bytes. The table must lie within the headers, because those are what
  // gets copied into the image.
  if (sectionCount == 0 || sectionTable + sectionCount * 40 > fileBytes ||
      sectionTable + sectionCount * 40 > headerBytes_) {
    return Fail(error, "the section table runs past the headers");
  }
  if (entryRva_ != 0 && entryRva_ >= size_)
    return Fail(error, std::string("the entry point ") + Hex(entryRva_) + " lies outside the image");

  // Reserve the whole image, then fill it.
  void* want = reinterpret_cast<void*>(static_cast<uintptr_t>(preferredBase_));
  void* got = MAP_FAILED;
  if (placement == Placement::kPreferred) {
    // MAP_FIXED_NOREPLACE fails rather than replace anything already mapped at the preferred base.
    got = mmap(want, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (got != MAP_FAILED && got != want) {  // a kernel that takes the address as a hint only
      munmap(got, size_);
      got = MAP_FAILED;
      errno = EEXIST;
    }
    if (got == MAP_FAILED) {
      return Fail(error,
                  std::string("cannot map at the preferred base ") + Hex(preferredBase_) + ": " + std::strerror(errno));
    }
  } else {
    if (relocationsStripped_) return Fail(error, "has no relocations, so it cannot load away from its preferred base");
    // Somewhere else: a hint 16 MiB above, and never the preferred base itself.
    got = mmap(reinterpret_cast<void*>(static_cast<uintptr_t>(preferredBase_) + (16u << 20)), size_,
               PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // The hint is 16 MiB off, but a mapping that still lands on the preferred base is refused, so
    // --base away always exercises relocation.
    if (got == want) {
      munmap(got, size_);
      got = MAP_FAILED;
    }
    if (got == MAP_FAILED)
      return Fail(error, std::string("cannot map away from the preferred base: ") + std::strerror(errno));
  }
  base_ = static_cast<uint8_t*>(got);

  // The anonymous mapping starts zeroed, so any part of a section beyond its file data stays zero.
  std::memcpy(base_, file.data(), headerBytes_);
  for (uint32_t i = 0; i < sectionCount; ++i) {
    const uint8_t* s = &file[sectionTable + i * 40];
    Section section;
    section.name.assign(reinterpret_cast<const char*>(s), strnlen(reinterpret_cast<const char*>(s), 8));
    uint32_t virtualBytes = Read32(s + 8);
    section.rva = Read32(s + 12);
    const uint32_t rawBytes = Read32(s + 16);
    const uint32_t rawOffset = Read32(s + 20);
    section.characteristics = Read32(s + 36);
    // A virtual size of 0 falls back to the raw size.
    if (virtualBytes == 0) virtualBytes = rawBytes;
    if (section.rva % kPage != 0 || section.rva < headerBytes_ || At(section.rva, virtualBytes) == nullptr) {
      return Fail(error, "section " + section.name + " (" + Hex(section.rva) + ", " + Hex(virtualBytes) +
                             " bytes) lies outside the image or over the headers");
    }
    // Copies the smaller of the raw and virtual sizes. File data beyond the virtual size is not
    // copied.
    const uint32_t copy = rawBytes < virtualBytes ? rawBytes : virtualBytes;
    if (copy > 0 && (rawOffset > fileBytes || copy > fileBytes - rawOffset)) {
      return Fail(error, "the data of section " + section.name + " lies outside the file");
    }
    if (copy > 0) std::memcpy(base_ + section.rva, &file[rawOffset], copy);
    // The span is rounded to pages and clipped to the image end. Overlap uses half-open ranges:
    // [0x1000, 0x3000) and [0x2000, 0x3000) overlap, while [0x1000, 0x2000) and [0x2000, 0x3000)
    // do not.
    section.span = RoundUp(virtualBytes, kPage);
    if (section.span > size_ - section.rva) section.span = size_ - section.rva;
    for (const Section& other : sections_) {
      if (section.rva < other.rva + other.span && other.rva < section.rva + section.span) {
        return Fail(error, "sections " + other.name + " and " + section.name + " overlap");
      }
    }
    sections_.push_back(section);
  }
  return true;
}

bool PeImage::Relocate(std::string* error) {
  // The subtraction wraps modulo 2^32, so the delta also works for a load below the preferred
  // base. For example, preferred 0x10000000 loaded at 0x11000000 gives 0x01000000.
  const uint32_t delta = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(base_)) - preferredBase_;
  uint32_t rva, bytes;
  if (!Directory(kRelocationDirectory, &rva, &bytes, error)) return false;
  if (delta != 0 && bytes == 0) return Fail(error, "loaded away from its preferred base but has no relocations");
  uint32_t at = 0;
  // Each block is an 8-byte header (page RVA, block size) followed by 16-bit entries: a 4-bit type
  // over a 12-bit offset. For example, entry 0x3abc in page 0x2000 is type 3 at 0x2abc.
  while (at + 8 <= bytes) {
    const uint8_t* block = base_ + rva + at;
    const uint32_t page = Read32(block);
    const uint32_t blockBytes = Read32(block + 4);
    // A block must hold at least its header, a whole number of entries, and fit in what remains of
    // the directory.
    if (blockBytes < 8 || blockBytes % 2 != 0 || blockBytes > bytes - at) {
      return Fail(error, std::string("relocation block at ") + Hex(rva + at) + " has a bad size " + Hex(blockBytes));
    }
    for (uint32_t e = 8; e < blockBytes; e += 2) {
      const uint16_t entry = Read16(block + e);
      const uint32_t type = entry >> 12;
      const uint32_t target = page + (entry & 0xfff);
      if (type == 0) continue;  // padding
      if (type != 3)
        return Fail(error, std::string("relocation type ") + std::to_string(type) + " at " + Hex(target) +
                               " is not a 32-bit one");
      uint8_t* p = At(target, 4);
      if (p == nullptr || target < headerBytes_)
        return Fail(error, std::string("relocation at ") + Hex(target) + " lies outside the image");
      // At the preferred base the table is checked but, as Windows does, not applied.
      if (delta != 0) {
        Write32(p, Read32(p) + delta);
        ++relocations_;
      }
    }
    at += blockBytes;
  }
  return true;
}

// Every import is resolved before any slot is written, so an unknown import fails the load with no
// slot filled.
bool PeImage::BindImports(const ImportTarget* imports, std::string* error) {
  uint32_t rva, bytes;
  if (!Directory(kImportDirectory, &rva, &bytes, error)) return false;
  if (bytes == 0) return true;
  struct Slot {
    uint8_t* slot;
    void* address;  // nullptr: a stub
    std::string name;
  };
  std::vector<Slot> slots;
  // Descriptors are 20 bytes: lookup table at 0, module name at 12, thunk table at 16. An entry
  // with neither name nor thunks ends the list.
  for (uint32_t d = rva;; d += 20) {
    const uint8_t* descriptor = At(d, 20);
    if (descriptor == nullptr) return Fail(error, "the import directory runs past the image");
    const uint32_t lookup = Read32(descriptor);
    const uint32_t nameRva = Read32(descriptor + 12);
    const uint32_t thunks = Read32(descriptor + 16);
    if (nameRva == 0 && thunks == 0) break;
    const char* module = StringAt(nameRva);
    if (module == nullptr) return Fail(error, "an imported module's name lies outside the image");
    for (uint32_t i = 0;; ++i) {
      // Names come from the lookup table when there is one, otherwise from the thunk table. The
      // thunk table always holds the slots that get bound.
      const uint8_t* entry = At((lookup != 0 ? lookup : thunks) + i * 4, 4);
      uint8_t* slot = At(thunks + i * 4, 4);
      if (entry == nullptr || slot == nullptr)
        return Fail(error, std::string("the import table of ") + module + " runs past the image");
      const uint32_t value = Read32(entry);
      if (value == 0) break;
      if ((value & 0x80000000u) != 0) {
        return Fail(error, std::string("imports ") + module + " ordinal " + std::to_string(value & 0xffff) +
                               ", and this loader binds imports by name only");
      }
      // A name entry starts with a 16-bit hint. The bound check keeps value + 2 from wrapping.
      const char* name = value <= UINT32_MAX - 2 ? StringAt(value + 2) : nullptr;  // after the 16-bit hint
      if (name == nullptr) return Fail(error, std::string("an import name of ") + module + " lies outside the image");
      const ImportTarget* target = nullptr;
      // The list ends at a null module. Module names match case-insensitively, function names
      // exactly, and a later match replaces an earlier one.
      for (const ImportTarget* t = imports; t->module != nullptr; ++t) {
        if (strcasecmp(t->module, module) == 0 && std::strcmp(t->name, name) == 0) target = t;
      }
      if (target == nullptr) {
        return Fail(error, std::string("imports ") + module + "!" + name + ", which this loader does not provide");
      }
      slots.push_back({slot, target->address, std::string(module) + "!" + name});
    }
  }
  // One page of stubs for the imports no filter may call: push the name, call the reporter.
  uint32_t stubCount = 0;
  for (const Slot& s : slots) stubCount += s.address == nullptr ? 1 : 0;
  // Push (5 bytes), mov (5), call (2) and four int3 fill 16 bytes, so one 4096-byte page holds 256
  // stubs. For example, three stubs need 48 bytes and one page.
  constexpr uint32_t kStubBytes = 16;
  if (stubCount > 0) {
    stubPageBytes_ = RoundUp(stubCount * kStubBytes, kPage);
    void* page = mmap(nullptr, stubPageBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return Fail(error, std::string("cannot map the import stubs: ") + std::strerror(errno));
    stubPage_ = static_cast<uint8_t*>(page);
  }
  uint8_t* next = stubPage_;
  for (Slot& s : slots) {
    if (s.address == nullptr) {
      stubNames_.push_back(s.name);
      const uint32_t name = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(stubNames_.back().c_str()));
      const uint32_t reporter = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&KalventoDllLoaderNeverCalled));
      next[0] = 0x68;  // push imm32
      Write32(next + 1, name);
      next[5] = 0xb8;  // mov eax, imm32
      Write32(next + 6, reporter);
      next[10] = 0xff;  // call eax
      next[11] = 0xd0;
      next[12] = next[13] = next[14] = next[15] = 0xcc;  // int3
      s.address = next;
      next += kStubBytes;
      ++stubs_;
    }
    // Every slot is written, bound both to a real target and to a stub.
    Write32(s.slot, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(s.address)));
    ++imports_;
  }
  // The stub page is writable only while it is filled, then becomes read and execute.
  if (stubPage_ != nullptr && mprotect(stubPage_, stubPageBytes_, PROT_READ | PROT_EXEC) != 0) {
    return Fail(error, std::string("cannot protect the import stubs: ") + std::strerror(errno));
  }
  return true;
}

bool PeImage::ReadTls(std::string* error) {
  uint32_t rva, bytes;
  if (!Directory(kTlsDirectory, &rva, &bytes, error)) return false;
  if (bytes == 0) return true;
  if (bytes < 24) return Fail(error, "the TLS directory is cut short");
  // The directory fields are virtual addresses, not RVAs. They already include the relocation
  // delta, so they are checked with Contains and measured from base_.
  const uint8_t* d = base_ + rva;
  tls_.start = Read32(d);
  tls_.end = Read32(d + 4);
  tls_.indexAddress = Read32(d + 8);
  const uint32_t callbacks = Read32(d + 12);
  tls_.zeroFill = Read32(d + 16);
  // True when address lies in the image and n bytes fit before its end.
  const auto inside = [this](uint32_t address, uint32_t n) {
    return Contains(address) && n <= size_ - (address - static_cast<uint32_t>(reinterpret_cast<uintptr_t>(base_)));
  };
  // start equal to end is an empty template and is allowed.
  if (tls_.end < tls_.start || (tls_.end > tls_.start && !inside(tls_.start, tls_.end - tls_.start))) {
    return Fail(error, std::string("the TLS template (") + Hex(tls_.start) + " to " + Hex(tls_.end) +
                           ") lies outside the image");
  }
  if (tls_.zeroFill > kMaxImageBytes)
    return Fail(error, std::string("the TLS zero fill ") + Hex(tls_.zeroFill) + " is absurd");
  if (tls_.indexAddress != 0 && !inside(tls_.indexAddress, 4)) {
    return Fail(error, std::string("the TLS index slot ") + Hex(tls_.indexAddress) + " lies outside the image");
  }
  // The callback list is a null-terminated array of addresses. Each slot is checked before it is
  // read, and each callback must point into the image.
  for (uint32_t c = callbacks; c != 0; c += 4) {
    if (!inside(c, 4))
      return Fail(error, std::string("the TLS callback list at ") + Hex(c) + " runs outside the image");
    const uint32_t callback = Read32(reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(c)));
    if (callback == 0) break;
    if (!Contains(callback))
      return Fail(error, std::string("TLS callback ") + Hex(callback) + " lies outside the image");
    tls_.callbacks.push_back(callback);
  }
  return true;
}

// Headers become read-only. Each section gets the access its flags ask for, with execute implying
// read; a section with none of the three flags gets no access.
bool PeImage::Protect(std::string* error) {
  if (mprotect(base_, RoundUp(headerBytes_, kPage), PROT_READ) != 0) {
    return Fail(error, std::string("cannot protect the headers: ") + std::strerror(errno));
  }
  for (const Section& s : sections_) {
    int protection = PROT_NONE;
    if (s.characteristics & kSectionRead) protection |= PROT_READ;
    if (s.characteristics & kSectionWrite) protection |= PROT_WRITE;
    if (s.characteristics & kSectionExecute) protection |= PROT_EXEC | PROT_READ;
    if (s.span > 0 && mprotect(base_ + s.rva, s.span, protection) != 0) {
      return Fail(error, "cannot protect section " + s.name + ": " + std::strerror(errno));
    }
  }
  return true;
}

// Searches the name table in order. The matching index goes through the ordinal table into the
// function table. Export directory fields: function count 20, name count 24, and the function,
// name and ordinal tables at 28, 32 and 36.
void* PeImage::Export(const std::string& name) const {
  uint32_t rva, bytes;
  std::string ignored;
  if (!Directory(kExportDirectory, &rva, &bytes, &ignored) || bytes < 40) return nullptr;
  const uint8_t* d = base_ + rva;
  const uint32_t functionCount = Read32(d + 20);
  const uint32_t nameCount = Read32(d + 24);
  const uint32_t functions = Read32(d + 28);
  const uint32_t names = Read32(d + 32);
  const uint32_t ordinals = Read32(d + 36);
  for (uint32_t i = 0; i < nameCount; ++i) {
    const uint8_t* nameSlot = At(names + i * 4, 4);
    const uint8_t* ordinalSlot = At(ordinals + i * 2, 2);
    // A damaged table stops the search rather than skipping the entry.
    if (nameSlot == nullptr || ordinalSlot == nullptr) return nullptr;
    const char* exported = StringAt(Read32(nameSlot));
    if (exported == nullptr || name != exported) continue;
    const uint32_t ordinal = Read16(ordinalSlot);
    const uint8_t* functionSlot = ordinal < functionCount ? At(functions + ordinal * 4, 4) : nullptr;
    if (functionSlot == nullptr) return nullptr;
    const uint32_t function = Read32(functionSlot);
    // An address inside the export directory itself names another DLL's export, which this loader
    // does not follow.
    if (function >= rva && function - rva < bytes) return nullptr;  // a forwarder to another DLL
    const Section* code = nullptr;
    for (const Section& s : sections_) {
      // Only an address inside an executable section is returned.
      if (function >= s.rva && function - s.rva < s.span && (s.characteristics & kSectionExecute)) code = &s;
    }
    return code == nullptr ? nullptr : base_ + function;
  }
  return nullptr;
}

// Frees both mappings made during Load: the image and, if there were stubs, the stub page.
PeImage::~PeImage() {
  if (base_ != nullptr) munmap(base_, size_);
  if (stubPage_ != nullptr) munmap(stubPage_, stubPageBytes_);
}

}  // namespace kalvento::dll_loader
