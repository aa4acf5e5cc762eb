// SPDX-License-Identifier: LGPL-2.1-or-later
// AVX2 kernels of the 8-bit sample conversion: 16 or 32 pixels a step, the row's last few
// through the scalar kernels. 16 pixels are three 32-byte vectors of 6-byte
// records; byte shuffles within each 16-byte lane move words between them and planes.
#include <immintrin.h>

#include <array>

#include "video/convert_kernels.h"

namespace kalvento::video {
namespace {

using Mask = std::array<int8_t, 32>;

// In 8 pixels' 24 words (y cb cr y cb cr ...), word w is component w % 3 of pixel w / 3
// and lies in 16-byte chunk w / 8. kToRecords[k][c] moves component c's words (a planar
// vector, pixel p in word p) to their places in chunk k; kToPlanes[k][c] takes them back.
constexpr std::array<std::array<Mask, 3>, 3> Masks(bool toRecords) {
  std::array<std::array<Mask, 3>, 3> masks{};
  for (int k = 0; k < 3; ++k) {
    for (int c = 0; c < 3; ++c) {
      Mask& mask = masks[k][c];
      for (int i = 0; i < 32; ++i) mask[i] = -128;  // zero
      for (int p = 0; p < 8; ++p) {
        const int w = 3 * p + c;
        if (w / 8 != k) continue;
        const int from = toRecords ? p : w % 8;
        const int to = toRecords ? w % 8 : p;
        for (int lane = 0; lane < 2; ++lane) {
          mask[16 * lane + 2 * to] = static_cast<int8_t>(2 * from);
          mask[16 * lane + 2 * to + 1] = static_cast<int8_t>(2 * from + 1);
        }
      }
    }
  }
  return masks;
}
constexpr auto kToRecords = Masks(true);
constexpr auto kToPlanes = Masks(false);

inline __m256i Load(const Mask& mask) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mask.data())); }

// Stores 16 pixels from planar words (pixels 0..7 in the low lanes, 8..15 in the high).
inline void Interleave16(__m256i y, __m256i cb, __m256i cr, YcPixel* out) {
  __m256i chunk[3];
  for (int k = 0; k < 3; ++k) {
    chunk[k] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(y, Load(kToRecords[k][0])),
                                               _mm256_shuffle_epi8(cb, Load(kToRecords[k][1]))),
                               _mm256_shuffle_epi8(cr, Load(kToRecords[k][2])));
  }
  // chunk[k] holds chunk k of pixels 0..7 (low lane) and of pixels 8..15 (high lane).
  auto* bytes = reinterpret_cast<__m256i*>(out);
  _mm256_storeu_si256(bytes, _mm256_permute2x128_si256(chunk[0], chunk[1], 0x20));
  _mm256_storeu_si256(bytes + 1, _mm256_permute2x128_si256(chunk[2], chunk[0], 0x30));
  _mm256_storeu_si256(bytes + 2, _mm256_permute2x128_si256(chunk[1], chunk[2], 0x31));
}

// The three chunk pairs of 16 pixels: chunk k of pixels 0..7 low, of pixels 8..15 high.
inline void Chunks(const YcPixel* in, __m256i chunk[3]) {
  const auto* bytes = reinterpret_cast<const __m256i*>(in);
  const __m256i v0 = _mm256_loadu_si256(bytes);
  const __m256i v1 = _mm256_loadu_si256(bytes + 1);
  const __m256i v2 = _mm256_loadu_si256(bytes + 2);
  chunk[0] = _mm256_permute2x128_si256(v0, v1, 0x30);
  chunk[1] = _mm256_permute2x128_si256(v0, v2, 0x21);
  chunk[2] = _mm256_permute2x128_si256(v1, v2, 0x30);
}

// Component c of 16 pixels as planar words.
inline __m256i Plane(const __m256i chunk[3], int c) {
  return _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(chunk[0], Load(kToPlanes[0][c])),
                                         _mm256_shuffle_epi8(chunk[1], Load(kToPlanes[1][c]))),
                         _mm256_shuffle_epi8(chunk[2], Load(kToPlanes[2][c])));
}

inline __m256i Luma16(const uint8_t* y) {
  return _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y))), 4);
}
inline __m256i Chroma(__m256i samples) {
  return _mm256_sub_epi16(_mm256_slli_epi16(samples, 4), _mm256_set1_epi16(2048));
}

template <int kShiftX>
void ToFilterRow(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, YcPixel* out, int32_t width) {
  int32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    __m256i b, r;
    if constexpr (kShiftX == 0) {
      b = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + x)));
      r = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + x)));
    } else {
      const __m128i b8 = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + x / 2)));
      const __m128i r8 = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + x / 2)));
      b = _mm256_setr_m128i(_mm_unpacklo_epi16(b8, b8), _mm_unpackhi_epi16(b8, b8));
      r = _mm256_setr_m128i(_mm_unpacklo_epi16(r8, r8), _mm_unpackhi_epi16(r8, r8));
    }
    Interleave16(Luma16(y + x), Chroma(b), Chroma(r), out + x);
  }
  if (x < width) {
    ScalarConvertKernels().toFilter8[kShiftX](y + x, cb + (x >> kShiftX), cr + (x >> kShiftX), out + x, width - x);
  }
}

// Interleaved chroma (NV12, NV21): 8 pairs are 8 words, Cb the low byte of each for NV12.
template <bool kCrFirst>
void ToFilterSemiRow(const uint8_t* y, const uint8_t* chroma, YcPixel* out, int32_t width) {
  const __m128i lowBytes = _mm_set1_epi16(0xff);
  int32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m128i pairs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chroma + x));
    const __m128i first = _mm_and_si128(pairs, lowBytes);
    const __m128i second = _mm_srli_epi16(pairs, 8);
    const __m128i b8 = kCrFirst ? second : first;
    const __m128i r8 = kCrFirst ? first : second;
    const __m256i b = _mm256_setr_m128i(_mm_unpacklo_epi16(b8, b8), _mm_unpackhi_epi16(b8, b8));
    const __m256i r = _mm256_setr_m128i(_mm_unpacklo_epi16(r8, r8), _mm_unpackhi_epi16(r8, r8));
    Interleave16(Luma16(y + x), Chroma(b), Chroma(r), out + x);
  }
  if (x < width) ScalarConvertKernels().toFilterSemi8[kCrFirst ? 1 : 0](y + x, chroma + x, out + x, width - x);
}

void ToFilterMonoRow(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, YcPixel* out, int32_t width) {
  const __m256i zero = _mm256_setzero_si256();
  int32_t x = 0;
  for (; x + 16 <= width; x += 16) Interleave16(Luma16(y + x), zero, zero, out + x);
  if (x < width) ScalarConvertKernels().toFilterMono8(y + x, cb, cr, out + x, width - x);
}

// clamp((v + 8) >> 4, 0, 255) before the pack; see the SSE2 kernel for the saturation.
inline __m256i LumaBack(__m256i v) { return _mm256_srai_epi16(_mm256_adds_epi16(v, _mm256_set1_epi16(8)), 4); }

void LumaFromFilterRow(const YcPixel* in, uint8_t* y, int32_t width) {
  int32_t x = 0;
  __m256i chunk[3];
  for (; x + 32 <= width; x += 32) {
    Chunks(in + x, chunk);
    const __m256i y0 = LumaBack(Plane(chunk, 0));
    Chunks(in + x + 16, chunk);
    const __m256i y1 = LumaBack(Plane(chunk, 0));
    // packus works within lanes: put the four 8-byte runs back in order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(y0, y1), 0xd8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + x), packed);
  }
  if (x < width) ScalarConvertKernels().lumaFromFilter8(in + x, y + x, width - x);
}

// 8 block sums of cb and 8 of cr (int32, in order) to samples: ((sum + bias) >> shift) + 128;
// cb in bytes 0..7 of the low lane, cr in bytes 0..7 of the high lane.
inline __m256i Back(__m256i sumsCb, __m256i sumsCr, __m256i bias, int shift) {
  const __m128i count = _mm_cvtsi32_si128(shift);
  const __m256i cb = _mm256_sra_epi32(_mm256_add_epi32(sumsCb, bias), count);
  const __m256i cr = _mm256_sra_epi32(_mm256_add_epi32(sumsCr, bias), count);
  // packs: cb0-3 cr0-3 | cb4-7 cr4-7; the permutation: cb0-7 | cr0-7.
  const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(cb, cr), 0xd8);
  const __m256i centred = _mm256_adds_epi16(words, _mm256_set1_epi16(128));
  return _mm256_packus_epi16(centred, centred);
}

inline void StoreBlocks8(__m256i samples, uint8_t* cb, uint8_t* cr) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(cb), _mm256_castsi256_si128(samples));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(cr), _mm256_extracti128_si256(samples, 1));
}

// Blocks two pixels wide, one or two rows high (4:2:2, 4:2:0), 8 blocks a step.
template <int kShiftY>
void ChromaPairsRow(const YcPixel* row0, const YcPixel* row1, uint8_t* cb, uint8_t* cr, int32_t blocks) {
  constexpr int kShift = 1 + kShiftY;
  const __m256i bias = _mm256_set1_epi32((1 << kShift) / 2 + (8 << kShift));
  const __m256i ones = _mm256_set1_epi16(1);
  __m256i chunk[3];
  int32_t b = 0;
  for (; b + 8 <= blocks; b += 8) {
    Chunks(row0 + 2 * b, chunk);
    __m256i sumCb = _mm256_madd_epi16(Plane(chunk, 1), ones);
    __m256i sumCr = _mm256_madd_epi16(Plane(chunk, 2), ones);
    if constexpr (kShiftY == 1) {
      Chunks(row1 + 2 * b, chunk);
      sumCb = _mm256_add_epi32(sumCb, _mm256_madd_epi16(Plane(chunk, 1), ones));
      sumCr = _mm256_add_epi32(sumCr, _mm256_madd_epi16(Plane(chunk, 2), ones));
    }
    StoreBlocks8(Back(sumCb, sumCr, bias, kShift + 4), cb + b, cr + b);
  }
  if (b < blocks) {
    ScalarConvertKernels().chromaFromFilter8[1][kShiftY](row0 + 2 * b, kShiftY == 1 ? row1 + 2 * b : nullptr, cb + b,
                                                         cr + b, blocks - b);
  }
}

// 2 x 2 blocks into interleaved pairs (NV12, NV21), 8 blocks a step.
template <bool kCrFirst>
void ChromaSemiRow(const YcPixel* row0, const YcPixel* row1, uint8_t* chroma, int32_t blocks) {
  const __m256i bias = _mm256_set1_epi32((1 << 2) / 2 + (8 << 2));
  const __m256i ones = _mm256_set1_epi16(1);
  __m256i chunk[3];
  int32_t b = 0;
  for (; b + 8 <= blocks; b += 8) {
    Chunks(row0 + 2 * b, chunk);
    __m256i sumCb = _mm256_madd_epi16(Plane(chunk, 1), ones);
    __m256i sumCr = _mm256_madd_epi16(Plane(chunk, 2), ones);
    Chunks(row1 + 2 * b, chunk);
    sumCb = _mm256_add_epi32(sumCb, _mm256_madd_epi16(Plane(chunk, 1), ones));
    sumCr = _mm256_add_epi32(sumCr, _mm256_madd_epi16(Plane(chunk, 2), ones));
    const __m256i samples = Back(sumCb, sumCr, bias, 6);
    const __m128i cb = _mm256_castsi256_si128(samples);
    const __m128i cr = _mm256_extracti128_si256(samples, 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(chroma + 2 * b),
                     kCrFirst ? _mm_unpacklo_epi8(cr, cb) : _mm_unpacklo_epi8(cb, cr));
  }
  if (b < blocks) {
    ScalarConvertKernels().chromaFromFilterSemi8[kCrFirst ? 1 : 0](row0 + 2 * b, row1 + 2 * b, chroma + 2 * b,
                                                                   blocks - b);
  }
}

// One pixel per block (4:4:4), 16 a step.
void ChromaSinglesRow(const YcPixel* row0, const YcPixel* row1, uint8_t* cb, uint8_t* cr, int32_t blocks) {
  const __m256i middle = _mm256_set1_epi16(128);
  __m256i chunk[3];
  int32_t b = 0;
  for (; b + 16 <= blocks; b += 16) {
    Chunks(row0 + b, chunk);
    const __m256i blue = _mm256_adds_epi16(LumaBack(Plane(chunk, 1)), middle);
    const __m256i red = _mm256_adds_epi16(LumaBack(Plane(chunk, 2)), middle);
    // packus: cb0-7 cr0-7 | cb8-15 cr8-15; the permutation: cb0-15 | cr0-15.
    const __m256i samples = _mm256_permute4x64_epi64(_mm256_packus_epi16(blue, red), 0xd8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cb + b), _mm256_castsi256_si128(samples));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cr + b), _mm256_extracti128_si256(samples, 1));
  }
  if (b < blocks) ScalarConvertKernels().chromaFromFilter8[0][0](row0 + b, row1, cb + b, cr + b, blocks - b);
}

}  // namespace

void FillConvertKernelsAvx2(ConvertKernels* kernels) {
  kernels->toFilter8[0] = &ToFilterRow<0>;
  kernels->toFilter8[1] = &ToFilterRow<1>;
  kernels->toFilterMono8 = &ToFilterMonoRow;
  kernels->lumaFromFilter8 = &LumaFromFilterRow;
  kernels->chromaFromFilter8[0][0] = &ChromaSinglesRow;
  kernels->chromaFromFilter8[1][0] = &ChromaPairsRow<0>;
  kernels->chromaFromFilter8[1][1] = &ChromaPairsRow<1>;
  kernels->toFilterSemi8[0] = &ToFilterSemiRow<false>;
  kernels->toFilterSemi8[1] = &ToFilterSemiRow<true>;
  kernels->chromaFromFilterSemi8[0] = &ChromaSemiRow<false>;
  kernels->chromaFromFilterSemi8[1] = &ChromaSemiRow<true>;
}

}  // namespace kalvento::video
