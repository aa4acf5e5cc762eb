// SPDX-License-Identifier: LGPL-2.1-or-later
// AVX2 kernels of the blend rows and the luma row: 16 pixels at a time (32 in the luma
// reduction). The division scheme is described in dsp/blend_rows.h; BlendSample's vector
// forms and the split into planes are in dsp/x86/samples_avx2.h.
#include <cstring>

#include "dsp/x86/blend_rows_x86.h"
#include "dsp/x86/samples_avx2.h"

namespace kalvento::x86 {
namespace {

using namespace avx2;

// The last pixels of a run, fewer than a chunk, through a chunk-sized copy (zeros beyond):
// the padding after them is neither read nor written.
template <typename Body>
inline void Staged(YcPixel* p, const YcPixel* q, int32_t count, const Body& body) {
  YcPixel cur[kChunk] = {}, ref[kChunk] = {};
  std::memcpy(cur, p, static_cast<size_t>(count) * sizeof(YcPixel));
  std::memcpy(ref, q, static_cast<size_t>(count) * sizeof(YcPixel));
  body(Samples(cur), Samples(ref));
  std::memcpy(p, cur, static_cast<size_t>(count) * sizeof(YcPixel));
}

// --- Fixed weights: samples in place, the weights repeating every three vectors ---------

struct FixedWeights {
  __m256i weight[3];  // per sample: luma, chroma, chroma, ...; a chroma weight 0 computes with 1
  __m256i keep[3];    // samples left unchanged (chroma with weight 0)
};

FixedWeights MakeFixedWeights(int32_t lumaWeight, int32_t chromaWeight) {
  const int16_t wy = static_cast<int16_t>(lumaWeight);
  const int16_t wc = static_cast<int16_t>(chromaWeight == 0 ? 1 : chromaWeight);
  const int16_t kc = chromaWeight == 0 ? -1 : 0;
  FixedWeights f;
  for (int v = 0; v < 3; ++v) {
    alignas(32) int16_t weight[16], keep[16];
    for (int i = 0; i < 16; ++i) {
      const bool luma = (v * 16 + i) % 3 == 0;
      weight[i] = luma ? wy : wc;
      keep[i] = luma ? 0 : kc;
    }
    f.weight[v] = _mm256_load_si256(reinterpret_cast<const __m256i*>(weight));
    f.keep[v] = _mm256_load_si256(reinterpret_cast<const __m256i*>(keep));
  }
  return f;
}

inline void FixedChunk(int16_t* p, const int16_t* q, const FixedWeights& f) {
  const __m256i c[3] = {Load(p), Load(p + 16), Load(p + 32)};
  const __m256i h[3] = {Load(q), Load(q + 16), Load(q + 32)};
  const bool near = Near(c, h);
  for (int v = 0; v < 3; ++v) {
    const __m256i blended = near ? BlendNear(c[v], h[v], f.weight[v]) : BlendWide(c[v], h[v], f.weight[v]);
    Store(p + 16 * v, Select(f.keep[v], c[v], blended));
  }
}

void FixedRun(YcPixel* p, const YcPixel* q, int32_t count, const FixedWeights& f) {
  int32_t x = 0;
  for (; x + kChunk <= count; x += kChunk) FixedChunk(Samples(p + x), Samples(q + x), f);
  if (x < count) {
    Staged(p + x, q + x, count - x, [&](int16_t* cp, const int16_t* cq) { FixedChunk(cp, cq, f); });
  }
}

// --- Difference-adaptive weights: 16 pixels split into planes -------------------------

struct AdaptiveConstants {
  __m256 threshold;  // threshold / 128, exact: sum / (threshold / 128) rounds as sum * 128 / threshold
  __m256 luma128;    // lumaStrength * 128
  __m256 chroma128;  // chromaStrength * 128
};

AdaptiveConstants MakeAdaptiveConstants(const BlendRule& rule) {
  return {_mm256_set1_ps(static_cast<float>(rule.threshold) / 128.0f),
          _mm256_set1_ps(static_cast<float>(rule.lumaStrength * 128)),
          _mm256_set1_ps(static_cast<float>(rule.chromaStrength * 128))};
}

// |a - b| of 16-bit samples as an unsigned 16-bit value (exact: at most 65535).
inline __m256i AbsDiff(__m256i a, __m256i b) {
  return _mm256_sub_epi16(_mm256_max_epi16(a, b), _mm256_min_epi16(a, b));
}

// AdaptiveWeights of eight pixels from their weighted difference sums (0..32767, 32-bit
// lanes): D = sum * 128 / threshold, then 128 * strength / D for luma (before its + 1) and
// chroma; where D is 0 they divide by infinity instead, which gives the 0 wanted there.
inline void WeightsHalf(__m256i sum, const AdaptiveConstants& k, __m256i* luma, __m256i* chroma) {
  const __m256 d = _mm256_floor_ps(_mm256_div_ps(_mm256_cvtepi32_ps(sum), k.threshold));
  const __m256 none = _mm256_cmp_ps(d, _mm256_setzero_ps(), _CMP_EQ_OQ);
  const __m256 divisor = _mm256_blendv_ps(d, _mm256_set1_ps(__builtin_inff()), none);
  *luma = _mm256_cvttps_epi32(_mm256_div_ps(k.luma128, divisor));
  *chroma = _mm256_cvttps_epi32(_mm256_div_ps(k.chroma128, divisor));
}

// Per-sample weights of 16 pixels, laid out like their samples: wy, wc, wc for each pixel.
inline void WeightsChunk(const int16_t* p, const int16_t* q, const AdaptiveConstants& k, int16_t* weights) {
  __m256i cv[3], hv[3], d[3];
  LoadLanes(p, cv);
  LoadLanes(q, hv);
  for (int i = 0; i < 3; ++i) d[i] = AbsDiff(cv[i], hv[i]);
  // dY + 2 (dCb + dCr), saturating; every sum above 30002 gives D > 12800 at every
  // threshold up to 300, and so the weights 1 and 0, so the sum is capped at 32767.
  const __m256i dc = _mm256_adds_epu16(SplitPlane(d, 1), SplitPlane(d, 2));
  const __m256i sum =
      _mm256_min_epu16(_mm256_adds_epu16(SplitPlane(d, 0), _mm256_adds_epu16(dc, dc)), _mm256_set1_epi16(32767));
  const __m256i zero = _mm256_setzero_si256();
  __m256i yLo, yHi, cLo, cHi;
  WeightsHalf(_mm256_unpacklo_epi16(sum, zero), k, &yLo, &cLo);
  WeightsHalf(_mm256_unpackhi_epi16(sum, zero), k, &yHi, &cHi);
  const __m256i cap = _mm256_set1_epi16(200);
  const __m256i wy = _mm256_min_epi16(_mm256_add_epi16(_mm256_packs_epi32(yLo, yHi), _mm256_set1_epi16(1)), cap);
  const __m256i wc = _mm256_min_epi16(_mm256_packs_epi32(cLo, cHi), cap);
  const __m256i planes[3] = {wy, wc, wc};
  const __m256i merged[3] = {MergeVector(planes, 0), MergeVector(planes, 1), MergeVector(planes, 2)};
  StoreLanes(weights, merged);
}

inline void WeightedChunk(int16_t* p, const int16_t* q, const int16_t* weights) {
  FixedWeights f;
  for (int v = 0; v < 3; ++v) {
    const __m256i w = Load(weights + 16 * v);
    f.keep[v] = _mm256_cmpeq_epi16(w, _mm256_setzero_si256());
    f.weight[v] = _mm256_sub_epi16(w, f.keep[v]);  // 1 where 0: computed, then discarded
  }
  FixedChunk(p, q, f);
}

// The weights of a stretch of chunks first, then their blends: within each pass the
// chunks are independent, so the processor overlaps the divisions that follow one another
// within a pixel.
void AdaptiveRun(YcPixel* p, const YcPixel* q, int32_t count, const AdaptiveConstants& k) {
  constexpr int32_t kStretch = 4;  // chunks
  alignas(32) int16_t weights[kStretch * 3 * kChunk];
  int32_t x = 0;
  while (x + kChunk <= count) {
    const int32_t chunks = (count - x) / kChunk < kStretch ? (count - x) / kChunk : kStretch;
    for (int32_t i = 0; i < chunks; ++i) {
      WeightsChunk(Samples(p + x + i * kChunk), Samples(q + x + i * kChunk), k, weights + i * 3 * kChunk);
    }
    for (int32_t i = 0; i < chunks; ++i) {
      WeightedChunk(Samples(p + x + i * kChunk), Samples(q + x + i * kChunk), weights + i * 3 * kChunk);
    }
    x += chunks * kChunk;
  }
  if (x < count) {
    Staged(p + x, q + x, count - x, [&](int16_t* cp, const int16_t* cq) {
      WeightsChunk(cp, cq, k, weights);
      WeightedChunk(cp, cq, weights);
    });
  }
}

}  // namespace

void BlendFixedRowAvx2(YcPixel* pixels, const YcPixel* history, int32_t count, int32_t lumaWeight,
                       int32_t chromaWeight) noexcept {
  FixedRun(pixels, history, count, MakeFixedWeights(lumaWeight, chromaWeight));
}

void BlendAdaptiveRowAvx2(YcPixel* pixels, const YcPixel* history, int32_t count, const BlendRule& rule) noexcept {
  if (rule.threshold == 0) {
    FixedRun(pixels, history, count, MakeFixedWeights(rule.lumaStrength, rule.chromaStrength));
  } else {
    AdaptiveRun(pixels, history, count, MakeAdaptiveConstants(rule));
  }
}

void BlendMotionRowAvx2(YcPixel* pixels, const YcPixel* historyRow, ptrdiff_t pitch, const int32_t* vectorX,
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

void ExtractLumaRowAvx2(const YcPixel* src, uint8_t* dst, int32_t count) noexcept {
  int32_t x = 0;
  for (; x + 2 * kChunk <= count; x += 2 * kChunk) {
    __m256i first[3], second[3];
    LoadLanes(Samples(src + x), first);
    LoadLanes(Samples(src + x + kChunk), second);
    // y >> 4 saturated to 0..255 is the rule: negative gives 0, 4096 and above 255.
    const __m256i bytes = _mm256_packus_epi16(_mm256_srai_epi16(SplitPlane(first, 0), 4),
                                              _mm256_srai_epi16(SplitPlane(second, 0), 4));
    Store(dst + x, _mm256_permute4x64_epi64(bytes, 0xD8));
  }
  ExtractLumaRowScalar(src + x, dst + x, count - x);
}

}  // namespace kalvento::x86
