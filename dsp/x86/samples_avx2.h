// SPDX-License-Identifier: LGPL-2.1-or-later
// Pixel samples in 256-bit vectors (AVX2), shared by the kernels of that set: chunks of
// 16 pixels (48 samples, three vectors), BlendSample on 16 samples at a time, and the
// byte shuffles between the samples as they lie (y, cb, cr, y, ...) and one plane per
// vector. Only for sources built with the set's flags (dsp/x86/NAME_avx2.cpp): its own
// namespace keeps these inline functions apart from the other sets' forms, which the
// linker could otherwise merge with them.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "abi/host_records.h"

namespace kalvento::x86::avx2 {

constexpr int32_t kChunk = 16;  // pixels: 48 samples, 3 vectors

inline __m256i Load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
inline void Store(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
inline int16_t* Samples(YcPixel* p) { return reinterpret_cast<int16_t*>(p); }
inline const int16_t* Samples(const YcPixel* p) { return reinterpret_cast<const int16_t*>(p); }

// keep ? a : b, lane by lane (keep all ones or all zeros per byte).
inline __m256i Select(__m256i keep, __m256i a, __m256i b) { return _mm256_blendv_epi8(b, a, keep); }

// --- BlendSample for samples in -4096..4096 --------------------------------------------

// floor(m / d) and an all-ones mask where m / d is not whole, for |m| < 2^23, 1 <= d < 2^24.
inline void FloorQuotient(__m256i m, __m256i d, __m256i* quotient, __m256i* fraction) {
  const __m256 x = _mm256_div_ps(_mm256_cvtepi32_ps(m), _mm256_cvtepi32_ps(d));
  const __m256 below = _mm256_floor_ps(x);
  *quotient = _mm256_cvttps_epi32(below);
  *fraction = _mm256_castps_si256(_mm256_cmp_ps(x, below, _CMP_NEQ_OQ));
}

// BlendSample of 16 samples, every current and history sample in -4096..4096, weights
// 1..200: n = c * d + (h - c) * w with d = level^2 + w, so the quotient is c + (h - c) * w / d.
inline __m256i BlendNear(__m256i c, __m256i h, __m256i w) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i one = _mm256_set1_epi16(1);
  const __m256i level = _mm256_srai_epi16(_mm256_sub_epi16(c, h), 4);  // |c - h| <= 8192: no 16-bit overflow
  const __m256i negW = _mm256_sub_epi16(zero, w);
  // Pairs of 16-bit products: level * level + w * 1 and h * w + c * (-w).
  const __m256i dLo = _mm256_madd_epi16(_mm256_unpacklo_epi16(level, w), _mm256_unpacklo_epi16(level, one));
  const __m256i dHi = _mm256_madd_epi16(_mm256_unpackhi_epi16(level, w), _mm256_unpackhi_epi16(level, one));
  const __m256i mLo = _mm256_madd_epi16(_mm256_unpacklo_epi16(h, c), _mm256_unpacklo_epi16(w, negW));
  const __m256i mHi = _mm256_madd_epi16(_mm256_unpackhi_epi16(h, c), _mm256_unpackhi_epi16(w, negW));
  __m256i qLo, qHi, fLo, fHi;
  FloorQuotient(mLo, dLo, &qLo, &fLo);
  FloorQuotient(mHi, dHi, &qHi, &fHi);
  // floor(n / d), between c and h; then truncation toward zero.
  const __m256i below = _mm256_add_epi16(c, _mm256_packs_epi32(qLo, qHi));
  const __m256i fraction = _mm256_packs_epi32(fLo, fHi);
  return _mm256_sub_epi16(below, _mm256_and_si256(_mm256_cmpgt_epi16(zero, below), fraction));
}

// --- BlendSample for any samples: the 32-bit wrapping numerator, divided in double ------

// n / d truncated toward zero for any 32-bit n and 1 <= d <= 2^24 + 200, in any rounding
// mode (the argument is in dsp/blend_rows.h); the truncating conversion does not depend
// on the rounding mode.
inline __m256i TruncQuotient(__m256i n, __m256i d) {
  const __m256d lo =
      _mm256_div_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(n)), _mm256_cvtepi32_pd(_mm256_castsi256_si128(d)));
  const __m256d hi = _mm256_div_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(n, 1)),
                                   _mm256_cvtepi32_pd(_mm256_extracti128_si256(d, 1)));
  return _mm256_set_m128i(_mm256_cvttpd_epi32(hi), _mm256_cvttpd_epi32(lo));
}

// Eight samples widened to 32 bits; w holds each weight in its low 16 bits.
inline __m256i BlendWideHalf(__m256i c, __m256i h, __m256i w) {
  const __m256i level = _mm256_srai_epi32(_mm256_sub_epi32(c, h), 4);  // -4096..4095
  const __m256i square = _mm256_mullo_epi32(level, level);
  const __m256i numerator = _mm256_add_epi32(_mm256_mullo_epi32(c, square), _mm256_mullo_epi32(h, w));
  return TruncQuotient(numerator, _mm256_add_epi32(square, w));
}

// BlendSample of 16 samples anywhere in int16, weights 1..200 (in 16-bit lanes).
inline __m256i BlendWide(__m256i c, __m256i h, __m256i w) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i lo = BlendWideHalf(_mm256_srai_epi32(_mm256_unpacklo_epi16(c, c), 16),
                                   _mm256_srai_epi32(_mm256_unpacklo_epi16(h, h), 16), _mm256_unpacklo_epi16(w, zero));
  const __m256i hi = BlendWideHalf(_mm256_srai_epi32(_mm256_unpackhi_epi16(c, c), 16),
                                   _mm256_srai_epi32(_mm256_unpackhi_epi16(h, h), 16), _mm256_unpackhi_epi16(w, zero));
  return _mm256_packs_epi32(lo, hi);  // every quotient fits 16 bits: the pack keeps it whole
}

// Whether every sample of the n vectors lies in -4096..4096.
template <int n>
inline bool Near(const __m256i (&c)[n], const __m256i (&h)[n]) {
  __m256i high = _mm256_max_epi16(c[0], h[0]);
  __m256i low = _mm256_min_epi16(c[0], h[0]);
  for (int i = 1; i < n; ++i) {
    high = _mm256_max_epi16(high, _mm256_max_epi16(c[i], h[i]));
    low = _mm256_min_epi16(low, _mm256_min_epi16(c[i], h[i]));
  }
  const __m256i outside = _mm256_or_si256(_mm256_cmpgt_epi16(high, _mm256_set1_epi16(4096)),
                                          _mm256_cmpgt_epi16(_mm256_set1_epi16(-4096), low));
  return _mm256_testz_si256(outside, outside) != 0;
}

// --- 16 pixels as planes ---------------------------------------------------------------

// Byte shuffles within each 128-bit lane. A lane of the three vectors a, b, c holds the 24
// samples of 8 pixels; sample s = 3 x + k (pixel x, plane k) is word s % 8 of vector s / 8.
struct Shuffles {
  int8_t split[3][3][32];  // [plane][vector]: the plane's words found in that vector
  int8_t merge[3][3][32];  // [vector][plane]: that vector's words found in the plane
};

constexpr Shuffles MakeShuffles() {
  Shuffles s{};
  for (int k = 0; k < 3; ++k) {
    for (int v = 0; v < 3; ++v) {
      for (int word = 0; word < 16; ++word) {
        const int i = word % 8;  // word of the lane
        // Word i of plane k is pixel i, sample 3 i + k.
        const int wanted = 3 * i + k;
        const bool splitHere = wanted / 8 == v;
        s.split[k][v][2 * word] = static_cast<int8_t>(splitHere ? 2 * (wanted % 8) : -128);
        s.split[k][v][2 * word + 1] = static_cast<int8_t>(splitHere ? 2 * (wanted % 8) + 1 : -128);
        // Word i of vector v is sample 8 v + i, word (8 v + i) / 3 of its plane.
        const int sample = 8 * v + i;
        const bool mergeHere = sample % 3 == k;
        s.merge[v][k][2 * word] = static_cast<int8_t>(mergeHere ? 2 * (sample / 3) : -128);
        s.merge[v][k][2 * word + 1] = static_cast<int8_t>(mergeHere ? 2 * (sample / 3) + 1 : -128);
      }
    }
  }
  return s;
}

inline constexpr Shuffles kShuffles = MakeShuffles();

inline __m256i Mask(const int8_t (&bytes)[32]) { return Load(bytes); }

// Loads 16 pixels as three vectors whose low lanes hold pixels 0..7 and high lanes 8..15.
inline void LoadLanes(const int16_t* p, __m256i v[3]) {
  const __m256i l0 = Load(p), l1 = Load(p + 16), l2 = Load(p + 32);
  v[0] = _mm256_blend_epi32(l0, l1, 0xF0);
  v[1] = _mm256_permute2x128_si256(l0, l2, 0x21);
  v[2] = _mm256_blend_epi32(l1, l2, 0xF0);
}

inline void StoreLanes(int16_t* p, const __m256i v[3]) {
  Store(p, _mm256_permute2x128_si256(v[0], v[1], 0x20));
  Store(p + 16, _mm256_blend_epi32(v[2], v[0], 0xF0));
  Store(p + 32, _mm256_permute2x128_si256(v[1], v[2], 0x31));
}

inline __m256i SplitPlane(const __m256i v[3], int k) {
  return _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(v[0], Mask(kShuffles.split[k][0])),
                                         _mm256_shuffle_epi8(v[1], Mask(kShuffles.split[k][1]))),
                         _mm256_shuffle_epi8(v[2], Mask(kShuffles.split[k][2])));
}

// Plane k's words at their places in vector v, 0 at the other planes' places.
inline __m256i PlaneInVector(__m256i plane, int v, int k) {
  return _mm256_shuffle_epi8(plane, Mask(kShuffles.merge[v][k]));
}

inline __m256i MergeVector(const __m256i planes[3], int v) {
  return _mm256_or_si256(_mm256_or_si256(PlaneInVector(planes[0], v, 0), PlaneInVector(planes[1], v, 1)),
                         PlaneInVector(planes[2], v, 2));
}

}  // namespace kalvento::x86::avx2
