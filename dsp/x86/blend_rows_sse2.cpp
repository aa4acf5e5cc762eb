// SPDX-License-Identifier: LGPL-2.1-or-later
// SSE2 kernels of the blend rows and the luma row: 8 pixels at a time in the fixed blend,
// 16 in the adaptive blend and the luma reduction. The division scheme is described in
// dsp/blend_rows.h; BlendSample's vector forms are in dsp/x86/samples_sse2.h.
#include <cstring>

#include "dsp/x86/blend_rows_x86.h"
#include "dsp/x86/samples_sse2.h"

namespace kalvento::x86 {
namespace {

using namespace sse2;

// --- Fixed weights: samples in place, the weights repeating every three vectors ---------

constexpr int32_t kFixedChunk = 8;  // pixels: 24 samples, 3 vectors

struct FixedWeights {
  __m128i weight[3];  // per sample: luma, chroma, chroma, ...; a chroma weight 0 computes with 1
  __m128i keep[3];    // samples left unchanged (chroma with weight 0)
};

FixedWeights MakeFixedWeights(int32_t lumaWeight, int32_t chromaWeight) {
  const int16_t wy = static_cast<int16_t>(lumaWeight);
  const int16_t wc = static_cast<int16_t>(chromaWeight == 0 ? 1 : chromaWeight);
  const int16_t kc = chromaWeight == 0 ? -1 : 0;
  FixedWeights f;
  for (int v = 0; v < 3; ++v) {
    alignas(16) int16_t weight[8], keep[8];
    for (int i = 0; i < 8; ++i) {
      const bool luma = (v * 8 + i) % 3 == 0;
      weight[i] = luma ? wy : wc;
      keep[i] = luma ? 0 : kc;
    }
    f.weight[v] = _mm_load_si128(reinterpret_cast<const __m128i*>(weight));
    f.keep[v] = _mm_load_si128(reinterpret_cast<const __m128i*>(keep));
  }
  return f;
}

inline void FixedChunk(int16_t* p, const int16_t* q, const FixedWeights& f) {
  const __m128i c[3] = {Load(p), Load(p + 8), Load(p + 16)};
  const __m128i h[3] = {Load(q), Load(q + 8), Load(q + 16)};
  const bool near = Near(c, h);
  for (int v = 0; v < 3; ++v) {
    const __m128i blended = near ? BlendNear(c[v], h[v], f.weight[v]) : BlendWide(c[v], h[v], f.weight[v]);
    Store(p + 8 * v, Select(f.keep[v], c[v], blended));
  }
}

// The last pixels of a run, fewer than a chunk, through a chunk-sized copy (zeros beyond):
// the padding after them is neither read nor written.
template <int32_t chunk, typename Body>
inline void Staged(YcPixel* p, const YcPixel* q, int32_t count, const Body& body) {
  YcPixel cur[chunk] = {}, ref[chunk] = {};
  std::memcpy(cur, p, static_cast<size_t>(count) * sizeof(YcPixel));
  std::memcpy(ref, q, static_cast<size_t>(count) * sizeof(YcPixel));
  body(Samples(cur), Samples(ref));
  std::memcpy(p, cur, static_cast<size_t>(count) * sizeof(YcPixel));
}

void FixedRun(YcPixel* p, const YcPixel* q, int32_t count, const FixedWeights& f) {
  int32_t x = 0;
  for (; x + kFixedChunk <= count; x += kFixedChunk) FixedChunk(Samples(p + x), Samples(q + x), f);
  if (x < count) {
    Staged<kFixedChunk>(p + x, q + x, count - x, [&](int16_t* cp, const int16_t* cq) { FixedChunk(cp, cq, f); });
  }
}

// --- Difference-adaptive weights: 16 pixels split into planes -------------------------

constexpr int32_t kPlanarChunk = 16;  // pixels: 48 samples, 6 vectors

// Sample i of the 48 moves to 2 i mod 47 in one round (47 stays); four rounds move sample
// 3 x + k to 16 k + x, so the vectors become y, y, cb, cb, cr, cr.
inline void SplitPlanes(__m128i v[6]) {
  for (int round = 0; round < 4; ++round) {
    const __m128i a0 = _mm_unpacklo_epi16(v[0], v[3]), a1 = _mm_unpackhi_epi16(v[0], v[3]);
    const __m128i a2 = _mm_unpacklo_epi16(v[1], v[4]), a3 = _mm_unpackhi_epi16(v[1], v[4]);
    const __m128i a4 = _mm_unpacklo_epi16(v[2], v[5]), a5 = _mm_unpackhi_epi16(v[2], v[5]);
    v[0] = a0, v[1] = a1, v[2] = a2, v[3] = a3, v[4] = a4, v[5] = a5;
  }
}

// The inverse: four rounds of taking the even samples of each pair of vectors, then the odd.
inline void MergePlanes(__m128i v[6]) {
  auto even = [](__m128i a, __m128i b) {
    return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16), _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
  };
  auto odd = [](__m128i a, __m128i b) { return _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16)); };
  for (int round = 0; round < 4; ++round) {
    const __m128i a0 = even(v[0], v[1]), a3 = odd(v[0], v[1]);
    const __m128i a1 = even(v[2], v[3]), a4 = odd(v[2], v[3]);
    const __m128i a2 = even(v[4], v[5]), a5 = odd(v[4], v[5]);
    v[0] = a0, v[1] = a1, v[2] = a2, v[3] = a3, v[4] = a4, v[5] = a5;
  }
}

struct AdaptiveConstants {
  __m128 threshold;  // threshold / 128, exact: sum / (threshold / 128) rounds as sum * 128 / threshold
  __m128 luma128;    // lumaStrength * 128
  __m128 chroma128;  // chromaStrength * 128
};

AdaptiveConstants MakeAdaptiveConstants(const BlendRule& rule) {
  return {_mm_set1_ps(static_cast<float>(rule.threshold) / 128.0f),
          _mm_set1_ps(static_cast<float>(rule.lumaStrength * 128)),
          _mm_set1_ps(static_cast<float>(rule.chromaStrength * 128))};
}

// |a - b| of 16-bit samples as an unsigned 16-bit value (exact: at most 65535).
inline __m128i AbsDiff(__m128i a, __m128i b) { return _mm_sub_epi16(_mm_max_epi16(a, b), _mm_min_epi16(a, b)); }

// AdaptiveWeights of four pixels from their weighted difference sums (0..32767, 32-bit
// lanes): D = sum * 128 / threshold, then 128 * strength / D for luma (before its + 1) and
// chroma; where D is 0 they divide by infinity instead, which gives the 0 wanted there.
inline void WeightsHalf(__m128i sum, const AdaptiveConstants& k, __m128i* luma, __m128i* chroma) {
  const __m128 d = _mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(sum), k.threshold)));
  const __m128 none = _mm_cmpeq_ps(d, _mm_setzero_ps());
  const __m128 divisor = _mm_or_ps(_mm_and_ps(none, _mm_set1_ps(__builtin_inff())), _mm_andnot_ps(none, d));
  *luma = _mm_cvttps_epi32(_mm_div_ps(k.luma128, divisor));
  *chroma = _mm_cvttps_epi32(_mm_div_ps(k.chroma128, divisor));
}

// Per-sample weights of 16 pixels, laid out like their samples: wy, wc, wc for each pixel.
inline void WeightsChunk(const int16_t* p, const int16_t* q, const AdaptiveConstants& k, int16_t* weights) {
  __m128i d[6];
  for (int i = 0; i < 6; ++i) d[i] = AbsDiff(Load(p + 8 * i), Load(q + 8 * i));
  SplitPlanes(d);  // dY of pixels 0..7 and 8..15, then dCb, then dCr
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi16(1);
  const __m128i cap = _mm_set1_epi16(200);
  __m128i planes[6];
  for (int half = 0; half < 2; ++half) {
    // dY + 2 (dCb + dCr), saturating; every sum above 30002 gives D > 12800 at every
    // threshold up to 300, and so the weights 1 and 0, so the sum is capped at 32767.
    const __m128i dc = _mm_adds_epu16(d[2 + half], d[4 + half]);
    __m128i sum = _mm_adds_epu16(d[half], _mm_adds_epu16(dc, dc));
    sum = _mm_sub_epi16(sum, _mm_subs_epu16(sum, _mm_set1_epi16(32767)));
    __m128i yLo, yHi, cLo, cHi;
    WeightsHalf(_mm_unpacklo_epi16(sum, zero), k, &yLo, &cLo);
    WeightsHalf(_mm_unpackhi_epi16(sum, zero), k, &yHi, &cHi);
    planes[half] = _mm_min_epi16(_mm_add_epi16(_mm_packs_epi32(yLo, yHi), one), cap);
    planes[2 + half] = planes[4 + half] = _mm_min_epi16(_mm_packs_epi32(cLo, cHi), cap);
  }
  MergePlanes(planes);
  for (int i = 0; i < 6; ++i) Store(weights + 8 * i, planes[i]);
}

// Blends eight pixels with the per-sample weights of WeightsChunk.
inline void WeightedChunk(int16_t* p, const int16_t* q, const int16_t* weights) {
  FixedWeights f;
  for (int v = 0; v < 3; ++v) {
    const __m128i w = Load(weights + 8 * v);
    f.keep[v] = _mm_cmpeq_epi16(w, _mm_setzero_si128());
    f.weight[v] = _mm_sub_epi16(w, f.keep[v]);  // 1 where 0: computed, then discarded
  }
  FixedChunk(p, q, f);
}

// The weights of a stretch of chunks first, then their blends: within each pass the
// chunks are independent, so the processor overlaps the divisions that follow one another
// within a pixel.
void AdaptiveRun(YcPixel* p, const YcPixel* q, int32_t count, const AdaptiveConstants& k) {
  constexpr int32_t kStretch = 4;  // chunks
  alignas(16) int16_t weights[kStretch * 3 * kPlanarChunk];
  int32_t x = 0;
  while (x + kPlanarChunk <= count) {
    const int32_t chunks = (count - x) / kPlanarChunk < kStretch ? (count - x) / kPlanarChunk : kStretch;
    for (int32_t i = 0; i < chunks; ++i) {
      WeightsChunk(Samples(p + x + i * kPlanarChunk), Samples(q + x + i * kPlanarChunk), k,
                   weights + i * 3 * kPlanarChunk);
    }
    for (int32_t i = 0; i < 2 * chunks; ++i) {
      WeightedChunk(Samples(p + x + i * kFixedChunk), Samples(q + x + i * kFixedChunk), weights + i * 3 * kFixedChunk);
    }
    x += chunks * kPlanarChunk;
  }
  if (x < count) {
    Staged<kPlanarChunk>(p + x, q + x, count - x, [&](int16_t* cp, const int16_t* cq) {
      WeightsChunk(cp, cq, k, weights);
      WeightedChunk(cp, cq, weights);
      WeightedChunk(cp + 3 * kFixedChunk, cq + 3 * kFixedChunk, weights + 3 * kFixedChunk);
    });
  }
}

}  // namespace

void BlendFixedRowSse2(YcPixel* pixels, const YcPixel* history, int32_t count, int32_t lumaWeight,
                       int32_t chromaWeight) noexcept {
  FixedRun(pixels, history, count, MakeFixedWeights(lumaWeight, chromaWeight));
}

void BlendAdaptiveRowSse2(YcPixel* pixels, const YcPixel* history, int32_t count, const BlendRule& rule) noexcept {
  if (rule.threshold == 0) {
    FixedRun(pixels, history, count, MakeFixedWeights(rule.lumaStrength, rule.chromaStrength));
  } else {
    AdaptiveRun(pixels, history, count, MakeAdaptiveConstants(rule));
  }
}

void BlendMotionRowSse2(YcPixel* pixels, const YcPixel* historyRow, ptrdiff_t pitch, const int32_t* vectorX,
                        const int32_t* vectorY, int32_t blocks, int32_t width, const BlendRule& rule) noexcept {
  const bool fixed = rule.threshold == 0;
  const FixedWeights f = MakeFixedWeights(rule.lumaStrength, rule.chromaStrength);
  const AdaptiveConstants k = MakeAdaptiveConstants(rule);
  auto run = [&](int32_t x, int32_t count, const YcPixel* reference) {
    if (fixed) {
      FixedRun(pixels + x, reference, count, f);
    } else {
      AdaptiveRun(pixels + x, reference, count, k);
    }
  };
  ForEachMotionRun(historyRow, pitch, vectorX, vectorY, blocks, width, run);
}

void ExtractLumaRowSse2(const YcPixel* src, uint8_t* dst, int32_t count) noexcept {
  int32_t x = 0;
  for (; x + kPlanarChunk <= count; x += kPlanarChunk) {
    __m128i v[6];
    for (int i = 0; i < 6; ++i) v[i] = Load(Samples(src + x) + 8 * i);
    SplitPlanes(v);
    // y >> 4 saturated to 0..255 is the rule: negative gives 0, 4096 and above 255.
    const __m128i bytes = _mm_packus_epi16(_mm_srai_epi16(v[0], 4), _mm_srai_epi16(v[1], 4));
    Store(dst + x, bytes);
  }
  ExtractLumaRowScalar(src + x, dst + x, count - x);
}

}  // namespace kalvento::x86
