// SPDX-License-Identifier: LGPL-2.1-or-later
// The part of Windows a filter DLL meets at run time, on Linux: a thread block behind FS
// and this program's own KERNEL32 and msvcrt functions for the DLL's imports.
#pragma once

#include <cstdint>
#include <string>

#include "pe_image.h"

namespace kalvento::dll_loader {

// Every import the loader binds, ending with a null module. Functions the DLL needs get
// an implementation; the rest are listed with a null address: calling them aborts.
const ImportTarget* WindowsImports();

// Gives this thread a Windows thread block behind FS (once). False with `error` set when
// the kernel (or the emulator) refuses the segment.
bool InstallThreadBlock(std::string* error);

// The module's static TLS: the template copied into this thread's block at `index`.
bool AttachModuleTls(const TlsTemplate& tls, std::string* error);
void DetachModuleTls();

// The module that GetModuleHandle and GetProcAddress answer for (nullptr: none).
void SetLoadedImage(const PeImage* image, const std::string& fileName);

}  // namespace kalvento::dll_loader
