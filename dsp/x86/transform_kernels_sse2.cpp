// SPDX-License-Identifier: LGPL-2.1-or-later
// The transform mode's kernels with SSE2: the 16 x 16 Hadamard clip as column passes over
// strips of four columns (transposing on load), and the row passes on the interleaved
// y, cb, cr samples of eight pixels at a time, the chroma blended as the blend rows blend
// (dsp/x86/samples_sse2.h).
#include <cstddef>

#include "dsp/transform_kernels.h"
#include "dsp/x86/samples_sse2.h"

namespace kalvento {
namespace {

using namespace x86::sse2;

constexpr int32_t kSide = 16;

// Sums and differences wrap modulo 2^32 like the reference's: the transform is the same
// linear map on 32-bit residues, whatever order its butterflies run in.
template <int32_t H>
inline void Stage(__m128i* r) noexcept {
  for (int32_t g = 0; g < kSide; g += 2 * H) {
    for (int32_t j = g; j < g + H; ++j) {
      const __m128i a = r[j];
      const __m128i b = r[j + H];
      r[j] = _mm_add_epi32(a, b);
      r[j + H] = _mm_sub_epi32(a, b);
    }
  }
}

// The transform down a strip of 16 rows (one register per row).
inline void ColumnTransform(__m128i* r) noexcept {
  Stage<8>(r);
  Stage<4>(r);
  Stage<2>(r);
  Stage<1>(r);
}

inline void Transpose4(__m128i& a, __m128i& b, __m128i& c, __m128i& d) noexcept {
  const __m128i ab0 = _mm_unpacklo_epi32(a, b);  // a0 b0 a1 b1
  const __m128i cd0 = _mm_unpacklo_epi32(c, d);
  const __m128i ab1 = _mm_unpackhi_epi32(a, b);  // a2 b2 a3 b3
  const __m128i cd1 = _mm_unpackhi_epi32(c, d);
  a = _mm_unpacklo_epi64(ab0, cd0);
  b = _mm_unpackhi_epi64(ab0, cd0);
  c = _mm_unpacklo_epi64(ab1, cd1);
  d = _mm_unpackhi_epi64(ab1, cd1);
}

// x taken into -limit..limit: raised to -limit first, then lowered to limit.
inline __m128i Clip(__m128i x, __m128i limit) noexcept {
  const __m128i low = _mm_sub_epi32(_mm_setzero_si128(), limit);
  x = Select(_mm_cmpgt_epi32(low, x), low, x);
  return Select(_mm_cmpgt_epi32(x, limit), limit, x);
}

// out = H * in (rows of in inStride values apart): every column transformed.
void ColumnPass(const int32_t* in, ptrdiff_t inStride, int32_t* out) noexcept {
  for (int32_t s = 0; s < kSide; s += 4) {
    __m128i r[kSide];
    for (int32_t i = 0; i < kSide; ++i) r[i] = Load(in + i * inStride + s);
    ColumnTransform(r);
    for (int32_t i = 0; i < kSide; ++i) Store(out + i * kSide + s, r[i]);
  }
}

// out = H * transpose(in): clipped element by element with the limits, or in the last
// pass shifted right by 8. Strip s of the transpose is rows s..s+3 of in, read as four
// 4 x 4 tiles and transposed.
template <bool kLast>
void TransposedColumnPass(const int32_t* in, int32_t* out, ptrdiff_t outStride, const int32_t* limit) noexcept {
  for (int32_t s = 0; s < kSide; s += 4) {
    __m128i r[kSide];
    for (int32_t t = 0; t < kSide; t += 4) {
      r[t] = Load(in + s * kSide + t);
      r[t + 1] = Load(in + (s + 1) * kSide + t);
      r[t + 2] = Load(in + (s + 2) * kSide + t);
      r[t + 3] = Load(in + (s + 3) * kSide + t);
      Transpose4(r[t], r[t + 1], r[t + 2], r[t + 3]);
    }
    ColumnTransform(r);
    if constexpr (kLast) {
      for (int32_t i = 0; i < kSide; ++i) Store(out + i * outStride + s, _mm_srai_epi32(r[i], 8));
    } else {
      for (int32_t i = 0; i < kSide; ++i) Store(out + i * outStride + s, Clip(r[i], Load(limit + i * kSide + s)));
    }
  }
}

}  // namespace

void ClipBlockSse2(const int32_t* in, ptrdiff_t inStride, int32_t* out, ptrdiff_t outStride,
                   const int32_t* limit) noexcept {
  // H X H = transpose(H transpose(H X)), clipped there with the (symmetric) limits; the
  // inverse the same way back. `in` is read whole before `out` is written.
  int32_t a[kSide * kSide];
  int32_t b[kSide * kSide];
  ColumnPass(in, inStride, a);
  TransposedColumnPass<false>(a, b, kSide, limit);
  ColumnPass(b, kSide, a);
  TransposedColumnPass<true>(a, out, outStride, limit);
}

void LumaDeltaRowSse2(const YcPixel* current, const YcPixel* history, int32_t* delta, int32_t count) noexcept {
  // Eight pixels are 24 samples in three registers; pmaddwd on (current, history) pairs
  // with (1, -1) gives every sample's difference exactly, and the luma samples (every
  // third: 0, 3, ..., 21) are picked out.
  const __m128i plusMinus = _mm_set1_epi32(static_cast<int32_t>(0xFFFF0001u));
  int32_t x = 0;
  for (; x + 8 <= count; x += 8) {
    __m128i d[6];
    for (int32_t k = 0; k < 3; ++k) {
      const __m128i c = Load(Samples(current + x) + 8 * k);
      const __m128i h = Load(Samples(history + x) + 8 * k);
      d[2 * k] = _mm_madd_epi16(_mm_unpacklo_epi16(c, h), plusMinus);
      d[2 * k + 1] = _mm_madd_epi16(_mm_unpackhi_epi16(c, h), plusMinus);
    }
    // Samples 0, 3 | 6 | 9, then 12, 15 | 18 | 21.
    const __m128i first = _mm_unpacklo_epi64(
        _mm_shuffle_epi32(d[0], _MM_SHUFFLE(3, 3, 3, 0)),
        _mm_unpacklo_epi32(_mm_shuffle_epi32(d[1], _MM_SHUFFLE(2, 2, 2, 2)), _mm_shuffle_epi32(d[2], 1)));
    const __m128i second = _mm_unpacklo_epi64(
        _mm_shuffle_epi32(d[3], _MM_SHUFFLE(3, 3, 3, 0)),
        _mm_unpacklo_epi32(_mm_shuffle_epi32(d[4], _MM_SHUFFLE(2, 2, 2, 2)), _mm_shuffle_epi32(d[5], 1)));
    Store(delta + x, first);
    Store(delta + x + 4, second);
  }
  LumaDeltaRow(current + x, history + x, delta + x, count - x);
}

void ApplyDeltaRowSse2(YcPixel* pixels, const YcPixel* history, const int32_t* delta, int32_t count,
                       int32_t chromaStrength) noexcept {
  // Eight pixels are 24 samples in three registers, luma at samples 0, 3, ..., 21. Each
  // register is blended as a whole (in double, whatever the samples) and its luma samples
  // replaced by y - delta.
  const __m128i weight = _mm_set1_epi16(static_cast<int16_t>(chromaStrength));
  const __m128i lumaMask[3] = {_mm_setr_epi16(-1, 0, 0, -1, 0, 0, -1, 0), _mm_setr_epi16(0, -1, 0, 0, -1, 0, 0, -1),
                               _mm_setr_epi16(0, 0, -1, 0, 0, -1, 0, 0)};
  int32_t x = 0;
  for (; x + 8 <= count; x += 8) {
    int16_t* samples = Samples(pixels + x);
    const int16_t* past = Samples(history + x);
    const int32_t* d = delta + x;
    // The deltas' low 16 bits at the luma samples, 0 elsewhere.
    __m128i lumaDelta[3] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    lumaDelta[0] = _mm_insert_epi16(lumaDelta[0], d[0], 0);
    lumaDelta[0] = _mm_insert_epi16(lumaDelta[0], d[1], 3);
    lumaDelta[0] = _mm_insert_epi16(lumaDelta[0], d[2], 6);
    lumaDelta[1] = _mm_insert_epi16(lumaDelta[1], d[3], 1);
    lumaDelta[1] = _mm_insert_epi16(lumaDelta[1], d[4], 4);
    lumaDelta[1] = _mm_insert_epi16(lumaDelta[1], d[5], 7);
    lumaDelta[2] = _mm_insert_epi16(lumaDelta[2], d[6], 2);
    lumaDelta[2] = _mm_insert_epi16(lumaDelta[2], d[7], 5);
    for (int32_t k = 0; k < 3; ++k) {
      const __m128i current = Load(samples + 8 * k);
      const __m128i luma = _mm_sub_epi16(current, lumaDelta[k]);  // wraps: the low 16 bits
      __m128i out = luma;
      if (chromaStrength != 0) {
        out = Select(lumaMask[k], luma, BlendWide(current, Load(past + 8 * k), weight));
      }
      Store(samples + 8 * k, out);
    }
  }
  ApplyDeltaRow(pixels + x, history + x, delta + x, count - x, chromaStrength);
}

}  // namespace kalvento
