// SPDX-License-Identifier: LGPL-2.1-or-later
// AVX-512 (F and BW) kernels of the transform mode's rows: the luma difference and the
// update, 32 pixels at a time, the last ones of a row through masked loads and stores.
// The chroma blend divides in 512-bit vectors, where the AVX2 kernel's divisions are its
// slowest part.
#include "dsp/transform_kernels.h"
#include "dsp/x86/samples_avx512.h"

namespace kalvento {
namespace {

using namespace x86::avx512;

// Masks of the first n (0..32) of 32 values held as two vectors of 16.
inline __mmask16 LowMask(int32_t n) { return n >= 16 ? 0xFFFF : static_cast<__mmask16>((1u << n) - 1u); }
inline __mmask16 HighMask(int32_t n) { return LowMask(n - 16 < 0 ? 0 : n - 16); }

// Word layout of a chunk's samples: lanes holding luma, and for each the pixel's number.
struct LumaLanes {
  __mmask32 luma[3];
  __m512i pixel[3];
};

LumaLanes MakeLumaLanes() {
  LumaLanes lanes;
  for (int v = 0; v < 3; ++v) {
    alignas(64) uint16_t pixel[32];
    uint32_t luma = 0;
    for (int i = 0; i < 32; ++i) {
      const int s = 32 * v + i;
      pixel[i] = static_cast<uint16_t>(s / 3);
      if (s % 3 == 0) luma |= 1u << i;
    }
    lanes.luma[v] = luma;
    lanes.pixel[v] = _mm512_load_si512(pixel);
  }
  return lanes;
}

}  // namespace

void LumaDeltaRowAvx512(const YcPixel* current, const YcPixel* history, int32_t* delta, int32_t count) noexcept {
  auto chunk = [&](int32_t x, int32_t n, const ChunkMasks* masks) {
    __m512i c[3];
    __m512i h[3];
    LoadChunk(Samples(current + x), masks, c);
    LoadChunk(Samples(history + x), masks, h);
    const __m512i now = SplitPlane(c, 0);
    const __m512i past = SplitPlane(h, 0);
    // Sign-extended to 32 bits first: the difference of two samples needs 17.
    const __m512i low = _mm512_sub_epi32(_mm512_cvtepi16_epi32(_mm512_castsi512_si256(now)),
                                         _mm512_cvtepi16_epi32(_mm512_castsi512_si256(past)));
    const __m512i high = _mm512_sub_epi32(_mm512_cvtepi16_epi32(_mm512_extracti64x4_epi64(now, 1)),
                                          _mm512_cvtepi16_epi32(_mm512_extracti64x4_epi64(past, 1)));
    _mm512_mask_storeu_epi32(delta + x, LowMask(n), low);
    _mm512_mask_storeu_epi32(delta + x + 16, HighMask(n), high);
  };
  int32_t x = 0;
  for (; x + kChunk <= count; x += kChunk) chunk(x, kChunk, nullptr);
  if (x < count) {
    const ChunkMasks masks = MasksFor(count - x);
    chunk(x, count - x, &masks);
  }
}

void ApplyDeltaRowAvx512(YcPixel* pixels, const YcPixel* history, const int32_t* delta, int32_t count,
                         int32_t chromaStrength) noexcept {
  const LumaLanes lanes = MakeLumaLanes();
  // Every sample is blended with the chroma weight (luma too, and then replaced).
  const __m512i weight = _mm512_set1_epi16(static_cast<int16_t>(chromaStrength == 0 ? 1 : chromaStrength));
  auto chunk = [&](int32_t x, int32_t n, const ChunkMasks* masks) {
    int16_t* p = Samples(pixels + x);
    __m512i c[3];
    __m512i out[3];
    LoadChunk(p, masks, c);
    // The differences' low 16 bits (the stored luma wraps), one word per pixel.
    const __m256i low = _mm512_cvtepi32_epi16(_mm512_maskz_loadu_epi32(LowMask(n), delta + x));
    const __m256i high = _mm512_cvtepi32_epi16(_mm512_maskz_loadu_epi32(HighMask(n), delta + x + 16));
    const __m512i deltas = _mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1);
    if (chromaStrength != 0) {
      __m512i h[3];
      LoadChunk(Samples(history + x), masks, h);
      const bool near = Near(c, h);
      for (int v = 0; v < 3; ++v) out[v] = near ? BlendNear(c[v], h[v], weight) : BlendWide(c[v], h[v], weight);
    } else {
      for (int v = 0; v < 3; ++v) out[v] = c[v];
    }
    for (int v = 0; v < 3; ++v) {
      const __m512i spread = _mm512_permutexvar_epi16(lanes.pixel[v], deltas);
      out[v] = _mm512_mask_sub_epi16(out[v], lanes.luma[v], c[v], spread);
    }
    StoreChunk(p, masks, out);
  };
  int32_t x = 0;
  for (; x + kChunk <= count; x += kChunk) chunk(x, kChunk, nullptr);
  if (x < count) {
    const ChunkMasks masks = MasksFor(count - x);
    chunk(x, count - x, &masks);
  }
}

}  // namespace kalvento
