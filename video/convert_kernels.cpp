// SPDX-License-Identifier: LGPL-2.1-or-later
// The scalar conversion kernels, and filling the slots for one instruction-set level.
#include "video/convert_kernels.h"

#include <algorithm>

namespace kalvento::video {
namespace {

// Samples are scaled by 16 into signed values, with chroma centred on 0. For example, Y = 200
// gives 3200 and Cb = 100 gives -448. Pixel x takes chroma sample x >> kShiftX, so with a shift of
// 2 pixels 0 to 3 share sample 0.
template <int kShiftX>
void ToFilterRow(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, YcPixel* out, int32_t width) {
  for (int32_t x = 0; x < width; ++x) {
    out[x].y = static_cast<int16_t>(y[x] << 4);
    out[x].cb = static_cast<int16_t>((cb[x >> kShiftX] - 128) * 16);
    out[x].cr = static_cast<int16_t>((cr[x >> kShiftX] - 128) * 16);
  }
}

// The chroma pointers go unread. Chroma of 0 converts back to 128.
void ToFilterMonoRow(const uint8_t* y, const uint8_t*, const uint8_t*, YcPixel* out, int32_t width) {
  for (int32_t x = 0; x < width; ++x) out[x] = YcPixel{static_cast<int16_t>(y[x] << 4), 0, 0};
}

void LumaFromFilterRow(const YcPixel* in, uint8_t* y, int32_t width) {
  // Adding 8 before the shift rounds to the nearest value, so 3200 goes back to 200. Negative
  // values clamp to 0.
  for (int32_t x = 0; x < width; ++x) y[x] = static_cast<uint8_t>(std::clamp((in[x].y + 8) >> 4, 0, 255));
}

// With n = the block's pixel count (a power of two, 2^k), the rounded mean is
// (sum + n/2) >> k, and then ((mean + 8) >> 4) is (sum + n/2 + 8n) >> (k + 4).
template <int kShiftX, int kShiftY>
void ChromaFromFilterRow(const YcPixel* row0, const YcPixel* row1, uint8_t* cb, uint8_t* cr, int32_t blocks) {
  constexpr int kWidth = 1 << kShiftX;
  constexpr int kShift = kShiftX + kShiftY;
  // For a 2 × 2 block, kShift is 2 and kBias is 2 + 32 = 34, with a final shift of 6. Four cb of
  // -448 sum to -1792, and (-1792 + 34) >> 6 = -28, giving 100 after adding 128.
  constexpr int32_t kBias = (1 << kShift) / 2 + (8 << kShift);
  for (int32_t b = 0; b < blocks; ++b) {
    int32_t sumCb = 0;
    int32_t sumCr = 0;
    for (int i = 0; i < kWidth; ++i) {
      sumCb += row0[b * kWidth + i].cb;
      sumCr += row0[b * kWidth + i].cr;
      // row1 is read only when kShiftY is 1.
      if constexpr (kShiftY == 1) {
        sumCb += row1[b * kWidth + i].cb;
        sumCr += row1[b * kWidth + i].cr;
      }
    }
    cb[b] = static_cast<uint8_t>(std::clamp(((sumCb + kBias) >> (kShift + 4)) + 128, 0, 255));
    cr[b] = static_cast<uint8_t>(std::clamp(((sumCr + kBias) >> (kShift + 4)) + 128, 0, 255));
  }
}

template <bool kCrFirst>
void ToFilterSemiRow(const uint8_t* y, const uint8_t* chroma, YcPixel* out, int32_t width) {
  for (int32_t x = 0; x < width; ++x) {
    // Pixels 2k and 2k + 1 share pair k, whose bytes are at chroma[2k] and chroma[2k + 1].
    const uint8_t* pair = chroma + 2 * (x >> 1);
    out[x].y = static_cast<int16_t>(y[x] << 4);
    out[x].cb = static_cast<int16_t>((pair[kCrFirst ? 1 : 0] - 128) * 16);
    out[x].cr = static_cast<int16_t>((pair[kCrFirst ? 0 : 1] - 128) * 16);
  }
}

template <bool kCrFirst>
void ChromaFromFilterSemiRow(const YcPixel* row0, const YcPixel* row1, uint8_t* chroma, int32_t blocks) {
  for (int32_t b = 0; b < blocks; ++b) {
    uint8_t cb = 0, cr = 0;
    // Each pair uses the planar 2 × 2 kernel on one block, so interleaved output has the same
    // values as planar 4:2:0.
    ChromaFromFilterRow<1, 1>(row0 + 2 * b, row1 + 2 * b, &cb, &cr, 1);
    chroma[2 * b] = kCrFirst ? cr : cb;
    chroma[2 * b + 1] = kCrFirst ? cb : cr;
  }
}

// The initialiser's order follows ConvertKernels' fields. toFilter8 is indexed by chromaShiftX 0
// to 2, and chromaFromFilter8 by [shiftX][shiftY].
const ConvertKernels kScalar = {
    {&ToFilterRow<0>, &ToFilterRow<1>, &ToFilterRow<2>},
    &ToFilterMonoRow,
    &LumaFromFilterRow,
    {{&ChromaFromFilterRow<0, 0>, &ChromaFromFilterRow<0, 1>},
     {&ChromaFromFilterRow<1, 0>, &ChromaFromFilterRow<1, 1>},
     {&ChromaFromFilterRow<2, 0>, &ChromaFromFilterRow<2, 1>}},
    {&ToFilterSemiRow<false>, &ToFilterSemiRow<true>},
    {&ChromaFromFilterSemiRow<false>, &ChromaFromFilterSemiRow<true>},
};

}  // namespace

const ConvertKernels& ScalarConvertKernels() { return kScalar; }

// This starts from a copy of the scalar table, and each level's fill overwrites only the slots it
// has. Levels are applied from lowest to highest, so the highest level wins for a slot. Off x86,
// the level has no effect.
ConvertKernels ConvertKernelsFor(CpuLevel level) {
  ConvertKernels kernels = kScalar;
#if defined(__i386__) || defined(__x86_64__)
  // The enum values are compared as integers, so the levels must be declared in ascending order.
  if (static_cast<int32_t>(level) >= static_cast<int32_t>(CpuLevel::kSse2)) FillConvertKernelsSse2(&kernels);
  if (static_cast<int32_t>(level) >= static_cast<int32_t>(CpuLevel::kAvx2)) FillConvertKernelsAvx2(&kernels);
  if (static_cast<int32_t>(level) >= static_cast<int32_t>(CpuLevel::kAvx512)) FillConvertKernelsAvx512(&kernels);
#else
  (void)level;
#endif
  return kernels;
}

}  // namespace kalvento::video
