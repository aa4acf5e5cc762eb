// SPDX-License-Identifier: LGPL-2.1-or-later
// Pixel samples in 512-bit vectors (AVX-512 F and BW), shared by the kernels of that set:
// chunks of 32 pixels (96 samples, three vectors) with masks for the last ones of a row,
// BlendSample on 32 samples at a time, and the word permutations between the samples
// as they lie (y, cb, cr, y, ...) and one plane per vector. Only for sources built with
// the set's flags (dsp/x86/NAME_avx512.cpp).
// GCC 12 warns of the deliberately undefined vectors inside its own AVX-512 intrinsics
// (its bug 105593); the warning concerns the header, not this code.
#pragma once

#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <cstdint>

#include "abi/host_records.h"

namespace kalvento::x86::avx512 {

constexpr int32_t kChunk = 32;  // pixels: 96 samples, 3 vectors

constexpr int kNearest = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;
constexpr int kDown = _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC;
constexpr int kUp = _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC;

inline int16_t* Samples(YcPixel* p) { return reinterpret_cast<int16_t*>(p); }
inline const int16_t* Samples(const YcPixel* p) { return reinterpret_cast<const int16_t*>(p); }

// The samples of the first `count` pixels (0..32) as load and store masks of the three vectors.
struct ChunkMasks {
  __mmask32 vector[3];
};

inline ChunkMasks MasksFor(int32_t count) {
  ChunkMasks m;
  const int32_t samples = 3 * count;
  for (int v = 0; v < 3; ++v) {
    const int32_t n = samples - 32 * v;
    m.vector[v] = n >= 32 ? 0xFFFFFFFFu : n <= 0 ? 0u : (1u << n) - 1u;
  }
  return m;
}

// Loads three vectors of a chunk; masked-out samples read as 0 and touch no memory.
inline void LoadChunk(const int16_t* p, const ChunkMasks* masks, __m512i v[3]) {
  for (int i = 0; i < 3; ++i) {
    v[i] = masks == nullptr ? _mm512_loadu_si512(p + 32 * i) : _mm512_maskz_loadu_epi16(masks->vector[i], p + 32 * i);
  }
}

inline void StoreChunk(int16_t* p, const ChunkMasks* masks, const __m512i v[3]) {
  for (int i = 0; i < 3; ++i) {
    if (masks == nullptr) {
      _mm512_storeu_si512(p + 32 * i, v[i]);
    } else {
      _mm512_mask_storeu_epi16(p + 32 * i, masks->vector[i], v[i]);
    }
  }
}

// --- BlendSample for samples in -4096..4096 --------------------------------------------

// BlendSample of 32 samples, every current and history sample in -4096..4096, weights
// 1..200: n = c * d + (h - c) * w with d = level^2 + w, so the quotient is c + (h - c) * w / d,
// that is c + floor(m / d) where that is not negative and c + ceil(m / d) where it is.
inline __m512i BlendNear(__m512i c, __m512i h, __m512i w) {
  const __m512i one = _mm512_set1_epi16(1);
  const __m512i level = _mm512_srai_epi16(_mm512_sub_epi16(c, h), 4);  // |c - h| <= 8192: no 16-bit overflow
  const __m512i negW = _mm512_sub_epi16(_mm512_setzero_si512(), w);
  // Pairs of 16-bit products: level * level + w * 1 and h * w + c * (-w).
  const __m512i dLo = _mm512_madd_epi16(_mm512_unpacklo_epi16(level, w), _mm512_unpacklo_epi16(level, one));
  const __m512i dHi = _mm512_madd_epi16(_mm512_unpackhi_epi16(level, w), _mm512_unpackhi_epi16(level, one));
  const __m512i mLo = _mm512_madd_epi16(_mm512_unpacklo_epi16(h, c), _mm512_unpacklo_epi16(w, negW));
  const __m512i mHi = _mm512_madd_epi16(_mm512_unpackhi_epi16(h, c), _mm512_unpackhi_epi16(w, negW));
  const __m512 xLo = _mm512_div_round_ps(_mm512_cvtepi32_ps(mLo), _mm512_cvtepi32_ps(dLo), kNearest);
  const __m512 xHi = _mm512_div_round_ps(_mm512_cvtepi32_ps(mHi), _mm512_cvtepi32_ps(dHi), kNearest);
  const __m512i below = _mm512_add_epi16(
      c, _mm512_packs_epi32(_mm512_cvt_roundps_epi32(xLo, kDown), _mm512_cvt_roundps_epi32(xHi, kDown)));
  const __m512i above = _mm512_add_epi16(
      c, _mm512_packs_epi32(_mm512_cvt_roundps_epi32(xLo, kUp), _mm512_cvt_roundps_epi32(xHi, kUp)));
  return _mm512_mask_blend_epi16(_mm512_cmplt_epi16_mask(below, _mm512_setzero_si512()), below, above);
}

// --- BlendSample for any samples: the 32-bit wrapping numerator, divided in double ------

// n / d truncated toward zero for any 32-bit n and 1 <= d <= 2^24 + 200.
inline __m512i TruncQuotient(__m512i n, __m512i d) {
  const __m512d lo = _mm512_div_round_pd(_mm512_cvtepi32_pd(_mm512_castsi512_si256(n)),
                                         _mm512_cvtepi32_pd(_mm512_castsi512_si256(d)), kNearest);
  const __m512d hi = _mm512_div_round_pd(_mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(n, 1)),
                                         _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(d, 1)), kNearest);
  return _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvttpd_epi32(lo)), _mm512_cvttpd_epi32(hi), 1);
}

// 16 samples widened to 32 bits; w holds each weight in its low 16 bits.
inline __m512i BlendWideHalf(__m512i c, __m512i h, __m512i w) {
  const __m512i level = _mm512_srai_epi32(_mm512_sub_epi32(c, h), 4);  // -4096..4095
  const __m512i square = _mm512_mullo_epi32(level, level);
  const __m512i numerator = _mm512_add_epi32(_mm512_mullo_epi32(c, square), _mm512_mullo_epi32(h, w));
  return TruncQuotient(numerator, _mm512_add_epi32(square, w));
}

inline __m512i BlendWide(__m512i c, __m512i h, __m512i w) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i lo = BlendWideHalf(_mm512_srai_epi32(_mm512_unpacklo_epi16(c, c), 16),
                                   _mm512_srai_epi32(_mm512_unpacklo_epi16(h, h), 16), _mm512_unpacklo_epi16(w, zero));
  const __m512i hi = BlendWideHalf(_mm512_srai_epi32(_mm512_unpackhi_epi16(c, c), 16),
                                   _mm512_srai_epi32(_mm512_unpackhi_epi16(h, h), 16), _mm512_unpackhi_epi16(w, zero));
  return _mm512_packs_epi32(lo, hi);  // every quotient fits 16 bits: the pack keeps it whole
}

// Whether every sample of the three vectors lies in -4096..4096.
inline bool Near(const __m512i c[3], const __m512i h[3]) {
  const __m512i high =
      _mm512_max_epi16(_mm512_max_epi16(_mm512_max_epi16(c[0], h[0]), _mm512_max_epi16(c[1], h[1])),
                       _mm512_max_epi16(c[2], h[2]));
  const __m512i low =
      _mm512_min_epi16(_mm512_min_epi16(_mm512_min_epi16(c[0], h[0]), _mm512_min_epi16(c[1], h[1])),
                       _mm512_min_epi16(c[2], h[2]));
  return (_mm512_cmpgt_epi16_mask(high, _mm512_set1_epi16(4096)) |
          _mm512_cmplt_epi16_mask(low, _mm512_set1_epi16(-4096))) == 0;
}

// Word permutations over pairs of vectors. Sample s = 3 x + k (pixel x, plane k) of a chunk
// is word s % 32 of vector s / 32.
struct Permutations {
  uint16_t split[3][2][32];  // plane k from vectors 0 and 1, then the rest from vector 2
  uint16_t merge[3][2][32];  // vector v from planes 0 and 1, then the rest from plane 2
};

constexpr Permutations MakePermutations() {
  Permutations p{};
  for (int k = 0; k < 3; ++k) {
    for (int x = 0; x < 32; ++x) {
      const int s = 3 * x + k;
      // First step: words of vectors 0 and 1 (index 32 and up picks vector 1); second step:
      // keep that word (index x) or take vector 2's (index 32 and up).
      p.split[k][0][x] = static_cast<uint16_t>(s < 64 ? s : 0);
      p.split[k][1][x] = static_cast<uint16_t>(s < 64 ? x : 32 + s - 64);
    }
  }
  for (int v = 0; v < 3; ++v) {
    for (int i = 0; i < 32; ++i) {
      const int s = 32 * v + i, k = s % 3, x = s / 3;
      p.merge[v][0][i] = static_cast<uint16_t>(k == 0 ? x : k == 1 ? 32 + x : 0);
      p.merge[v][1][i] = static_cast<uint16_t>(k == 2 ? 32 + x : i);
    }
  }
  return p;
}

inline constexpr Permutations kPermutations = MakePermutations();

inline __m512i Index(const uint16_t (&words)[32]) { return _mm512_loadu_si512(words); }

inline __m512i SplitPlane(const __m512i v[3], int k) {
  const __m512i first = _mm512_permutex2var_epi16(v[0], Index(kPermutations.split[k][0]), v[1]);
  return _mm512_permutex2var_epi16(first, Index(kPermutations.split[k][1]), v[2]);
}

inline __m512i MergeVector(const __m512i planes[3], int v) {
  const __m512i first = _mm512_permutex2var_epi16(planes[0], Index(kPermutations.merge[v][0]), planes[1]);
  return _mm512_permutex2var_epi16(first, Index(kPermutations.merge[v][1]), planes[2]);
}

}  // namespace kalvento::x86::avx512
