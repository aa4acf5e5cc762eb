// SPDX-License-Identifier: LGPL-2.1-or-later
// AVX-512 (F and BW) kernels of the 8-bit sample conversion: 32 pixels a step, three
// 64-byte vectors of 6-byte records, moved between records and planes by the word
// permutations the filter's own kernels use (dsp/x86/samples_avx512.h); the row's last
// few pixels through the scalar kernels.
#include "dsp/x86/samples_avx512.h"
#include "video/convert_kernels.h"

namespace kalvento::video {
namespace {

using x86::avx512::MergeVector;
using x86::avx512::SplitPlane;

// Pixel p takes chroma word p >> 1: each of 16 samples over two pixels.
constexpr auto kPairs = [] {
  // A lambda cannot return a plain array, so the 32 words sit in a struct. Word p is p >> 1 (0, 0,
  // 1, 1, 2, 2, ...), so permutexvar with it repeats each of 16 chroma samples over two
  // neighbouring pixels.
  struct Words {
    uint16_t word[32];
  } words{};
  for (int p = 0; p < 32; ++p) words.word[p] = static_cast<uint16_t>(p >> 1);
  return words;
}();

// Writes 32 pixels' 96 words as three 64-byte stores, each built by MergeVector from the y, cb and
// cr planes, vector v at word 32 * v.
inline void Store32(__m512i y, __m512i cb, __m512i cr, YcPixel* out) {
  const __m512i planes[3] = {y, cb, cr};
  auto* words = reinterpret_cast<int16_t*>(out);
  for (int v = 0; v < 3; ++v) _mm512_storeu_si512(words + 32 * v, MergeVector(planes, v));
}

// Reads the 96 words of 32 pixels, so 32 whole pixels must be readable from `in`.
inline void Load32(const YcPixel* in, __m512i v[3]) {
  const auto* words = reinterpret_cast<const int16_t*>(in);
  for (int k = 0; k < 3; ++k) v[k] = _mm512_loadu_si512(words + 32 * k);
}

// 32 luma bytes are widened to words and shifted by 4: 255 becomes 4080.
inline __m512i Luma32(const uint8_t* y) {
  return _mm512_slli_epi16(_mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(y))), 4);
}
// (C << 4) - 2048 equals (C - 128) << 4: 0 gives -2048, 128 gives 0, and 255 gives 2032.
inline __m512i Chroma(__m512i samples) {
  return _mm512_sub_epi16(_mm512_slli_epi16(samples, 4), _mm512_set1_epi16(2048));
}

template <int kShiftX>
void ToFilterRow(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, YcPixel* out, int32_t width) {
  int32_t x = 0;
  // Only whole 32-pixel steps run here; a 40-pixel row does one step and hands its last 8 pixels
  // to the scalar kernel.
  for (; x + 32 <= width; x += 32) {
    __m512i b, r;
    if constexpr (kShiftX == 0) {
      b = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(cb + x)));
      r = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(cr + x)));
    } else {
      const __m512i pairs = _mm512_loadu_si512(kPairs.word);
      // The 16 chroma bytes at x / 2 serve 32 pixels. The cast leaves the upper 256 bits
      // undefined, which does no harm because kPairs picks only words 0 to 15.
      b = _mm512_permutexvar_epi16(
          pairs,
          _mm512_cvtepu8_epi16(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + x / 2)))));
      r = _mm512_permutexvar_epi16(
          pairs,
          _mm512_cvtepu8_epi16(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + x / 2)))));
    }
    Store32(Luma32(y + x), Chroma(b), Chroma(r), out + x);
  }
  if (x < width) {
    // x is a multiple of 32, so x >> kShiftX is exactly the chroma sample of pixel x.
    ScalarConvertKernels().toFilter8[kShiftX](y + x, cb + (x >> kShiftX), cr + (x >> kShiftX), out + x, width - x);
  }
}

// Interleaved chroma (NV12, NV21): 16 pairs are 16 words, Cb the low byte of each for NV12.
template <bool kCrFirst>
void ToFilterSemiRow(const uint8_t* y, const uint8_t* chroma, YcPixel* out, int32_t width) {
  const __m512i pairs = _mm512_loadu_si512(kPairs.word);
  const __m256i lowBytes = _mm256_set1_epi16(0xff);
  int32_t x = 0;
  for (; x + 32 <= width; x += 32) {
    // Pixel x's pair starts at byte x (x / 2 pairs of 2 bytes); 32 pixels use 16 pairs, or 32
    // bytes.
    const __m256i samples = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(chroma + x));
    // Each little-endian word holds the pair's first byte in its low half: Cb for NV12, Cr for
    // NV21.
    const __m256i first = _mm256_and_si256(samples, lowBytes);
    const __m256i second = _mm256_srli_epi16(samples, 8);
    // As in ToFilterRow, kPairs never indexes the cast's undefined upper half.
    const __m512i b = _mm512_permutexvar_epi16(pairs, _mm512_castsi256_si512(kCrFirst ? second : first));
    const __m512i r = _mm512_permutexvar_epi16(pairs, _mm512_castsi256_si512(kCrFirst ? first : second));
    Store32(Luma32(y + x), Chroma(b), Chroma(r), out + x);
  }
  if (x < width) ScalarConvertKernels().toFilterSemi8[kCrFirst ? 1 : 0](y + x, chroma + x, out + x, width - x);
}

// Chroma is zero for mono; the vector loop never reads cb and cr, and only the scalar tail
// receives them.
void ToFilterMonoRow(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, YcPixel* out, int32_t width) {
  const __m512i zero = _mm512_setzero_si512();
  int32_t x = 0;
  for (; x + 32 <= width; x += 32) Store32(Luma32(y + x), zero, zero, out + x);
  if (x < width) ScalarConvertKernels().toFilterMono8(y + x, cb, cr, out + x, width - x);
}

// (v + 8) >> 4 with the sum saturated: a value that saturates is far above 255 anyway.
inline __m512i Back(__m512i v) { return _mm512_srai_epi16(_mm512_adds_epi16(v, _mm512_set1_epi16(8)), 4); }

// 32 words to bytes, each clamped to 0..255.
inline __m256i Bytes(__m512i words) { return _mm512_cvtusepi16_epi8(_mm512_max_epi16(words, _mm512_setzero_si512())); }

// Each luma word becomes (v + 8) >> 4, rounded half up, then clamped to a byte. For example, 4088
// gives 256, stored as 255, and -20 gives -1, stored as 0.
void LumaFromFilterRow(const YcPixel* in, uint8_t* y, int32_t width) {
  int32_t x = 0;
  __m512i v[3];
  for (; x + 32 <= width; x += 32) {
    Load32(in + x, v);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + x), Bytes(Back(SplitPlane(v, 0))));
  }
  if (x < width) ScalarConvertKernels().lumaFromFilter8(in + x, y + x, width - x);
}

// Blocks two pixels wide, one or two rows high (4:2:2, 4:2:0), 16 a step: the pair sums
// of a row by madd with ones; ((sum + bias) >> shift) + 128 clamped to 0..255.
template <int kShiftY>
void ChromaPairsRow(const YcPixel* row0, const YcPixel* row1, uint8_t* cb, uint8_t* cr, int32_t blocks) {
  constexpr int kShift = 1 + kShiftY;
  // One shift does both roundings. The bias is half the block size plus 8 times it, so (sum +
  // bias) >> (kShift + 4) equals (mean + 8) >> 4 with the mean rounded half up. For example, four
  // 4:2:0 pixels of 160 give (640 + 34) >> 6 = 10, which becomes 138 after the +128.
  const __m512i bias = _mm512_set1_epi32((1 << kShift) / 2 + (8 << kShift));
  const __m512i middle = _mm512_set1_epi32(128);
  // madd with ones adds each pair of neighbouring words into one int32, a block's row sum, so the
  // sums cannot overflow 16 bits.
  const __m512i ones = _mm512_set1_epi16(1);
  const __m512i zero = _mm512_setzero_si512();
  __m512i v[3];
  int32_t b = 0;
  for (; b + 16 <= blocks; b += 16) {
    Load32(row0 + 2 * b, v);
    __m512i sumCb = _mm512_madd_epi16(SplitPlane(v, 1), ones);
    __m512i sumCr = _mm512_madd_epi16(SplitPlane(v, 2), ones);
    if constexpr (kShiftY == 1) {
      Load32(row1 + 2 * b, v);
      sumCb = _mm512_add_epi32(sumCb, _mm512_madd_epi16(SplitPlane(v, 1), ones));
      sumCr = _mm512_add_epi32(sumCr, _mm512_madd_epi16(SplitPlane(v, 2), ones));
    }
    // srai rounds negative sums down, which the bias needs to round half up.
    const __m512i blue = _mm512_add_epi32(_mm512_srai_epi32(_mm512_add_epi32(sumCb, bias), kShift + 4), middle);
    const __m512i red = _mm512_add_epi32(_mm512_srai_epi32(_mm512_add_epi32(sumCr, bias), kShift + 4), middle);
    // cvtusepi32_epi8 reads its input as unsigned, so a negative value would saturate to 255.
    // Taking the max with zero first makes the clamp 0 to 255.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cb + b), _mm512_cvtusepi32_epi8(_mm512_max_epi32(blue, zero)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cr + b), _mm512_cvtusepi32_epi8(_mm512_max_epi32(red, zero)));
  }
  if (b < blocks) {
    // 4:2:2 blocks have one row, so the scalar tail gets nullptr for row1.
    ScalarConvertKernels().chromaFromFilter8[1][kShiftY](row0 + 2 * b, kShiftY == 1 ? row1 + 2 * b : nullptr, cb + b,
                                                         cr + b, blocks - b);
  }
}

// 2 x 2 blocks into interleaved pairs (NV12, NV21), 16 blocks a step.
template <bool kCrFirst>
void ChromaSemiRow(const YcPixel* row0, const YcPixel* row1, uint8_t* chroma, int32_t blocks) {
  // For 2 x 2 blocks the bias is 2 + 32 = 34 and the shift is 6, the 4:2:0 case of ChromaPairsRow.
  const __m512i bias = _mm512_set1_epi32((1 << 2) / 2 + (8 << 2));
  const __m512i middle = _mm512_set1_epi32(128);
  const __m512i ones = _mm512_set1_epi16(1);
  const __m512i zero = _mm512_setzero_si512();
  __m512i v[3];
  int32_t b = 0;
  for (; b + 16 <= blocks; b += 16) {
    Load32(row0 + 2 * b, v);
    __m512i sumCb = _mm512_madd_epi16(SplitPlane(v, 1), ones);
    __m512i sumCr = _mm512_madd_epi16(SplitPlane(v, 2), ones);
    Load32(row1 + 2 * b, v);
    sumCb = _mm512_add_epi32(sumCb, _mm512_madd_epi16(SplitPlane(v, 1), ones));
    sumCr = _mm512_add_epi32(sumCr, _mm512_madd_epi16(SplitPlane(v, 2), ones));
    const __m512i blue = _mm512_add_epi32(_mm512_srai_epi32(_mm512_add_epi32(sumCb, bias), 6), middle);
    const __m512i red = _mm512_add_epi32(_mm512_srai_epi32(_mm512_add_epi32(sumCr, bias), 6), middle);
    const __m128i cb = _mm512_cvtusepi32_epi8(_mm512_max_epi32(blue, zero));
    const __m128i cr = _mm512_cvtusepi32_epi8(_mm512_max_epi32(red, zero));
    const __m128i first = kCrFirst ? cr : cb;
    const __m128i second = kCrFirst ? cb : cr;
    // unpacklo and unpackhi interleave the two sample sets into 16 pairs: blocks 0 to 7 in the
    // first 16 bytes, 8 to 15 in the next.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(chroma + 2 * b), _mm_unpacklo_epi8(first, second));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(chroma + 2 * b + 16), _mm_unpackhi_epi8(first, second));
  }
  if (b < blocks) {
    ScalarConvertKernels().chromaFromFilterSemi8[kCrFirst ? 1 : 0](row0 + 2 * b, row1 + 2 * b, chroma + 2 * b,
                                                                   blocks - b);
  }
}

// One pixel per block (4:4:4), 32 a step: ((v + 8) >> 4) + 128 clamped to 0..255.
void ChromaSinglesRow(const YcPixel* row0, const YcPixel* row1, uint8_t* cb, uint8_t* cr, int32_t blocks) {
  // A block is one pixel: ((v + 8) >> 4) + 128 with saturation, then clamped by Bytes. For
  // example, -2048 gives -128 and so 0, and 2032 gives 127 and so 255.
  const __m512i middle = _mm512_set1_epi16(128);
  __m512i v[3];
  int32_t b = 0;
  for (; b + 32 <= blocks; b += 32) {
    Load32(row0 + b, v);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(cb + b), Bytes(_mm512_adds_epi16(Back(SplitPlane(v, 1)), middle)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(cr + b), Bytes(_mm512_adds_epi16(Back(SplitPlane(v, 2)), middle)));
  }
  // row1 goes unchanged to the scalar tail; the vector loop never reads it.
  if (b < blocks) ScalarConvertKernels().chromaFromFilter8[0][0](row0 + b, row1, cb + b, cr + b, blocks - b);
}

}  // namespace

// Sets only the 8-bit entries that this file has kernels for; all other entries of *kernels stay
// as they were.
void FillConvertKernelsAvx512(ConvertKernels* kernels) {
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
