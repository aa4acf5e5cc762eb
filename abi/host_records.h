// SPDX-License-Identifier: LGPL-2.1-or-later
// Records shared with the host application: the pixel format, the per-frame job, the
// per-frame status record, the host's service table and the filter table itself.
//
// The host is a 32-bit Windows program, so these layouts are fixed with 32-bit pointers.
// Wherever pointers are 32 bits wide (the DLL, the -m32 build) every byte offset below is
// checked at compile time. On 64-bit builds the same declarations get their natural
// 64-bit layout, which only our own stand-in host ever sees.
#pragma once

#include <cstddef>
#include <cstdint>

// Every entry point and host service is cdecl: arguments on the stack, removed by the
// caller, so a host may pass more arguments than a callback reads.
#if defined(__i386__) || defined(_M_IX86)
#define KCDECL __attribute__((cdecl))
#else
#define KCDECL
#endif

namespace kalvento {

// One pixel: three little-endian signed 16-bit values. Luma 0..4095 maps onto 8-bit
// 0..255 (16 units per step); values outside that span occur and are carried through.
// Cb and Cr are plain signed values, no offset.
struct YcPixel {
  int16_t y;
  int16_t cb;
  int16_t cr;
};
static_assert(sizeof(YcPixel) == 6);
static_assert(offsetof(YcPixel, y) == 0 && offsetof(YcPixel, cb) == 2 && offsetof(YcPixel, cr) == 4);

// The host's handle of the edit: opaque, passed back unchanged to every service call.
using EditHandle = void*;

// The host's per-call record. Only the named fields are the filter's business; the
// reserved words belong to the host and are never read or written by the filter.
// A frame is `height` rows of `pitch` pixels; the first `width` of a row are the image,
// the rest padding that no mode touches.
struct FrameJob {
  uint32_t reserved0;
  YcPixel* pixels;  // the frame, rewritten in place
  uint32_t reserved8;
  int32_t width;   // image pixels per row
  int32_t height;  // rows
  int32_t pitch;   // pixels from one row start to the next, >= width
  uint32_t reserved24;
  int32_t frameIndex;  // never negative; consecutive frames have consecutive indices
  uint32_t reserved32[7];
  EditHandle editHandle;
};

// The host's 64-byte per-frame status record. Only `flags` bit 0 (key frame) is the
// filter's; a record written back keeps every other word exactly as the host gave it.
struct FrameStatus {
  uint32_t reserved0[6];
  uint32_t flags;
  uint32_t reserved28[9];
};
static_assert(sizeof(FrameStatus) == 64);
static_assert(offsetof(FrameStatus, flags) == 24);
constexpr uint32_t kKeyFrameBit = 1;

using ReadFrameStatusFn = int32_t(KCDECL*)(EditHandle edit, int32_t frameIndex, FrameStatus* status);
using WriteFrameStatusFn = int32_t(KCDECL*)(EditHandle edit, int32_t frameIndex, FrameStatus* status);
using QueryFrameFlagFn = int32_t(KCDECL*)(EditHandle edit, int32_t frameIndex);

// The host's service table. The filter calls entries 16, 17 and 18 and no other; the
// host's other entries are opaque to it.
struct HostServices {
  void* reserved[16];
  ReadFrameStatusFn readFrameStatus;
  WriteFrameStatusFn writeFrameStatus;
  QueryFrameFlagFn queryFrameFlag;
};

struct FilterTable;

using ProcessFrameFn = int32_t(KCDECL*)(FilterTable* table, FrameJob* job);
// The host's argument lists for these three are its own; the filter reads only the
// message number, the second argument of the window-message callback.
using InitFilterFn = int32_t(KCDECL*)(FilterTable* table);
using ExitFilterFn = int32_t(KCDECL*)(FilterTable* table);
using WindowMessageFn = int32_t(KCDECL*)(void* window, uint32_t message);

// The descriptor the host reads through GetFilterTable: 35 words of 32 bits on the
// host's platform. The host fills trackValues, checkValues and hostServices; the filter
// never writes the record after load and never touches the reserved words. Every field
// defaults to zero.
struct FilterTable {
  uint32_t flags{};
  uint32_t reserved4{};
  uint32_t reserved8{};
  const char* name{};
  int32_t trackCount{};
  const char* const* trackNames{};
  const int32_t* trackDefaults{};
  const int32_t* trackMinimums{};
  const int32_t* trackMaximums{};
  int32_t checkCount{};
  const char* const* checkNames{};
  const int32_t* checkDefaults{};
  ProcessFrameFn processFrame{};
  InitFilterFn initFilter{};
  ExitFilterFn exitFilter{};
  uint32_t reserved60{};
  WindowMessageFn windowMessage{};
  int32_t* trackValues{};
  int32_t* checkValues{};
  uint32_t reserved76{};
  uint32_t reserved80{};
  const char* information{};
  uint32_t reserved88{};
  uint32_t reserved92{};
  HostServices* hostServices{};
  uint32_t reserved100[10]{};
};

// The host's own layouts, wherever pointers have the host's width.
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(FrameJob) == 64);
static_assert(offsetof(FrameJob, pixels) == 4);
static_assert(offsetof(FrameJob, width) == 12);
static_assert(offsetof(FrameJob, height) == 16);
static_assert(offsetof(FrameJob, pitch) == 20);
static_assert(offsetof(FrameJob, frameIndex) == 28);
static_assert(offsetof(FrameJob, editHandle) == 60);

static_assert(offsetof(HostServices, readFrameStatus) == 64);
static_assert(offsetof(HostServices, writeFrameStatus) == 68);
static_assert(offsetof(HostServices, queryFrameFlag) == 72);

static_assert(sizeof(FilterTable) == 140);
static_assert(offsetof(FilterTable, flags) == 0);
static_assert(offsetof(FilterTable, name) == 12);
static_assert(offsetof(FilterTable, trackCount) == 16);
static_assert(offsetof(FilterTable, trackNames) == 20);
static_assert(offsetof(FilterTable, trackDefaults) == 24);
static_assert(offsetof(FilterTable, trackMinimums) == 28);
static_assert(offsetof(FilterTable, trackMaximums) == 32);
static_assert(offsetof(FilterTable, checkCount) == 36);
static_assert(offsetof(FilterTable, checkNames) == 40);
static_assert(offsetof(FilterTable, checkDefaults) == 44);
static_assert(offsetof(FilterTable, processFrame) == 48);
static_assert(offsetof(FilterTable, initFilter) == 52);
static_assert(offsetof(FilterTable, exitFilter) == 56);
static_assert(offsetof(FilterTable, reserved60) == 60);
static_assert(offsetof(FilterTable, windowMessage) == 64);
static_assert(offsetof(FilterTable, trackValues) == 68);
static_assert(offsetof(FilterTable, checkValues) == 72);
static_assert(offsetof(FilterTable, information) == 84);
static_assert(offsetof(FilterTable, hostServices) == 96);
static_assert(offsetof(FilterTable, reserved100) == 100);
#endif

// Window message after which the next frame restarts the recursion.
constexpr uint32_t kRestartMessage = 1125;

}  // namespace kalvento
