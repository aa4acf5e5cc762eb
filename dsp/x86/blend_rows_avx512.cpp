// SPDX-License-Identifier: LGPL-2.1-or-later
// AVX-512 (F and BW) kernels of the three blend rows: 32 pixels at a time, the last ones of
// a run through masked loads and stores (dsp/x86/samples_avx512.h). The division scheme is
// described in dsp/blend_rows.h; here every float division and conversion carries its own
// rounding, so the host's rounding mode and exception masks play no part.
#include "dsp/x86/samples_avx512.h"
#include "dsp/x86/blend_rows_x86.h"

namespace kalvento::x86 {
namespace {

using namespace avx512;

// --- Fixed weights: samples in place, the weights repeating every three vectors ---------

struct FixedWeights {
  __m512i weight[3];  // per sample: luma, chroma, chroma, ...; a chroma weight 0 computes with 1
  __mmask32 keep[3];  // samples left unchanged (chroma with weight 0)
};

FixedWeights MakeFixedWeights(int32_t lumaWeight, int32_t chromaWeight) {
  const int16_t wy = static_cast<int16_t>(lumaWeight);
  const int16_t wc = static_cast<int16_t>(chromaWeight == 0 ? 1 : chromaWeight);
  FixedWeights f;
  for (int v = 0; v < 3; ++v) {
    alignas(64) int16_t weight[32];
    uint32_t chroma = 0;
    for (int i = 0; i < 32; ++i) {
      const bool luma = (v * 32 + i) % 3 == 0;
      weight[i] = luma ? wy : wc;
      if (!luma) chroma |= 1u << i;
    }
    f.weight[v] = _mm512_load_si512(weight);
    f.keep[v] = chromaWeight == 0 ? chroma : 0;
  }
  return f;
}

inline void FixedChunk(int16_t* p, const int16_t* q, const FixedWeights& f, const ChunkMasks* masks) {
  __m512i c[3], h[3], out[3];
  LoadChunk(p, masks, c);
  LoadChunk(q, masks, h);
  const bool near = Near(c, h);
  for (int v = 0; v < 3; ++v) {
    const __m512i blended = near ? BlendNear(c[v], h[v], f.weight[v]) : BlendWide(c[v], h[v], f.weight[v]);
    out[v] = _mm512_mask_mov_epi16(blended, f.keep[v], c[v]);
  }
  StoreChunk(p, masks, out);
}

void FixedRun(YcPixel* p, const YcPixel* q, int32_t count, const FixedWeights& f) {
  int32_t x = 0;
  for (; x + kChunk <= count; x += kChunk) FixedChunk(Samples(p + x), Samples(q + x), f, nullptr);
  if (x < count) {
    const ChunkMasks masks = MasksFor(count - x);
    FixedChunk(Samples(p + x), Samples(q + x), f, &masks);
  }
}

// --- Difference-adaptive weights: 32 pixels split into planes -------------------------

struct AdaptiveConstants {
  __m512 threshold;  // threshold / 128, exact: sum / (threshold / 128) rounds as sum * 128 / threshold
  __m512 luma128;    // lumaStrength * 128
  __m512 chroma128;  // chromaStrength * 128
};

AdaptiveConstants MakeAdaptiveConstants(const BlendRule& rule) {
  return {_mm512_set1_ps(static_cast<float>(rule.threshold) / 128.0f),
          _mm512_set1_ps(static_cast<float>(rule.lumaStrength * 128)),
          _mm512_set1_ps(static_cast<float>(rule.chromaStrength * 128))};
}

// |a - b| of 16-bit samples as an unsigned 16-bit value (exact: at most 65535).
inline __m512i AbsDiff(__m512i a, __m512i b) {
  return _mm512_sub_epi16(_mm512_max_epi16(a, b), _mm512_min_epi16(a, b));
}

// AdaptiveWeights of 16 pixels from their weighted difference sums (0..32767, 32-bit
// lanes): D = sum * 128 / threshold, then 128 * strength / D for luma (before its + 1) and
// chroma, and 0 for both where D is 0.
inline void WeightsHalf(__m512i sum, const AdaptiveConstants& k, __m512i* luma, __m512i* chroma) {
  const __m512 d = _mm512_roundscale_ps(_mm512_div_round_ps(_mm512_cvtepi32_ps(sum), k.threshold, kNearest),
                                        _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  const __mmask16 some = _mm512_cmp_ps_mask(d, _mm512_setzero_ps(), _CMP_NEQ_OQ);
  *luma = _mm512_cvtt_roundps_epi32(_mm512_maskz_div_round_ps(some, k.luma128, d, kNearest), _MM_FROUND_NO_EXC);
  *chroma = _mm512_cvtt_roundps_epi32(_mm512_maskz_div_round_ps(some, k.chroma128, d, kNearest), _MM_FROUND_NO_EXC);
}

// Per-sample weights of 32 pixels, laid out like their samples: wy, wc, wc for each pixel.
inline void WeightsChunk(const int16_t* p, const int16_t* q, const AdaptiveConstants& k, const ChunkMasks* masks,
                         int16_t* weights) {
  __m512i cv[3], hv[3], d[3];
  LoadChunk(p, masks, cv);
  LoadChunk(q, masks, hv);
  for (int i = 0; i < 3; ++i) d[i] = AbsDiff(cv[i], hv[i]);
  // dY + 2 (dCb + dCr), saturating; every sum above 30002 gives D > 12800 at every
  // threshold up to 300, and so the weights 1 and 0, so the sum is capped at 32767.
  const __m512i dc = _mm512_adds_epu16(SplitPlane(d, 1), SplitPlane(d, 2));
  const __m512i sum =
      _mm512_min_epu16(_mm512_adds_epu16(SplitPlane(d, 0), _mm512_adds_epu16(dc, dc)), _mm512_set1_epi16(32767));
  const __m512i zero = _mm512_setzero_si512();
  __m512i yLo, yHi, cLo, cHi;
  WeightsHalf(_mm512_unpacklo_epi16(sum, zero), k, &yLo, &cLo);
  WeightsHalf(_mm512_unpackhi_epi16(sum, zero), k, &yHi, &cHi);
  const __m512i cap = _mm512_set1_epi16(200);
  const __m512i wy = _mm512_min_epi16(_mm512_add_epi16(_mm512_packs_epi32(yLo, yHi), _mm512_set1_epi16(1)), cap);
  const __m512i wc = _mm512_min_epi16(_mm512_packs_epi32(cLo, cHi), cap);
  const __m512i planes[3] = {wy, wc, wc};
  for (int v = 0; v < 3; ++v) _mm512_storeu_si512(weights + 32 * v, MergeVector(planes, v));
}

// Blends 32 pixels with the per-sample weights of WeightsChunk.
inline void WeightedChunk(int16_t* p, const int16_t* q, const int16_t* weights, const ChunkMasks* masks) {
  FixedWeights f;
  for (int v = 0; v < 3; ++v) {
    const __m512i w = _mm512_loadu_si512(weights + 32 * v);
    f.keep[v] = _mm512_cmpeq_epi16_mask(w, _mm512_setzero_si512());
    f.weight[v] = _mm512_mask_mov_epi16(w, f.keep[v], _mm512_set1_epi16(1));  // computed, then discarded
  }
  FixedChunk(p, q, f, masks);
}

// The weights of a stretch of chunks first, then their blends: within each pass the
// chunks are independent, so the processor overlaps the divisions that follow one another
// within a pixel.
void AdaptiveRun(YcPixel* p, const YcPixel* q, int32_t count, const AdaptiveConstants& k) {
  constexpr int32_t kStretch = 4;  // chunks
  alignas(64) int16_t weights[kStretch * 3 * kChunk];
  int32_t x = 0;
  while (x + kChunk <= count) {
    const int32_t chunks = (count - x) / kChunk < kStretch ? (count - x) / kChunk : kStretch;
    for (int32_t i = 0; i < chunks; ++i) {
      WeightsChunk(Samples(p + x + i * kChunk), Samples(q + x + i * kChunk), k, nullptr, weights + i * 3 * kChunk);
    }
    for (int32_t i = 0; i < chunks; ++i) {
      WeightedChunk(Samples(p + x + i * kChunk), Samples(q + x + i * kChunk), weights + i * 3 * kChunk, nullptr);
    }
    x += chunks * kChunk;
  }
  if (x < count) {
    const ChunkMasks masks = MasksFor(count - x);
    WeightsChunk(Samples(p + x), Samples(q + x), k, &masks, weights);
    WeightedChunk(Samples(p + x), Samples(q + x), weights, &masks);
  }
}

}  // namespace

void BlendFixedRowAvx512(YcPixel* pixels, const YcPixel* history, int32_t count, int32_t lumaWeight,
                         int32_t chromaWeight) noexcept {
  FixedRun(pixels, history, count, MakeFixedWeights(lumaWeight, chromaWeight));
}

void BlendAdaptiveRowAvx512(YcPixel* pixels, const YcPixel* history, int32_t count, const BlendRule& rule) noexcept {
  if (rule.threshold == 0) {
    FixedRun(pixels, history, count, MakeFixedWeights(rule.lumaStrength, rule.chromaStrength));
  } else {
    AdaptiveRun(pixels, history, count, MakeAdaptiveConstants(rule));
  }
}

void BlendMotionRowAvx512(YcPixel* pixels, const YcPixel* historyRow, ptrdiff_t pitch, const int32_t* vectorX,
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

}  // namespace kalvento::x86
