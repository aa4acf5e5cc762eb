// SPDX-License-Identifier: LGPL-2.1-or-later
// Y4M samples to the filter's pixels and back, exactly.
#include "video/pixel_convert.h"

#include <algorithm>
#include <cstddef>
#include <type_traits>

namespace kalvento::video {
namespace {

// The largest sample at a depth of `bits`: 8 bits gives 255, 10 bits gives 1023. Every conversion
// clamps to [0, this].
int32_t Maximum(int bits) { return (int32_t{1} << bits) - 1; }
// The chroma sample that stands for no colour at a depth of `bits`: 10 bits gives 512. Chroma is
// centred on it before scaling, so the filter's chroma is signed around zero.
int32_t Middle(int bits) { return int32_t{1} << (bits - 1); }

// Depth 8..12 is scaled up, 13..16 down, to the filter's 12-bit span.
int32_t ToSpan(int32_t centred, int bits) {
  // Worked numbers: an 8-bit sample of 200 becomes 200 * 16 = 3200, and a 10-bit sample of 700
  // becomes 2800. At 13 to 16 bits the low bits are dropped, so the value cannot always give back
  // the original word.
  return bits <= 12 ? centred * (int32_t{1} << (12 - bits)) : centred >> (bits - 12);
}
// The inverse of ToSpan. Below 12 bits it rounds to nearest with halves up: at 8 bits, 3208 gives
// (3208 + 8) >> 4 = 201 and 3200 gives 200 again. Above 12 bits it scales up with zero low bits.
int32_t FromSpan(int32_t value, int bits) {
  if (bits == 12) return value;
  if (bits < 12) {
    const int shift = 12 - bits;
    return (value + (int32_t{1} << (shift - 1))) >> shift;
  }
  return value * (int32_t{1} << (bits - 12));  // |value| < 2^15: fits
}

// One plane of samples, 8-bit or 16-bit little-endian. Byte is const for reading only.
template <typename Byte>
class Plane {
 public:
  // `i` in Get and Set counts samples, not bytes. Any depth stored in two bytes is read as a
  // little-endian 16-bit word.
  Plane(Byte* base, int bytesPerSample) : base_(base), wide_(bytesPerSample == 2) {}
  int32_t Get(size_t i) const {
    return wide_ ? static_cast<int32_t>(base_[2 * i] | (base_[2 * i + 1] << 8)) : static_cast<int32_t>(base_[i]);
  }
  // Only the low 8 or 16 bits of `value` are kept. The callers clamp to the depth's range before
  // calling, so nothing is lost.
  void Set(size_t i, int32_t value) const {
    if (wide_) {
      base_[2 * i] = static_cast<uint8_t>(value & 0xff);
      base_[2 * i + 1] = static_cast<uint8_t>((value >> 8) & 0xff);
    } else {
      base_[i] = static_cast<uint8_t>(value);
    }
  }

 private:
  Byte* base_;
  bool wide_;
};

template <typename Byte>
struct Planes {
  Plane<Byte> y, cb, cr;
};

template <typename Byte>
Planes<Byte> PlanesOf(const SampleLayout& format, Byte* samples) {
  // Y4M frames hold the planes back to back: all luma, then all Cb, then all Cr. For mono frames
  // the Cb and Cr planes point past the luma but are never read.
  const size_t bytes = static_cast<size_t>(format.BytesPerSample());
  const size_t luma = static_cast<size_t>(format.LumaSamples()) * bytes;
  const size_t chroma = static_cast<size_t>(format.ChromaSamples()) * bytes;
  return {Plane<Byte>(samples, format.BytesPerSample()), Plane<Byte>(samples + luma, format.BytesPerSample()),
          Plane<Byte>(samples + luma + chroma, format.BytesPerSample())};
}

// Rounds sum / count to nearest with halves up, also for negative sums where integer division
// truncates towards zero. Sum -5 over 3: shifted -4, quotient -1, remainder nonzero, so -2 (from
// -1.67). Sum -3 over 2: shifted -2 divides exactly, so -1 (from -1.5). `count` must be positive.
int64_t RoundedMean(int64_t sum, int64_t count) {
  const int64_t shifted = sum + count / 2;
  int64_t quotient = shifted / count;
  if (shifted % count != 0 && shifted < 0) --quotient;  // floor: halves round up
  return quotient;
}

// The rounded means of Cb and Cr over the pixels [x0, x1) x [y0, y1) of a frame `width`
// pixels wide: the chroma sample a block of pixels goes back to.
void ChromaMeans(const YcPixel* pixels, size_t width, size_t x0, size_t x1, size_t y0, size_t y1, int32_t* cb,
                 int32_t* cr) {
  // 64-bit sums so that large blocks of 12-bit values cannot overflow.
  int64_t sumCb = 0;
  int64_t sumCr = 0;
  for (size_t y = y0; y < y1; ++y) {
    for (size_t x = x0; x < x1; ++x) {
      sumCb += pixels[y * width + x].cb;
      sumCr += pixels[y * width + x].cr;
    }
  }
  // The block can be cut at the right or bottom edge. In 4:2:0 with a width of 5, the last block
  // covers only column 4, so 1 x 2 = 2 pixels.
  const auto count = static_cast<int64_t>((y1 - y0) * (x1 - x0));
  *cb = static_cast<int32_t>(RoundedMean(sumCb, count));
  *cr = static_cast<int32_t>(RoundedMean(sumCr, count));
}

}  // namespace

// Samples above the depth's maximum, which a 16-bit word can hold, are clamped first, so 10-bit
// words past 1023 read as 1023.
int32_t LumaToFilter(int32_t sample, int bits) { return ToSpan(std::clamp(sample, 0, Maximum(bits)), bits); }

// At 10 bits: 512 gives 0, 1023 gives 511 * 4 = 2044, and 0 gives -2048.
int32_t ChromaToFilter(int32_t sample, int bits) {
  return ToSpan(std::clamp(sample, 0, Maximum(bits)) - Middle(bits), bits);
}

int32_t LumaFromFilter(int32_t value, int bits) { return std::clamp(FromSpan(value, bits), 0, Maximum(bits)); }

// Adds the middle back after unscaling, then clamps, so filtered chroma outside the span still
// gives a valid sample.
int32_t ChromaFromFilter(int32_t value, int bits) {
  return std::clamp(FromSpan(value, bits) + Middle(bits), 0, Maximum(bits));
}

namespace {

// One row of pixels from the planes, sample by sample; `chromaRow` is the index of the
// row's first chroma sample.
void RowToFilter(const SampleLayout& format, const Planes<const uint8_t>& planes, size_t row, size_t chromaRow,
                 YcPixel* out) {
  const size_t width = static_cast<size_t>(format.width);
  const int bits = format.bits;
  for (size_t x = 0; x < width; ++x) {
    out[x].y = static_cast<int16_t>(LumaToFilter(planes.y.Get(row * width + x), bits));
    if (format.mono) {
      out[x].cb = 0;
      out[x].cr = 0;
    } else {
      // Each pixel reads the chroma sample of its block. In 4:2:0, pixel 5 of a row reads sample 2
      // of its chroma row.
      const size_t c = chromaRow + (x >> format.chromaShiftX);
      out[x].cb = static_cast<int16_t>(ChromaToFilter(planes.cb.Get(c), bits));
      out[x].cr = static_cast<int16_t>(ChromaToFilter(planes.cr.Get(c), bits));
    }
  }
}

}  // namespace

// The sample-by-sample path with no kernels. In 4:2:0, rows 0 and 1 both start at chroma row 0,
// since row >> 1 is 0 for both.
void Y4mToFilterReference(const SampleLayout& format, const uint8_t* samples, YcPixel* pixels) {
  const Planes planes = PlanesOf(format, samples);
  const size_t width = static_cast<size_t>(format.width);
  const size_t height = static_cast<size_t>(format.height);
  const size_t chromaWidth = static_cast<size_t>(format.ChromaWidth());
  for (size_t row = 0; row < height; ++row) {
    RowToFilter(format, planes, row, (row >> format.chromaShiftY) * chromaWidth, pixels + row * width);
  }
}

namespace {

// One chroma block back (both planes): the block's rounded mean against the original
// sample's own converted value.
template <typename Byte>
void ChromaBlockBack(const SampleLayout& format, const Planes<Byte>& planes, const YcPixel* pixels, size_t cx,
                     size_t cy) {
  const size_t width = static_cast<size_t>(format.width);
  const size_t height = static_cast<size_t>(format.height);
  // The block's pixel bounds, cut at the frame edge for odd widths and heights.
  const size_t x0 = cx << format.chromaShiftX;
  const size_t x1 = std::min(width, x0 + (size_t{1} << format.chromaShiftX));
  const size_t y0 = cy << format.chromaShiftY;
  const size_t y1 = std::min(height, y0 + (size_t{1} << format.chromaShiftY));
  int32_t cb = 0;
  int32_t cr = 0;
  ChromaMeans(pixels, width, x0, x1, y0, y1, &cb, &cr);
  const size_t c = cy * static_cast<size_t>(format.ChromaWidth()) + cx;
  // A sample is rewritten only when the block's mean differs from what the original sample itself
  // converts to. Unchanged chroma thus keeps its exact original word, even at depths where the
  // scaling dropped bits.
  if (cb != ChromaToFilter(planes.cb.Get(c), format.bits)) planes.cb.Set(c, ChromaFromFilter(cb, format.bits));
  if (cr != ChromaToFilter(planes.cr.Get(c), format.bits)) planes.cr.Set(c, ChromaFromFilter(cr, format.bits));
}

}  // namespace

// Works in place: `samples` must still hold the frame the pixels came from, because each sample is
// compared with its own converted value before it is overwritten. Luma goes pixel by pixel; chroma
// goes block by block, one sample per block from the mean of its pixels.
void FilterToY4mReference(const SampleLayout& format, const YcPixel* pixels, uint8_t* samples) {
  const Planes planes = PlanesOf(format, samples);
  const size_t width = static_cast<size_t>(format.width);
  const size_t height = static_cast<size_t>(format.height);
  const int bits = format.bits;
  for (size_t i = 0; i < width * height; ++i) {
    const int32_t value = pixels[i].y;
    if (value != LumaToFilter(planes.y.Get(i), bits)) planes.y.Set(i, LumaFromFilter(value, bits));
  }
  if (format.mono) return;

  const size_t chromaWidth = static_cast<size_t>(format.ChromaWidth());
  const size_t chromaHeight = static_cast<size_t>(format.ChromaHeight());
  for (size_t cy = 0; cy < chromaHeight; ++cy) {
    for (size_t cx = 0; cx < chromaWidth; ++cx) ChromaBlockBack(format, planes, pixels, cx, cy);
  }
}

namespace {

// The rows of one group: [first, last).
void GroupRows(const SampleLayout& format, int32_t group, size_t* first, size_t* last) {
  // A group is one chroma row and the luma rows it covers, or a single row for mono. In 4:2:0 with
  // a height of 5, group 2 is rows [4, 5).
  const int shift = format.mono ? 0 : format.chromaShiftY;
  *first = static_cast<size_t>(group) << shift;
  *last = std::min(static_cast<size_t>(format.height), *first + (size_t{1} << shift));
}

// `stride` is in bytes, so this works for any depth and for interleaved chroma rows.
uint8_t* Row(const PlaneRows& plane, size_t y) { return plane.data + y * plane.stride; }

// The sample rules above at one depth (8 .. 16 bits) known at compile time, for the rows
// the 8-bit kernels do not take: deeper samples and partial chroma blocks.
template <int kBits>
struct Depth {
  static constexpr int32_t kMaximum = (int32_t{1} << kBits) - 1;
  static constexpr int32_t kMiddle = int32_t{1} << (kBits - 1);

  static int32_t Get(const uint8_t* row, size_t x) {
    if constexpr (kBits == 8) {
      return row[x];
    } else {
      return static_cast<int32_t>(row[2 * x] | (row[2 * x + 1] << 8));
    }
  }
  static void Set(uint8_t* row, size_t x, int32_t value) {
    if constexpr (kBits == 8) {
      row[x] = static_cast<uint8_t>(value);
    } else {
      row[2 * x] = static_cast<uint8_t>(value & 0xff);
      row[2 * x + 1] = static_cast<uint8_t>(value >> 8);
    }
  }
  // Only an upper bound is needed, since Get never returns a negative word. The results match
  // LumaToFilter and ChromaToFilter for the depth.
  static int32_t Luma(int32_t sample) { return ToSpan(std::min(sample, kMaximum), kBits); }
  static int32_t Chroma(int32_t sample) { return ToSpan(std::min(sample, kMaximum) - kMiddle, kBits); }
  static int32_t LumaBack(int32_t value) { return std::clamp(FromSpan(value, kBits), int32_t{0}, kMaximum); }
  static int32_t ChromaBack(int32_t value) {
    return std::clamp(FromSpan(value, kBits) + kMiddle, int32_t{0}, kMaximum);
  }
};

// Calls body(std::integral_constant<int, bits>) for a depth of 8 .. 16 bits.
template <typename Body>
void WithDepth(int bits, Body&& body) {
  // An unlisted depth calls nothing, and the rows are left as they were.
  switch (bits) {
    case 8:
      body(std::integral_constant<int, 8>{});
      break;
    case 9:
      body(std::integral_constant<int, 9>{});
      break;
    case 10:
      body(std::integral_constant<int, 10>{});
      break;
    case 11:
      body(std::integral_constant<int, 11>{});
      break;
    case 12:
      body(std::integral_constant<int, 12>{});
      break;
    case 13:
      body(std::integral_constant<int, 13>{});
      break;
    case 14:
      body(std::integral_constant<int, 14>{});
      break;
    case 15:
      body(std::integral_constant<int, 15>{});
      break;
    case 16:
      body(std::integral_constant<int, 16>{});
      break;
    default:
      break;  // SampleLayout has no other depth
  }
}

// How the samples of a buffer lie beyond the Y4M layout: `step` samples from one chroma
// sample to the next in a row (2 where Cb and Cr alternate), and `low` bits below each
// sample in its word (the high-bit forms).
struct Packing {
  size_t step = 1;
  int low = 0;
};

// Interleaved chroma (CbCr or CrCb) puts the next sample of the same plane two samples on. In the
// high-bit forms a 10-bit sample sits in the top of its word with 6 bits below: 0xFFC0 >> 6 gives
// 1023. At 8 bits there is no shifting.
Packing PackingOf(const SampleLayout& format, const SamplePlanes& planes) {
  Packing packing;
  if (planes.chroma != ChromaPlanes::kSeparate) packing.step = 2;
  if (planes.highBits && format.bits > 8) packing.low = 16 - format.bits;
  return packing;
}

// The first Cb and the first Cr sample of chroma row `cy`.
template <typename Byte>
void ChromaRows(const SampleLayout& format, const SamplePlanes& planes, size_t cy, Byte** cb, Byte** cr) {
  // Separate planes give one row each. Interleaved chroma keeps both in plane 1, and kCrCb puts Cr
  // first, so Cb starts one sample in.
  if (planes.chroma == ChromaPlanes::kSeparate) {
    *cb = Row(planes.plane[1], cy);
    *cr = Row(planes.plane[2], cy);
    return;
  }
  uint8_t* pairs = Row(planes.plane[1], cy);
  const auto bytes = static_cast<size_t>(format.BytesPerSample());
  *cb = pairs + (planes.chroma == ChromaPlanes::kCrCb ? bytes : 0);
  *cr = pairs + (planes.chroma == ChromaPlanes::kCrCb ? 0 : bytes);
}

// Each word is shifted down by `low` before conversion. Chroma is indexed per block and stepped
// over the pair layout.
template <int kBits>
void DeepRowToFilter(const SampleLayout& format, const Packing& packing, const uint8_t* y, const uint8_t* cb,
                     const uint8_t* cr, YcPixel* out) {
  using D = Depth<kBits>;
  const size_t width = static_cast<size_t>(format.width);
  const int low = packing.low;
  if (format.mono) {
    for (size_t x = 0; x < width; ++x) out[x] = YcPixel{static_cast<int16_t>(D::Luma(D::Get(y, x) >> low)), 0, 0};
    return;
  }
  const int shift = format.chromaShiftX;
  const size_t step = packing.step;
  for (size_t x = 0; x < width; ++x) {
    out[x] = YcPixel{static_cast<int16_t>(D::Luma(D::Get(y, x) >> low)),
                     static_cast<int16_t>(D::Chroma(D::Get(cb, (x >> shift) * step) >> low)),
                     static_cast<int16_t>(D::Chroma(D::Get(cr, (x >> shift) * step) >> low))};
  }
}

// One sample back into `to` from its original in `from` (the same row when in place):
// the original word where the filter left its value, else the value converted back.
template <int kBits, int32_t (*kToFilter)(int32_t), int32_t (*kBack)(int32_t)>
void SampleBack(const uint8_t* from, uint8_t* to, size_t i, int low, int32_t value) {
  using D = Depth<kBits>;
  // Three outcomes. If the filter changed the value, the converted-back sample is written, shifted
  // into the word's high bits. If not, and the source and target buffers differ, the original word
  // is copied whole, low bits included. If not, and it works in place, nothing is written.
  const int32_t original = D::Get(from, i);
  if (value != kToFilter(original >> low)) {
    D::Set(to, i, kBack(value) << low);
  } else if (to != from) {
    D::Set(to, i, original);
  }
}

template <int kBits>
void DeepLumaRowBack(const YcPixel* in, const uint8_t* from, uint8_t* to, size_t width, int low) {
  using D = Depth<kBits>;
  // Luma never steps or shares, so `x` is both the pixel and the sample index.
  for (size_t x = 0; x < width; ++x) SampleBack<kBits, D::Luma, D::LumaBack>(from, to, x, low, in[x].y);
}

// Chroma blocks [from, chroma width) of chroma row `cy`, whose pixels are rows [first,
// last): each block's rounded mean against its original sample's own converted value.
template <int kBits>
void ChromaBlocksBack(const SampleLayout& format, const Packing& packing, const YcPixel* pixels,
                      const SamplePlanes& original, const SamplePlanes& planes, size_t cy, size_t first, size_t last,
                      size_t from) {
  using D = Depth<kBits>;
  const size_t width = static_cast<size_t>(format.width);
  const size_t chromaWidth = static_cast<size_t>(format.ChromaWidth());
  const uint8_t *cbFrom = nullptr, *crFrom = nullptr;
  uint8_t *cbRow = nullptr, *crRow = nullptr;
  // Originals are read from `original` and results written to `planes`. These are the same buffers
  // when converting in place.
  ChromaRows(format, original, cy, &cbFrom, &crFrom);
  ChromaRows(format, planes, cy, &cbRow, &crRow);
  // Starts at `from` so that blocks the 8-bit kernel already wrote are not visited again.
  for (size_t cx = from; cx < chromaWidth; ++cx) {
    const size_t x0 = cx << format.chromaShiftX;
    const size_t x1 = std::min(width, x0 + (size_t{1} << format.chromaShiftX));
    int32_t cb = 0;
    int32_t cr = 0;
    ChromaMeans(pixels, width, x0, x1, first, last, &cb, &cr);
    // `step` turns the block index into the plane's sample index, so block 3 of interleaved chroma
    // is sample 6 of the pair row.
    const size_t i = cx * packing.step;
    SampleBack<kBits, D::Chroma, D::ChromaBack>(cbFrom, cbRow, i, packing.low, cb);
    SampleBack<kBits, D::Chroma, D::ChromaBack>(crFrom, crRow, i, packing.low, cr);
  }
}

}  // namespace

// The count of groups that the Rows functions take as [begin, end). Different groups cover
// disjoint rows and chroma rows.
int32_t ConversionRowGroups(const SampleLayout& format) { return format.mono ? format.height : format.ChromaHeight(); }

SamplePlanes PackedPlanes(const SampleLayout& format, uint8_t* samples) {
  const size_t bytes = static_cast<size_t>(format.BytesPerSample());
  const size_t luma = static_cast<size_t>(format.LumaSamples()) * bytes;
  const size_t chroma = static_cast<size_t>(format.ChromaSamples()) * bytes;
  SamplePlanes planes;
  // Strides are the plain widths in bytes; the Y4M layout has no padding between rows. Mono leaves
  // the chroma entries unset.
  planes.plane[0] = {samples, static_cast<size_t>(format.width) * bytes};
  if (!format.mono) {
    const size_t chromaStride = static_cast<size_t>(format.ChromaWidth()) * bytes;
    planes.plane[1] = {samples + luma, chromaStride};
    planes.plane[2] = {samples + luma + chroma, chromaStride};
  }
  return planes;
}

void PlanesToFilterRows(const SampleLayout& format, const ConvertKernels& kernels, const SamplePlanes& planes,
                        YcPixel* pixels, int32_t begin, int32_t end) {
  const size_t width = static_cast<size_t>(format.width);
  // The 8-bit kernel is chosen by the horizontal subsampling, or the mono kernel when there is no
  // chroma.
  const ToFilterRow8 kernel8 = format.mono ? kernels.toFilterMono8 : kernels.toFilter8[format.chromaShiftX];
  const Packing packing = PackingOf(format, planes);
  const bool interleaved = !format.mono && planes.chroma != ChromaPlanes::kSeparate;
  // The 8-bit kernels of interleaved chroma take pairs over two pixels (4:2:x).
  const bool semiKernel = interleaved && format.chromaShiftX == 1;
  const ToFilterRowSemi8 semi8 = kernels.toFilterSemi8[planes.chroma == ChromaPlanes::kCrCb ? 1 : 0];
  WithDepth(format.bits, [&](auto depth) {
    constexpr int kBits = decltype(depth)::value;
    for (int32_t group = begin; group < end; ++group) {
      size_t first = 0, last = 0;
      GroupRows(format, group, &first, &last);
      // Mono: no chroma planes; the kernel and the rows ignore these.
      const uint8_t* cb = planes.plane[0].data;
      const uint8_t* cr = planes.plane[0].data;
      // For interleaved chroma these point into the pair row of plane 1, at the Cb and the Cr
      // sample.
      if (!format.mono) ChromaRows(format, planes, static_cast<size_t>(group), &cb, &cr);
      for (size_t y = first; y < last; ++y) {
        const uint8_t* luma = Row(planes.plane[0], y);
        YcPixel* out = pixels + y * width;
        // 8 bits with separate planes or mono goes through kernel8. 8 bits with interleaved chroma
        // over two-pixel pairs goes through semi8, which is given the whole pair row. The rest
        // goes through the per-sample template: deeper samples, high-bit words, and 8-bit
        // interleaved 4:4:4.
        if (kBits == 8 && !interleaved) {
          kernel8(luma, cb, cr, out, format.width);
        } else if (kBits == 8 && semiKernel) {
          semi8(luma, Row(planes.plane[1], static_cast<size_t>(group)), out, format.width);
        } else {
          DeepRowToFilter<kBits>(format, packing, luma, cb, cr, out);
        }
      }
    }
  });
}

// With `original` null the conversion is in place, and `planes` must still hold the samples the
// pixels came from. Otherwise the originals are read from `original` and every sample of the
// groups is written into `planes`.
void FilterToPlanesRows(const SampleLayout& format, const ConvertKernels& kernels, const YcPixel* pixels,
                        const SamplePlanes& planes, int32_t begin, int32_t end, const SamplePlanes* original) {
  const SamplePlanes& from = original != nullptr ? *original : planes;
  const size_t width = static_cast<size_t>(format.width);
  const size_t blockWidth = size_t{1} << format.chromaShiftX;
  const size_t blockHeight = size_t{1} << format.chromaShiftY;
  const Packing packing = PackingOf(format, planes);
  const bool interleaved = planes.chroma != ChromaPlanes::kSeparate;
  // Interleaved 8-bit chroma takes the kernel only in 4:2:0. Other subsamplings go block by block
  // below.
  const bool semiKernel = interleaved && format.chromaShiftX == 1 && format.chromaShiftY == 1;
  const ChromaFromFilterRowSemi8 semi8 = kernels.chromaFromFilterSemi8[planes.chroma == ChromaPlanes::kCrCb ? 1 : 0];
  WithDepth(format.bits, [&](auto depth) {
    constexpr int kBits = decltype(depth)::value;
    for (int32_t group = begin; group < end; ++group) {
      size_t first = 0, last = 0;
      GroupRows(format, group, &first, &last);
      for (size_t y = first; y < last; ++y) {
        if constexpr (kBits == 8) {
          // 8 bits: an unchanged value converts back to its own sample, so every one is written.
          kernels.lumaFromFilter8(pixels + y * width, Row(planes.plane[0], y), format.width);
        } else {
          DeepLumaRowBack<kBits>(pixels + y * width, Row(from.plane[0], y), Row(planes.plane[0], y), width,
                                 packing.low);
        }
      }
      if (format.mono) continue;
      const auto cy = static_cast<size_t>(group);
      size_t done = 0;
      // Only groups of full block height take the kernel. In 8-bit 4:2:0 with width and height 5,
      // groups 0 and 1 write blocks 0 and 1 by kernel and block 2 (column 4) below. Group 2 has
      // one row, so all three of its blocks go below.
      if (kBits == 8 && last - first == blockHeight && (!interleaved || semiKernel)) {
        // Whole blocks through the kernel; the rest (a narrower last block) below.
        const size_t blocks = width / blockWidth;
        // The kernels take the second row of a block only when blocks are two rows high.
        const YcPixel* row1 = blockHeight == 2 ? pixels + (first + 1) * width : nullptr;
        if (interleaved) {
          semi8(pixels + first * width, row1, Row(planes.plane[1], cy), static_cast<int32_t>(blocks));
        } else {
          kernels.chromaFromFilter8[format.chromaShiftX][format.chromaShiftY](
              pixels + first * width, row1, Row(planes.plane[1], cy), Row(planes.plane[2], cy),
              static_cast<int32_t>(blocks));
        }
        done = blocks;
      }
      ChromaBlocksBack<kBits>(format, packing, pixels, from, planes, cy, first, last, done);
    }
  });
}

void Y4mToFilterRows(const SampleLayout& format, const ConvertKernels& kernels, const uint8_t* samples, YcPixel* pixels,
                     int32_t begin, int32_t end) {
  // Read only: PlanesToFilterRows writes no sample.
  PlanesToFilterRows(format, kernels, PackedPlanes(format, const_cast<uint8_t*>(samples)), pixels, begin, end);
}

void FilterToY4mRows(const SampleLayout& format, const ConvertKernels& kernels, const YcPixel* pixels, uint8_t* samples,
                     int32_t begin, int32_t end) {
  // In place, so `samples` must still hold the frame the pixels came from.
  FilterToPlanesRows(format, kernels, pixels, PackedPlanes(format, samples), begin, end);
}

void Y4mToFilter(const SampleLayout& format, const uint8_t* samples, YcPixel* pixels) {
  // The whole frame in one range of groups, with the kernels for the detected CPU level.
  Y4mToFilterRows(format, ConvertKernelsFor(DetectedCpuLevel()), samples, pixels, 0, ConversionRowGroups(format));
}

void FilterToY4m(const SampleLayout& format, const YcPixel* pixels, uint8_t* samples) {
  // The whole frame back in place, with the same kernel choice as Y4mToFilter.
  FilterToY4mRows(format, ConvertKernelsFor(DetectedCpuLevel()), pixels, samples, 0, ConversionRowGroups(format));
}

}  // namespace kalvento::video
