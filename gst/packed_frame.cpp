// SPDX-License-Identifier: LGPL-2.1-or-later
// Buffer planes to a packed frame and back.
#include "gst/packed_frame.h"

#include <cstddef>
#include <cstring>

namespace kalvento::gst {
namespace {

using video::ChromaPlanes;
using video::PlaneRows;
using video::SampleLayout;
using video::SamplePlanes;

// Sample i of a row: one byte, or the little-endian 16-bit word at bytes 2i and 2i+1 (bytes 0x34,
// 0x12 give 0x1234).
uint32_t Get(const uint8_t* row, size_t i, size_t bytes) {
  if (bytes == 1) return row[i];
  return static_cast<uint32_t>(row[2 * i]) | (static_cast<uint32_t>(row[2 * i + 1]) << 8);
}

// Writes the low byte first; with one byte per sample only the word's low 8 bits are kept.
void Put(uint8_t* row, size_t i, size_t bytes, uint32_t word) {
  if (bytes == 1) {
    row[i] = static_cast<uint8_t>(word);
    return;
  }
  row[2 * i] = static_cast<uint8_t>(word);
  row[2 * i + 1] = static_cast<uint8_t>(word >> 8);
}

// One plane's samples, as the packed frame has them: a plane of its own, or every
// `step`-th sample from `first` of an interleaved plane.
struct PlaneView {
  PlaneRows rows;
  size_t width, height;
  // step 1 and first 0 for a plane of its own; step 2 with first 0 or 1 for one of two interleaved
  // chroma planes.
  size_t step, first;
};

// The frame's planes (luma, Cb, Cr; luma alone for mono) in the packed frame's order.
int Views(const SampleLayout& format, const SamplePlanes& planes, PlaneView views[3]) {
  const auto width = static_cast<size_t>(format.width), height = static_cast<size_t>(format.height);
  // Luma is always a plane of its own, full size.
  views[0] = {planes.plane[0], width, height, 1, 0};
  if (format.mono) return 1;
  const auto chromaWidth = static_cast<size_t>(format.ChromaWidth());
  const auto chromaHeight = static_cast<size_t>(format.ChromaHeight());
  if (planes.chroma == ChromaPlanes::kSeparate) {
    views[1] = {planes.plane[1], chromaWidth, chromaHeight, 1, 0};
    views[2] = {planes.plane[2], chromaWidth, chromaHeight, 1, 0};
  } else {
    // kCbCr has Cb at even positions and kCrCb at odd ones; Cr takes the other offset, so both
    // views read plane[1] two samples apart.
    const size_t cb = planes.chroma == ChromaPlanes::kCbCr ? 0 : 1;
    views[1] = {planes.plane[1], chromaWidth, chromaHeight, 2, cb};
    views[2] = {planes.plane[1], chromaWidth, chromaHeight, 2, 1 - cb};
  }
  return 3;
}

// The shift between a high-bit buffer word and the packed sample: P010's 10 bits give 6; 8-bit
// samples or low-bit layouts give 0.
int LowBits(const SampleLayout& format, const SamplePlanes& planes) {
  return planes.highBits && format.BytesPerSample() == 2 ? 16 - format.bits : 0;
}

}  // namespace

// Rows are written back to back with no padding, plane after plane, so `samples` must hold the sum
// over views of width × height × bytes.
void PlanesToPacked(const SampleLayout& format, const SamplePlanes& planes, uint8_t* samples) {
  const auto bytes = static_cast<size_t>(format.BytesPerSample());
  const int low = LowBits(format, planes);
  PlaneView views[3];
  const int count = Views(format, planes, views);
  for (int p = 0; p < count; ++p) {
    const PlaneView& view = views[p];
    for (size_t y = 0; y < view.height; ++y) {
      const uint8_t* row = view.rows.data + y * view.rows.stride;
      // A contiguous plane with no shift is copied row by row as it lies.
      if (view.step == 1 && low == 0) {
        std::memcpy(samples, row, view.width * bytes);
      } else {
        // Otherwise every step-th sample is gathered and brought down: a P010 word 0xFFC0 becomes
        // 0x3FF.
        for (size_t x = 0; x < view.width; ++x)
          Put(samples, x, bytes, Get(row, x * view.step + view.first, bytes) >> low);
      }
      samples += view.width * bytes;
    }
  }
}

void PackedToPlanes(const SampleLayout& format, const uint8_t* samples, const SamplePlanes& original,
                    const SamplePlanes& to) {
  const auto bytes = static_cast<size_t>(format.BytesPerSample());
  const int low = LowBits(format, to);
  PlaneView from[3], into[3];
  // `to` shares `format`, so its view count equals this one; only the views are needed from it.
  const int count = Views(format, original, from);
  Views(format, to, into);
  for (int p = 0; p < count; ++p) {
    for (size_t y = 0; y < into[p].height; ++y) {
      const uint8_t* was = from[p].rows.data + y * from[p].rows.stride;
      uint8_t* row = into[p].rows.data + y * into[p].rows.stride;
      if (low == 0 && into[p].step == 1) {
        // Every sample is written as it is: an unchanged one is its original word.
        std::memmove(row, samples, into[p].width * bytes);
        samples += into[p].width * bytes;
        continue;
      }
      for (size_t x = 0; x < into[p].width; ++x) {
        const size_t i = x * into[p].step + into[p].first;
        const uint32_t sample = Get(samples, x, bytes);
        const uint32_t word = Get(was, x * from[p].step + from[p].first, bytes);
        // An unchanged sample keeps its whole original word: word 0x8015 >> 6 is 0x200, so if the
        // filter left 0x200 the low bits 0x15 survive.
        if ((word >> low) == sample) {
          // When filtered in place the word is already there and the write is skipped.
          if (row != was) Put(row, i, bytes, word);
        } else {
          // A changed sample goes into the high bits with the low bits cleared: 0x201 << 6 is
          // 0x8040.
          Put(row, i, bytes, sample << low);
        }
      }
      samples += into[p].width * bytes;
    }
  }
}

}  // namespace kalvento::gst
