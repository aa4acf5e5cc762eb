// SPDX-License-Identifier: LGPL-2.1-or-later
// Pixel samples in 128-bit vectors (SSE2), shared by the kernels of that set: unaligned
// loads and stores, the 32-bit products and quotients the set has no instruction for, and
// BlendSample on eight samples at a time. Only for sources built with the set's flags
// (dsp/x86/NAME_sse2.cpp): its own namespace keeps these inline functions apart from the
// other sets' forms, which the linker could otherwise merge with them.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "abi/host_records.h"

namespace kalvento::x86::sse2 {

inline __m128i Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void Store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
inline int16_t* Samples(YcPixel* p) { return reinterpret_cast<int16_t*>(p); }
inline const int16_t* Samples(const YcPixel* p) { return reinterpret_cast<const int16_t*>(p); }

// keep ? a : b, lane by lane (keep all ones or all zeros per lane).
inline __m128i Select(__m128i keep, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(keep, a), _mm_andnot_si128(keep, b));
}

// --- BlendSample for samples in -4096..4096 --------------------------------------------

// floor(m / d) and an all-ones mask where m / d is not whole, for |m| < 2^23, 1 <= d < 2^24.
inline void FloorQuotient(__m128i m, __m128i d, __m128i* quotient, __m128i* fraction) {
  const __m128 x = _mm_div_ps(_mm_cvtepi32_ps(m), _mm_cvtepi32_ps(d));
  const __m128i t = _mm_cvttps_epi32(x);
  const __m128 whole = _mm_cvtepi32_ps(t);
  *quotient = _mm_add_epi32(t, _mm_castps_si128(_mm_cmplt_ps(x, whole)));  // truncated up: one less
  *fraction = _mm_castps_si128(_mm_cmpneq_ps(x, whole));
}

// BlendSample of eight samples, every current and history sample in -4096..4096, weights
// 1..200: n = c * d + (h - c) * w with d = level^2 + w, so the quotient is c + (h - c) * w / d.
inline __m128i BlendNear(__m128i c, __m128i h, __m128i w) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi16(1);
  const __m128i level = _mm_srai_epi16(_mm_sub_epi16(c, h), 4);  // |c - h| <= 8192: no 16-bit overflow
  const __m128i negW = _mm_sub_epi16(zero, w);
  // Pairs of 16-bit products: level * level + w * 1 and h * w + c * (-w).
  const __m128i dLo = _mm_madd_epi16(_mm_unpacklo_epi16(level, w), _mm_unpacklo_epi16(level, one));
  const __m128i dHi = _mm_madd_epi16(_mm_unpackhi_epi16(level, w), _mm_unpackhi_epi16(level, one));
  const __m128i mLo = _mm_madd_epi16(_mm_unpacklo_epi16(h, c), _mm_unpacklo_epi16(w, negW));
  const __m128i mHi = _mm_madd_epi16(_mm_unpackhi_epi16(h, c), _mm_unpackhi_epi16(w, negW));
  __m128i qLo, qHi, fLo, fHi;
  FloorQuotient(mLo, dLo, &qLo, &fLo);
  FloorQuotient(mHi, dHi, &qHi, &fHi);
  // floor(n / d), between c and h; then truncation toward zero.
  const __m128i below = _mm_add_epi16(c, _mm_packs_epi32(qLo, qHi));
  const __m128i fraction = _mm_packs_epi32(fLo, fHi);
  return _mm_sub_epi16(below, _mm_and_si128(_mm_cmplt_epi16(below, zero), fraction));
}

// --- BlendSample for any samples: the 32-bit wrapping numerator, divided in double ------

// Four 32-bit products, low 32 bits (the same for signed and unsigned factors).
inline __m128i MulLo32(__m128i a, __m128i b) {
  const __m128i even = _mm_mul_epu32(a, b);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// n / d truncated toward zero for any 32-bit n and 1 <= d <= 2^24 + 200, in any rounding
// mode (the argument is in dsp/blend_rows.h); the truncating conversion does not depend
// on the rounding mode.
inline __m128i TruncQuotient(__m128i n, __m128i d) {
  const __m128i nHigh = _mm_shuffle_epi32(n, _MM_SHUFFLE(1, 0, 3, 2));
  const __m128i dHigh = _mm_shuffle_epi32(d, _MM_SHUFFLE(1, 0, 3, 2));
  const __m128d lo = _mm_div_pd(_mm_cvtepi32_pd(n), _mm_cvtepi32_pd(d));
  const __m128d hi = _mm_div_pd(_mm_cvtepi32_pd(nHigh), _mm_cvtepi32_pd(dHigh));
  return _mm_unpacklo_epi64(_mm_cvttpd_epi32(lo), _mm_cvttpd_epi32(hi));
}

// Four samples widened to 32 bits; w holds each weight in its low 16 bits.
inline __m128i BlendWideHalf(__m128i c, __m128i h, __m128i w) {
  const __m128i low = _mm_set1_epi32(0xFFFF);
  const __m128i level = _mm_and_si128(_mm_srai_epi32(_mm_sub_epi32(c, h), 4), low);  // -4096..4095 as 16 bits
  const __m128i square = _mm_madd_epi16(level, level);
  const __m128i numerator = _mm_add_epi32(MulLo32(c, square), _mm_madd_epi16(_mm_and_si128(h, low), w));
  return TruncQuotient(numerator, _mm_add_epi32(square, w));
}

// BlendSample of eight samples anywhere in int16, weights 1..200 (in 16-bit lanes).
inline __m128i BlendWide(__m128i c, __m128i h, __m128i w) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = BlendWideHalf(_mm_srai_epi32(_mm_unpacklo_epi16(c, c), 16),
                                   _mm_srai_epi32(_mm_unpacklo_epi16(h, h), 16), _mm_unpacklo_epi16(w, zero));
  const __m128i hi = BlendWideHalf(_mm_srai_epi32(_mm_unpackhi_epi16(c, c), 16),
                                   _mm_srai_epi32(_mm_unpackhi_epi16(h, h), 16), _mm_unpackhi_epi16(w, zero));
  return _mm_packs_epi32(lo, hi);  // every quotient fits 16 bits: the pack keeps it whole
}

// Whether every sample of the n vectors lies in -4096..4096.
template <int n>
inline bool Near(const __m128i (&c)[n], const __m128i (&h)[n]) {
  __m128i high = _mm_max_epi16(c[0], h[0]);
  __m128i low = _mm_min_epi16(c[0], h[0]);
  for (int i = 1; i < n; ++i) {
    high = _mm_max_epi16(high, _mm_max_epi16(c[i], h[i]));
    low = _mm_min_epi16(low, _mm_min_epi16(c[i], h[i]));
  }
  const __m128i outside =
      _mm_or_si128(_mm_cmpgt_epi16(high, _mm_set1_epi16(4096)), _mm_cmplt_epi16(low, _mm_set1_epi16(-4096)));
  return _mm_movemask_epi8(outside) == 0;
}

}  // namespace kalvento::x86::sse2
