// SPDX-License-Identifier: LGPL-2.1-or-later
// A buffer's planes to the packed frame a chain of passes converts through, and back:
// separate, interleaved (both orders) and high-bit planes with padded rows; back in place
// and into another buffer, the original word kept where the sample is the original's
// (the bits below a high-bit sample too), the padding between rows never written.
#include "gst/packed_frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kalvento::gst {
namespace {

using video::ChromaPlanes;
using video::SampleLayout;
using video::SamplePlanes;

constexpr uint8_t kCanary = 0xa5;

struct Layout {
  const char* name;
  ChromaPlanes chroma;
  bool highBits;
  int bits;
};

// A 4:2:0 frame of 5 x 3 (chroma 3 x 2) in `layout`'s planes, rows padded by 3 bytes, each
// sample's word distinct; `packed` gets the packed frame it holds.
struct Buffer {
  std::vector<uint8_t> bytes;
  SamplePlanes planes;
};

Buffer Make(const SampleLayout& format, const Layout& layout, std::vector<uint8_t>* packed) {
  const size_t b = static_cast<size_t>(format.BytesPerSample());
  const size_t w = 5, h = 3, cw = 3, ch = 2, pad = 3;
  const bool interleaved = layout.chroma != ChromaPlanes::kSeparate;
  const size_t lumaStride = w * b + pad, chromaStride = (interleaved ? 2 * cw : cw) * b + pad;
  Buffer buffer;
  buffer.bytes.assign(lumaStride * h + chromaStride * ch * (interleaved ? 1 : 2), kCanary);
  buffer.planes.chroma = layout.chroma;
  buffer.planes.highBits = layout.highBits;
  buffer.planes.plane[0] = {buffer.bytes.data(), lumaStride};
  buffer.planes.plane[1] = {buffer.bytes.data() + lumaStride * h, chromaStride};
  if (!interleaved) buffer.planes.plane[2] = {buffer.bytes.data() + lumaStride * h + chromaStride * ch, chromaStride};
  const int low = layout.highBits ? 16 - layout.bits : 0;
  uint32_t next = 1;
  auto put = [&](uint8_t* at, uint32_t sample) {
    // A high-bit word carries bits below its sample that the packed frame leaves out.
    const uint32_t word = (sample << low) | (low > 0 ? 0x5u & ((1u << low) - 1) : 0);
    at[0] = static_cast<uint8_t>(word);
    if (b == 2) at[1] = static_cast<uint8_t>(word >> 8);
    packed->push_back(static_cast<uint8_t>(sample));
    if (b == 2) packed->push_back(static_cast<uint8_t>(sample >> 8));
  };
  const uint32_t top = (1u << layout.bits) - 1;
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < w; ++x) put(buffer.planes.plane[0].data + y * lumaStride + x * b, (next++ * 37) % top);
  }
  for (int c = 0; c < 2; ++c) {
    // Cb is the first of a pair in NV12 and P010, the second in NV21.
    const size_t offset = !interleaved ? 0 : (layout.chroma == ChromaPlanes::kCbCr) == (c == 0) ? 0 : 1;
    uint8_t* plane = interleaved ? buffer.planes.plane[1].data : buffer.planes.plane[1 + c].data;
    for (size_t y = 0; y < ch; ++y) {
      for (size_t x = 0; x < cw; ++x) {
        put(plane + y * chromaStride + ((interleaved ? 2 * x : x) + offset) * b, (next++ * 37) % top);
      }
    }
  }
  return buffer;
}

TEST(PackedFrame, PlanesToPackedAndBackKeepTheOriginalWords) {
  const Layout layouts[] = {{"I420", ChromaPlanes::kSeparate, false, 8},
                            {"NV12", ChromaPlanes::kCbCr, false, 8},
                            {"NV21", ChromaPlanes::kCrCb, false, 8},
                            {"I420_10LE", ChromaPlanes::kSeparate, false, 10},
                            {"P010_10LE", ChromaPlanes::kCbCr, true, 10}};
  for (const Layout& layout : layouts) {
    SampleLayout format;
    format.width = 5;
    format.height = 3;
    format.bits = layout.bits;
    format.chromaShiftX = format.chromaShiftY = 1;
    std::vector<uint8_t> want;
    Buffer input = Make(format, layout, &want);
    std::vector<uint8_t> packed(want.size(), 0);
    PlanesToPacked(format, input.planes, packed.data());
    EXPECT_EQ(packed, want) << layout.name;

    // Two samples changed (the first luma and the last chroma), the rest as they were.
    const size_t b = static_cast<size_t>(format.BytesPerSample());
    std::vector<uint8_t> changed = packed;
    changed[0] ^= 1;
    changed[changed.size() - b] ^= 2;
    const std::vector<uint8_t> original = input.bytes;

    // Into another buffer of the same layout: every sample written, the padding not.
    std::vector<uint8_t> unused;
    Buffer other = Make(format, layout, &unused);
    std::fill(other.bytes.begin(), other.bytes.end(), kCanary);
    PackedToPlanes(format, changed.data(), input.planes, other.planes);
    EXPECT_EQ(input.bytes, original) << layout.name << ": the original was written";
    // In place.
    PackedToPlanes(format, changed.data(), input.planes, input.planes);
    EXPECT_EQ(other.bytes, input.bytes) << layout.name << ": in place and into another buffer differ";

    std::vector<uint8_t> back(want.size(), 0);
    PlanesToPacked(format, input.planes, back.data());
    EXPECT_EQ(back, changed) << layout.name;
    size_t differing = 0;
    for (size_t i = 0; i < original.size(); ++i) differing += original[i] != input.bytes[i];
    // A changed sample rewrites its word (and, in the high bits, clears the bits below);
    // every other byte, the padding among them, stays.
    EXPECT_GE(differing, 2u) << layout.name;
    EXPECT_LE(differing, 2 * b) << layout.name;
  }
}

}  // namespace
}  // namespace kalvento::gst
