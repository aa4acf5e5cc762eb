// SPDX-License-Identifier: LGPL-2.1-or-later
// SSE2 kernels of the 8-bit sample conversion: 8 or 16 pixels a step, the row's last few
// through the scalar kernels. Pixels are 6-byte (y, cb, cr) records: 8 of them are three
// 16-byte vectors, which these kernels assemble from planar vectors and take apart again.
#include <emmintrin.h>

#include "video/convert_kernels.h"

namespace kalvento::video {
namespace {

// Converts rows of 8-bit planar or semi-planar Y, Cb, Cr samples into the filter's 6-byte pixels
// of three 16-bit words, and back again, using SSE2 registers. Filter luma is Y << 4 and filter
// chroma is (C - 128) << 4; the way back rounds, re-centres chroma on 128 and saturates to 0..255.
// Every row function runs a vector loop over whole steps of 8 or 16 pixels (or 8 chroma blocks)
// and hands the remaining count to the matching entry of ScalarConvertKernels(). Interleave8 and
// Deinterleave8 move data between planar vectors and the packed records, and
// FillConvertKernelsSse2 installs the row functions into a ConvertKernels table. WordMask returns
// a vector whose words first..last are all ones and whose other words are zero.
__m128i WordMask(int first, int last) {
  alignas(16) int16_t words[8];
  for (int i = 0; i < 8; ++i) words[i] = static_cast<int16_t>(i >= first && i <= last ? -1 : 0);
  return _mm_load_si128(reinterpret_cast<const __m128i*>(words));
}

// Two pixels as quads (y cb cr -, y cb cr -) packed into their six words 0..5 (6, 7 zero).
inline __m128i Compact(__m128i quads, __m128i low3, __m128i mid3) {
  // low3 keeps words 0..2, the first pixel. Shifting right by one word moves the second pixel's
  // words 4..6 into 3..5, where mid3 keeps them. This drops each quad's fourth word and leaves
  // words 6 and 7 zero, which the ORs in Interleave8 depend on.
  return _mm_or_si128(_mm_and_si128(quads, low3), _mm_and_si128(_mm_srli_si128(quads, 2), mid3));
}

// Stores 8 pixels from planar words: y, cb and cr of pixels 0..7.
inline void Interleave8(__m128i y, __m128i cb, __m128i cr, YcPixel* out, __m128i low3, __m128i mid3) {
  // y and cb are paired up, and cr is paired with itself. A 32-bit unpack then gives each pixel a
  // quad y cb cr cr, whose last word is a filler that Compact drops.
  const __m128i ycbLow = _mm_unpacklo_epi16(y, cb);  // y0 cb0 y1 cb1 y2 cb2 y3 cb3
  const __m128i crLow = _mm_unpacklo_epi16(cr, cr);  // cr0 cr0 cr1 cr1 ...
  const __m128i ycbHigh = _mm_unpackhi_epi16(y, cb);
  const __m128i crHigh = _mm_unpackhi_epi16(cr, cr);
  // Each p now holds 12 bytes for two pixels, with zeros above them.
  const __m128i p01 = Compact(_mm_unpacklo_epi32(ycbLow, crLow), low3, mid3);
  const __m128i p23 = Compact(_mm_unpackhi_epi32(ycbLow, crLow), low3, mid3);
  const __m128i p45 = Compact(_mm_unpacklo_epi32(ycbHigh, crHigh), low3, mid3);
  const __m128i p67 = Compact(_mm_unpackhi_epi32(ycbHigh, crHigh), low3, mid3);
  auto* bytes = reinterpret_cast<__m128i*>(out);
  // The 48 output bytes go out in three stores: p01's 12 bytes plus the first 4 of p23; p23's last
  // 8 plus p45's first 8; p45's last 4 plus all 12 of p67. The byte shifts line the pieces up, and
  // the zero words 6 and 7 keep the ORs from overwriting one another.
  _mm_storeu_si128(bytes, _mm_or_si128(p01, _mm_slli_si128(p23, 12)));
  _mm_storeu_si128(bytes + 1, _mm_or_si128(_mm_srli_si128(p23, 4), _mm_slli_si128(p45, 8)));
  _mm_storeu_si128(bytes + 2, _mm_or_si128(_mm_srli_si128(p45, 8), _mm_slli_si128(p67, 4)));
}

// Two pixels' six words (0..5) spread into quads: (y cb cr -) (y cb cr -).
inline __m128i Spread(__m128i six) {
  // Shifting left by one word gives 0 a0 a1 a2 a3 a4 a5 a6. Taking the low half of the original
  // (a0..a3) and the high half of the shifted vector (a3 a4 a5 a6) puts the second pixel at words
  // 4..6. Words 3 and 7 are fillers that Deinterleave8 discards.
  return _mm_castpd_si128(_mm_move_sd(_mm_castsi128_pd(_mm_slli_si128(six, 2)), _mm_castsi128_pd(six)));
}

// Loads 8 pixels as planar words.
inline void Deinterleave8(const YcPixel* in, __m128i* y, __m128i* cb, __m128i* cr) {
  const auto* bytes = reinterpret_cast<const __m128i*>(in);
  const __m128i v0 = _mm_loadu_si128(bytes);
  const __m128i v1 = _mm_loadu_si128(bytes + 1);
  const __m128i v2 = _mm_loadu_si128(bytes + 2);
  // Pixels 2k and 2k+1 start at byte 12k of the 48. Pixels 2 and 3 straddle v0 and v1 (4 + 8
  // bytes), pixels 4 and 5 straddle v1 and v2 (8 + 4), and pixels 6 and 7 are v2's last 12 bytes;
  // each pair is shifted down to byte 0 before Spread.
  const __m128i q01 = Spread(v0);
  const __m128i q23 = Spread(_mm_or_si128(_mm_srli_si128(v0, 12), _mm_slli_si128(v1, 4)));
  const __m128i q45 = Spread(_mm_or_si128(_mm_srli_si128(v1, 8), _mm_slli_si128(v2, 8)));
  const __m128i q67 = Spread(_mm_srli_si128(v2, 4));
  // Two rounds of 16-bit unpacks and one of 64-bit unpacks transpose the four quad vectors into
  // one vector per component. The filler words end up in the upper halves of u1 and u3, which the
  // last unpack leaves out.
  const __m128i t0 = _mm_unpacklo_epi16(q01, q23);  // y0 y2 cb0 cb2 cr0 cr2 - -
  const __m128i t1 = _mm_unpackhi_epi16(q01, q23);  // y1 y3 cb1 cb3 cr1 cr3 - -
  const __m128i t2 = _mm_unpacklo_epi16(q45, q67);
  const __m128i t3 = _mm_unpackhi_epi16(q45, q67);
  const __m128i u0 = _mm_unpacklo_epi16(t0, t1);  // y0 y1 y2 y3 cb0 cb1 cb2 cb3
  const __m128i u1 = _mm_unpackhi_epi16(t0, t1);  // cr0 cr1 cr2 cr3 - - - -
  const __m128i u2 = _mm_unpacklo_epi16(t2, t3);
  const __m128i u3 = _mm_unpackhi_epi16(t2, t3);
  *y = _mm_unpacklo_epi64(u0, u2);
  *cb = _mm_unpackhi_epi64(u0, u2);
  *cr = _mm_unpacklo_epi64(u1, u3);
}

// 8 samples to the filter's luma (<< 4) and chroma ((C - 128) << 4).
inline __m128i Luma8(const uint8_t* y) {
  // Loads exactly 8 bytes and zero-extends them before the shift, so the result stays within
  // 0..4080 (Y 255 gives 4080).
  return _mm_slli_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y)), _mm_setzero_si128()),
                        4);
}
// Expects zero-extended samples: C 128 becomes 0, C 0 becomes -2048 and C 255 becomes 2032, all
// within int16.
inline __m128i Chroma(__m128i samples) { return _mm_sub_epi16(_mm_slli_epi16(samples, 4), _mm_set1_epi16(2048)); }

// kShiftX is log2 of the horizontal chroma subsampling, 0 or 1 as installed below. cb and cr
// advance one sample per 2^kShiftX pixels.
template <int kShiftX>
void ToFilterRow(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, YcPixel* out, int32_t width) {
  const __m128i low3 = WordMask(0, 2);
  const __m128i mid3 = WordMask(3, 5);
  const __m128i zero = _mm_setzero_si128();
  int32_t x = 0;
  if constexpr (kShiftX == 0) {
    for (; x + 8 <= width; x += 8) {
      const __m128i b = Chroma(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + x)), zero));
      const __m128i r = Chroma(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + x)), zero));
      Interleave8(Luma8(y + x), b, r, out + x, low3, mid3);
    }
  } else {
    // Each step covers 16 pixels. The 8 chroma samples at x / 2 are each doubled by unpacking a
    // vector with itself: b0 b0 b1 b1 ... for pixels x..x+7, and b4 b4 ... b7 b7 for x+8..x+15.
    for (; x + 16 <= width; x += 16) {
      const __m128i b = Chroma(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + x / 2)), zero));
      const __m128i r = Chroma(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + x / 2)), zero));
      Interleave8(Luma8(y + x), _mm_unpacklo_epi16(b, b), _mm_unpacklo_epi16(r, r), out + x, low3, mid3);
      Interleave8(Luma8(y + x + 8), _mm_unpackhi_epi16(b, b), _mm_unpackhi_epi16(r, r), out + x + 8, low3, mid3);
    }
  }
  // x is a multiple of the step, so x >> kShiftX is the exact chroma index of pixel x. For
  // example, width 21 with kShiftX 1 leaves x = 16, so 5 pixels remain, starting at chroma sample
  // 8.
  if (x < width) {
    ScalarConvertKernels().toFilter8[kShiftX](y + x, cb + (x >> kShiftX), cr + (x >> kShiftX), out + x, width - x);
  }
}

// Interleaved chroma (NV12, NV21): 8 pairs are 8 words, Cb the low byte of each for NV12.
template <bool kCrFirst>
void ToFilterSemiRow(const uint8_t* y, const uint8_t* chroma, YcPixel* out, int32_t width) {
  const __m128i low3 = WordMask(0, 2);
  const __m128i mid3 = WordMask(3, 5);
  const __m128i lowBytes = _mm_set1_epi16(0xff);
  int32_t x = 0;
  // 16 pixels share 8 chroma pairs, which are the 16 bytes at chroma + x, because each 2-byte pair
  // serves 2 pixels. Read as little-endian words, the first byte of each pair is the low byte.
  for (; x + 16 <= width; x += 16) {
    const __m128i pairs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chroma + x));
    const __m128i first = Chroma(_mm_and_si128(pairs, lowBytes));
    const __m128i second = Chroma(_mm_srli_epi16(pairs, 8));
    // kCrFirst only swaps which byte is Cb; the duplication that follows matches ToFilterRow<1>.
    const __m128i b = kCrFirst ? second : first;
    const __m128i r = kCrFirst ? first : second;
    Interleave8(Luma8(y + x), _mm_unpacklo_epi16(b, b), _mm_unpacklo_epi16(r, r), out + x, low3, mid3);
    Interleave8(Luma8(y + x + 8), _mm_unpackhi_epi16(b, b), _mm_unpackhi_epi16(r, r), out + x + 8, low3, mid3);
  }
  if (x < width) ScalarConvertKernels().toFilterSemi8[kCrFirst ? 1 : 0](y + x, chroma + x, out + x, width - x);
}

void ToFilterMonoRow(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, YcPixel* out, int32_t width) {
  const __m128i low3 = WordMask(0, 2);
  const __m128i mid3 = WordMask(3, 5);
  const __m128i zero = _mm_setzero_si128();
  int32_t x = 0;
  // Zero chroma words are what a sample of 128 becomes, so mono rows come out with neutral chroma.
  for (; x + 8 <= width; x += 8) Interleave8(Luma8(y + x), zero, zero, out + x, low3, mid3);
  if (x < width) ScalarConvertKernels().toFilterMono8(y + x, cb, cr, out + x, width - x);
}

// clamp((v + 8) >> 4, 0, 255) per word; the saturating add changes nothing, as every
// value from 32760 up gives 255 either way.
inline __m128i LumaBack(__m128i v) { return _mm_srai_epi16(_mm_adds_epi16(v, _mm_set1_epi16(8)), 4); }

// Two Deinterleave8 calls cover 16 pixels, so one unsigned pack yields 16 bytes. The pack clamps
// the rounded words, e.g. 4088 -> 255 and -40 -> (-32 >> 4 = -2) -> 0. The cb and cr outputs are
// discarded.
void LumaFromFilterRow(const YcPixel* in, uint8_t* y, int32_t width) {
  int32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    __m128i y0, y1, cb, cr;
    Deinterleave8(in + x, &y0, &cb, &cr);
    Deinterleave8(in + x + 8, &y1, &cb, &cr);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + x), _mm_packus_epi16(LumaBack(y0), LumaBack(y1)));
  }
  if (x < width) ScalarConvertKernels().lumaFromFilter8(in + x, y + x, width - x);
}

// Words of 8 block sums (two vectors of 4 int32) to samples: ((sum + bias) >> shift) + 128.
inline __m128i Back(__m128i sums0, __m128i sums1, __m128i bias, int shift) {
  // Arithmetic shifts keep negative sums negative. packs_epi32 and adds_epi16 both saturate, so
  // the caller's unsigned pack sees the true sign of out-of-range results and clamps them to 0 or
  // 255.
  const __m128i low = _mm_sra_epi32(_mm_add_epi32(sums0, bias), _mm_cvtsi32_si128(shift));
  const __m128i high = _mm_sra_epi32(_mm_add_epi32(sums1, bias), _mm_cvtsi32_si128(shift));
  return _mm_adds_epi16(_mm_packs_epi32(low, high), _mm_set1_epi16(128));
}

// Blocks two pixels wide, one or two rows high (4:2:2, 4:2:0), 8 blocks a step.
template <int kShiftY>
void ChromaPairsRow(const YcPixel* row0, const YcPixel* row1, uint8_t* cb, uint8_t* cr, int32_t blocks) {
  // kShift is log2 of the pixels in a block (2 or 4). In the bias, 8 << kShift is half the divisor
  // 16 << kShift, plus (1 << kShift) / 2. For example, with kShiftY 0 the bias is 17 and the shift
  // is 5; two chroma words of 160 sum to 320, (320 + 17) >> 5 = 10, and adding 128 gives the
  // sample 138.
  constexpr int kShift = 1 + kShiftY;
  const __m128i bias = _mm_set1_epi32((1 << kShift) / 2 + (8 << kShift));
  const __m128i ones = _mm_set1_epi16(1);
  int32_t b = 0;
  // 8 blocks are 16 pixels of each row. madd with ones adds neighbouring words into int32, so the
  // cb words of pixels 0..7 become the sums of blocks 0..3, and those of pixels 8..15 the sums of
  // blocks 4..7.
  for (; b + 8 <= blocks; b += 8) {
    __m128i y, b0, r0, b1, r1;
    Deinterleave8(row0 + 2 * b, &y, &b0, &r0);
    Deinterleave8(row0 + 2 * b + 8, &y, &b1, &r1);
    __m128i sumB0 = _mm_madd_epi16(b0, ones), sumB1 = _mm_madd_epi16(b1, ones);
    __m128i sumR0 = _mm_madd_epi16(r0, ones), sumR1 = _mm_madd_epi16(r1, ones);
    // Two-row blocks add the same columns of row1; when blocks are one row high, row1 is never
    // read and the scalar tail gets nullptr for it.
    if constexpr (kShiftY == 1) {
      Deinterleave8(row1 + 2 * b, &y, &b0, &r0);
      Deinterleave8(row1 + 2 * b + 8, &y, &b1, &r1);
      sumB0 = _mm_add_epi32(sumB0, _mm_madd_epi16(b0, ones));
      sumB1 = _mm_add_epi32(sumB1, _mm_madd_epi16(b1, ones));
      sumR0 = _mm_add_epi32(sumR0, _mm_madd_epi16(r0, ones));
      sumR1 = _mm_add_epi32(sumR1, _mm_madd_epi16(r1, ones));
    }
    // One unsigned pack puts the 8 Cb samples in bytes 0..7 and the 8 Cr samples in bytes 8..15;
    // each half is stored as 8 bytes.
    const __m128i samples =
        _mm_packus_epi16(Back(sumB0, sumB1, bias, kShift + 4), Back(sumR0, sumR1, bias, kShift + 4));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cb + b), samples);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cr + b), _mm_srli_si128(samples, 8));
  }
  // Blocks are two pixels wide, so the pixel pointers advance by 2 * b while the sample outputs
  // advance by b.
  if (b < blocks) {
    ScalarConvertKernels().chromaFromFilter8[1][kShiftY](row0 + 2 * b, kShiftY == 1 ? row1 + 2 * b : nullptr, cb + b,
                                                         cr + b, blocks - b);
  }
}

// 2 x 2 blocks into interleaved pairs (NV12, NV21), 8 blocks a step.
template <bool kCrFirst>
void ChromaSemiRow(const YcPixel* row0, const YcPixel* row1, uint8_t* chroma, int32_t blocks) {
  // Same rounding as ChromaPairsRow<1> with kShift 2: a bias of 2 + 32 = 34 and a shift of 6 over
  // four pixels.
  const __m128i bias = _mm_set1_epi32((1 << 2) / 2 + (8 << 2));
  const __m128i ones = _mm_set1_epi16(1);
  int32_t b = 0;
  for (; b + 8 <= blocks; b += 8) {
    __m128i y, b0, r0, b1, r1;
    Deinterleave8(row0 + 2 * b, &y, &b0, &r0);
    Deinterleave8(row0 + 2 * b + 8, &y, &b1, &r1);
    __m128i sumB0 = _mm_madd_epi16(b0, ones), sumB1 = _mm_madd_epi16(b1, ones);
    __m128i sumR0 = _mm_madd_epi16(r0, ones), sumR1 = _mm_madd_epi16(r1, ones);
    Deinterleave8(row1 + 2 * b, &y, &b0, &r0);
    Deinterleave8(row1 + 2 * b + 8, &y, &b1, &r1);
    sumB0 = _mm_add_epi32(sumB0, _mm_madd_epi16(b0, ones));
    sumB1 = _mm_add_epi32(sumB1, _mm_madd_epi16(b1, ones));
    sumR0 = _mm_add_epi32(sumR0, _mm_madd_epi16(r0, ones));
    sumR1 = _mm_add_epi32(sumR1, _mm_madd_epi16(r1, ones));
    const __m128i samples = _mm_packus_epi16(Back(sumB0, sumB1, bias, 6), Back(sumR0, sumR1, bias, 6));
    const __m128i cb = samples;
    const __m128i cr = _mm_srli_si128(samples, 8);
    // Byte-unpacking the two 8-byte halves gives 8 pairs, the 16 bytes at chroma + 2 * b: Cb Cr
    // for the NV12 order, Cr Cb when kCrFirst.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(chroma + 2 * b),
                     kCrFirst ? _mm_unpacklo_epi8(cr, cb) : _mm_unpacklo_epi8(cb, cr));
  }
  if (b < blocks) {
    ScalarConvertKernels().chromaFromFilterSemi8[kCrFirst ? 1 : 0](row0 + 2 * b, row1 + 2 * b, chroma + 2 * b,
                                                                   blocks - b);
  }
}

// One pixel per block (4:4:4): clamp(((v + 8) >> 4) + 128, 0, 255).
void ChromaSinglesRow(const YcPixel* row0, const YcPixel* row1, uint8_t* cb, uint8_t* cr, int32_t blocks) {
  // LumaBack does the rounded shift; the saturating add of 128 and the unsigned pack then give the
  // sample, e.g. the chroma word -2048 -> (-2040 >> 4 = -128) + 128 = 0.
  const __m128i middle = _mm_set1_epi16(128);
  int32_t b = 0;
  for (; b + 8 <= blocks; b += 8) {
    __m128i y, b0, r0;
    // Each block is one pixel of row0, so row0 advances by b; row1 is not read in the loop and is
    // handed to the scalar tail as given.
    Deinterleave8(row0 + b, &y, &b0, &r0);
    const __m128i samples =
        _mm_packus_epi16(_mm_adds_epi16(LumaBack(b0), middle), _mm_adds_epi16(LumaBack(r0), middle));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cb + b), samples);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cr + b), _mm_srli_si128(samples, 8));
  }
  if (b < blocks) ScalarConvertKernels().chromaFromFilter8[0][0](row0 + b, row1, cb + b, cr + b, blocks - b);
}

}  // namespace

// Assigns only the listed entries; any other entries of the table keep their earlier values. The
// indices follow the scheme the scalar tails use: toFilter8 by kShiftX, chromaFromFilter8 by [two
// pixels wide][two rows high], and the semi-planar tables by kCrFirst.
void FillConvertKernelsSse2(ConvertKernels* kernels) {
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
