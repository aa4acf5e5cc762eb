// SPDX-License-Identifier: LGPL-2.1-or-later
// The transform mode's kernels with AVX2: the 16 x 16 Hadamard clip as column passes over
// strips of eight columns (transposing on load), and the row passes on the interleaved
// y, cb, cr samples of sixteen pixels at a time (eight in each 128-bit half), the chroma
// split into planes and blended as the blend rows do (dsp/x86/samples_avx2.h).
#include <cstddef>

#include "dsp/transform_kernels.h"
#include "dsp/x86/samples_avx2.h"

namespace kalvento {
namespace {

using namespace x86::avx2;

constexpr int32_t kSide = 16;

__m128i Load128(const void* p) noexcept { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
// 16 bytes from each address: `low` in the low half.
__m256i LoadHalves(const void* low, const void* high) noexcept {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(Load128(low)), Load128(high), 1);
}

// Sums and differences wrap modulo 2^32 like the reference's: the transform is the same
// linear map on 32-bit residues, whatever order its butterflies run in.
template <int32_t H>
inline void Stage(__m256i* r) noexcept {
  for (int32_t g = 0; g < kSide; g += 2 * H) {
    for (int32_t j = g; j < g + H; ++j) {
      const __m256i a = r[j];
      const __m256i b = r[j + H];
      r[j] = _mm256_add_epi32(a, b);
      r[j + H] = _mm256_sub_epi32(a, b);
    }
  }
}

// The transform down a strip of 16 rows (one register per row).
inline void ColumnTransform(__m256i* r) noexcept {
  Stage<8>(r);
  Stage<4>(r);
  Stage<2>(r);
  Stage<1>(r);
}

inline void Transpose8(__m256i* r) noexcept {
  __m256i t[8];
  __m256i u[8];
  for (int32_t i = 0; i < 8; i += 2) {
    t[i] = _mm256_unpacklo_epi32(r[i], r[i + 1]);  // a0 b0 a1 b1 | a4 b4 a5 b5
    t[i + 1] = _mm256_unpackhi_epi32(r[i], r[i + 1]);
  }
  for (int32_t i = 0; i < 8; i += 4) {
    u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);  // a0 b0 c0 d0 | a4 b4 c4 d4
    u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
    u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
    u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
  }
  for (int32_t i = 0; i < 4; ++i) {
    r[i] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x20);
    r[i + 4] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x31);
  }
}

// out = H * in (rows of in inStride values apart): every column transformed.
void ColumnPass(const int32_t* in, ptrdiff_t inStride, int32_t* out) noexcept {
  for (int32_t s = 0; s < kSide; s += 8) {
    __m256i r[kSide];
    for (int32_t i = 0; i < kSide; ++i) r[i] = Load(in + i * inStride + s);
    ColumnTransform(r);
    for (int32_t i = 0; i < kSide; ++i) Store(out + i * kSide + s, r[i]);
  }
}

// out = H * transpose(in): each value raised to -limit and lowered to limit, or in the
// last pass shifted right by 8. Strip s of the transpose is rows s..s+7 of in, read as
// two 8 x 8 tiles and transposed.
template <bool kLast>
void TransposedColumnPass(const int32_t* in, int32_t* out, ptrdiff_t outStride, const int32_t* limit) noexcept {
  for (int32_t s = 0; s < kSide; s += 8) {
    __m256i r[kSide];
    for (int32_t t = 0; t < kSide; t += 8) {
      for (int32_t i = 0; i < 8; ++i) r[t + i] = Load(in + (s + i) * kSide + t);
      Transpose8(r + t);
    }
    ColumnTransform(r);
    if constexpr (kLast) {
      for (int32_t i = 0; i < kSide; ++i) Store(out + i * outStride + s, _mm256_srai_epi32(r[i], 8));
    } else {
      for (int32_t i = 0; i < kSide; ++i) {
        const __m256i bound = Load(limit + i * kSide + s);
        const __m256i clipped =
            _mm256_min_epi32(_mm256_max_epi32(r[i], _mm256_sub_epi32(_mm256_setzero_si256(), bound)), bound);
        Store(out + i * outStride + s, clipped);
      }
    }
  }
}

// The low 16 bits of eight 32-bit values, sign-extended, so that packing keeps them.
inline __m256i Low16(__m256i v) noexcept { return _mm256_srai_epi32(_mm256_slli_epi32(v, 16), 16); }

}  // namespace

void ClipBlockAvx2(const int32_t* in, ptrdiff_t inStride, int32_t* out, ptrdiff_t outStride,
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

void LumaDeltaRowAvx2(const YcPixel* current, const YcPixel* history, int32_t* delta, int32_t count) noexcept {
  // Pixels x..x+7 in the low halves, x+8..x+15 in the high halves: three registers of 24
  // samples each. pmaddwd on (current, history) pairs with (1, -1) gives every sample's
  // difference exactly; the luma samples (every third) are picked out.
  const __m256i plusMinus = _mm256_set1_epi32(static_cast<int32_t>(0xFFFF0001u));
  int32_t x = 0;
  for (; x + kChunk <= count; x += kChunk) {
    const int16_t* c = Samples(current + x);
    const int16_t* h = Samples(history + x);
    __m256i d[6];
    for (int32_t k = 0; k < 3; ++k) {
      const __m256i cs = LoadHalves(c + 8 * k, c + 24 + 8 * k);
      const __m256i hs = LoadHalves(h + 8 * k, h + 24 + 8 * k);
      d[2 * k] = _mm256_madd_epi16(_mm256_unpacklo_epi16(cs, hs), plusMinus);
      d[2 * k + 1] = _mm256_madd_epi16(_mm256_unpackhi_epi16(cs, hs), plusMinus);
    }
    // In each half: samples 0, 3 | 6 | 9, then 12, 15 | 18 | 21.
    const __m256i first = _mm256_unpacklo_epi64(
        _mm256_shuffle_epi32(d[0], _MM_SHUFFLE(3, 3, 3, 0)),
        _mm256_unpacklo_epi32(_mm256_shuffle_epi32(d[1], _MM_SHUFFLE(2, 2, 2, 2)), _mm256_shuffle_epi32(d[2], 1)));
    const __m256i second = _mm256_unpacklo_epi64(
        _mm256_shuffle_epi32(d[3], _MM_SHUFFLE(3, 3, 3, 0)),
        _mm256_unpacklo_epi32(_mm256_shuffle_epi32(d[4], _MM_SHUFFLE(2, 2, 2, 2)), _mm256_shuffle_epi32(d[5], 1)));
    Store(delta + x, _mm256_permute2x128_si256(first, second, 0x20));
    Store(delta + x + 8, _mm256_permute2x128_si256(first, second, 0x31));
  }
  LumaDeltaRow(current + x, history + x, delta + x, count - x);
}

void ApplyDeltaRowAvx2(YcPixel* pixels, const YcPixel* history, const int32_t* delta, int32_t count,
                       int32_t chromaStrength) noexcept {
  // Pixels x..x+7 in the low halves, x+8..x+15 in the high halves: three registers of 24
  // samples each, y, cb, cr in turn (luma at samples 0, 3, ..., 21 of each half), as
  // LoadLanes lays them out. The chroma planes are split out and blended, in float where
  // every chroma sample of the 16 pixels lies in -4096..4096 and in double otherwise, and
  // put back; the luma samples become y - delta.
  const __m256i weight = _mm256_set1_epi16(static_cast<int16_t>(chromaStrength));
  auto halves = [](__m128i pattern) { return _mm256_broadcastsi128_si256(pattern); };
  const __m256i lumaMask[3] = {halves(_mm_setr_epi16(-1, 0, 0, -1, 0, 0, -1, 0)),
                               halves(_mm_setr_epi16(0, -1, 0, 0, -1, 0, 0, -1)),
                               halves(_mm_setr_epi16(0, 0, -1, 0, 0, -1, 0, 0))};
  int32_t x = 0;
  for (; x + kChunk <= count; x += kChunk) {
    int16_t* samples = Samples(pixels + x);
    const int16_t* past = Samples(history + x);
    __m256i current[3];
    for (int32_t k = 0; k < 3; ++k) current[k] = LoadHalves(samples + 8 * k, samples + 24 + 8 * k);
    // The deltas' low 16 bits as a plane: pixels 0..7 in the low half, 8..15 in the high half.
    const __m256i packed = _mm256_packs_epi32(Low16(Load(delta + x)), Low16(Load(delta + x + 8)));
    const __m256i deltas = _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0));
    __m256i out[3];
    for (int32_t k = 0; k < 3; ++k) {
      // Wraps: the low 16 bits of y - delta.
      out[k] = _mm256_sub_epi16(current[k], PlaneInVector(deltas, k, 0));
    }
    if (chromaStrength != 0) {
      __m256i previous[3];
      for (int32_t k = 0; k < 3; ++k) previous[k] = LoadHalves(past + 8 * k, past + 24 + 8 * k);
      const __m256i now[2] = {SplitPlane(current, 1), SplitPlane(current, 2)};
      const __m256i earlier[2] = {SplitPlane(previous, 1), SplitPlane(previous, 2)};
      __m256i blended[2];
      if (Near(now, earlier)) {
        for (int32_t i = 0; i < 2; ++i) blended[i] = BlendNear(now[i], earlier[i], weight);
      } else {
        for (int32_t i = 0; i < 2; ++i) blended[i] = BlendWide(now[i], earlier[i], weight);
      }
      for (int32_t k = 0; k < 3; ++k) {
        out[k] = _mm256_or_si256(_mm256_and_si256(out[k], lumaMask[k]),
                                 _mm256_or_si256(PlaneInVector(blended[0], k, 1), PlaneInVector(blended[1], k, 2)));
      }
    }
    for (int32_t k = 0; k < 3; ++k) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(samples + 8 * k), _mm256_castsi256_si128(out[k]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(samples + 24 + 8 * k), _mm256_extracti128_si256(out[k], 1));
    }
  }
  ApplyDeltaRow(pixels + x, history + x, delta + x, count - x, chromaStrength);
}

}  // namespace kalvento
