// AVX-512 (F and BW) kernels of the three blend rows: 32 pixels at a time, the last ones of
// a run through masked loads and stores. The division scheme is described in
// dsp/blend_rows.h; here every float division and conversion carries its own rounding, so
// the host's rounding mode and exception masks play no part.
// GCC 12 warns of the deliberately undefined vectors inside its own AVX-512 intrinsics
// (its bug 105593); the warning concerns the header, not this code.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include "dsp/x86/blend_rows_x86.h"

namespace kalvento::x86 {
namespace {

constexpr int32_t kBlock = 16;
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

constexpr Permutations kPermutations = MakePermutations();

inline __m512i Index(const uint16_t (&words)[32]) { return _mm512_loadu_si512(words); }

inline __m512i SplitPlane(const __m512i v[3], int k) {
  const __m512i first = _mm512_permutex2var_epi16(v[0], Index(kPermutations.split[k][0]), v[1]);
  return _mm512_permutex2var_epi16(first, Index(kPermutations.split[k][1]), v[2]);
}

inline __m512i MergeVector(const __m512i planes[3], int v) {
  const __m512i first = _mm512_permutex2var_epi16(planes[0], Index(kPermutations.merge[v][0]), planes[1]);
  return _mm512_permutex2var_epi16(first, Index(kPermutations.merge[v][1]), planes[2]);
}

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
  // Neighbouring blocks with the same vector are one run in the frame and in the history.
  int32_t b = 0;
  while (b < blocks) {
    int32_t end = b + 1;
    while (end < blocks && vectorX[end] == vectorX[b] && vectorY[end] == vectorY[b]) ++end;
    const int32_t x = b * kBlock;
    run(x, (end - b) * kBlock, historyRow + vectorY[b] * pitch + x + vectorX[b]);
    b = end;
  }
  const int32_t x = blocks * kBlock;
  if (x < width) run(x, width - x, historyRow + x);
}

}  // namespace kalvento::x86
