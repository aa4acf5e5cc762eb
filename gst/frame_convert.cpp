// SPDX-License-Identifier: LGPL-2.1-or-later
// Strided planes to the filter's pixels and back. 8-bit rows go through the conversion
// kernels the command line uses; deeper samples (16-bit little-endian words) and the
// chroma blocks the kernels do not take (a narrower last block at an odd width, a last
// block one row high at an odd height) are converted here, sample by sample, by the
// rules of video/pixel_convert.h, with the depth known at compile time.
#include "gst/frame_convert.h"

#include <algorithm>
#include <type_traits>

namespace kalvento::gst {
namespace {

using host::Y4mFormat;

// The sample rules at one depth (8 .. 16 bits).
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

  // To the filter's 12-bit span: a sample (words may hold more than kBits bits) clamped first.
  static int32_t ToSpan(int32_t centred) {
    if constexpr (kBits <= 12) {
      return centred * (int32_t{1} << (12 - kBits));
    } else {
      return centred >> (kBits - 12);  // arithmetic: chroma below the middle stays below
    }
  }
  static int32_t Luma(int32_t sample) { return ToSpan(std::min(sample, kMaximum)); }
  static int32_t Chroma(int32_t sample) { return ToSpan(std::min(sample, kMaximum) - kMiddle); }

  // Back: rounded half up below 12 bits, scaled up above.
  static int32_t FromSpan(int32_t value) {
    if constexpr (kBits < 12) {
      return (value + (int32_t{1} << (11 - kBits))) >> (12 - kBits);
    } else if constexpr (kBits == 12) {
      return value;
    } else {
      return value * (int32_t{1} << (kBits - 12));
    }
  }
  static int32_t LumaBack(int32_t value) { return std::clamp(FromSpan(value), int32_t{0}, kMaximum); }
  static int32_t ChromaBack(int32_t value) { return std::clamp(FromSpan(value) + kMiddle, int32_t{0}, kMaximum); }
};

// Calls body(std::integral_constant<int, bits>) for a depth of 8 .. 16 bits.
template <typename Body>
void WithDepth(int bits, Body&& body) {
  switch (bits) {
    case 8: body(std::integral_constant<int, 8>{}); break;
    case 9: body(std::integral_constant<int, 9>{}); break;
    case 10: body(std::integral_constant<int, 10>{}); break;
    case 11: body(std::integral_constant<int, 11>{}); break;
    case 12: body(std::integral_constant<int, 12>{}); break;
    case 13: body(std::integral_constant<int, 13>{}); break;
    case 14: body(std::integral_constant<int, 14>{}); break;
    case 15: body(std::integral_constant<int, 15>{}); break;
    case 16: body(std::integral_constant<int, 16>{}); break;
    default: break;  // no layout has another depth
  }
}

uint8_t* Row(const PlaneRows& plane, size_t y) { return plane.data + y * plane.stride; }

// The luma rows of group `group` (the rows that share chroma row `group`): [first, last).
void GroupRows(const Y4mFormat& format, int32_t group, size_t* first, size_t* last) {
  const int shift = format.mono ? 0 : format.chromaShiftY;
  *first = static_cast<size_t>(group) << shift;
  *last = std::min(static_cast<size_t>(format.height), *first + (size_t{1} << shift));
}

// The mean of a block's values, rounded half up (floor of mean + 1/2), for any count.
int32_t RoundedMean(int32_t sum, int32_t count) {
  const int32_t shifted = sum + count / 2;
  int32_t quotient = shifted / count;
  if (shifted % count != 0 && shifted < 0) --quotient;
  return quotient;
}

template <int kBits>
void RowToFilter(const Y4mFormat& format, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, YcPixel* out) {
  using D = Depth<kBits>;
  const size_t width = static_cast<size_t>(format.width);
  if (format.mono) {
    for (size_t x = 0; x < width; ++x) out[x] = YcPixel{static_cast<int16_t>(D::Luma(D::Get(y, x))), 0, 0};
    return;
  }
  const int shift = format.chromaShiftX;
  for (size_t x = 0; x < width; ++x) {
    out[x] = YcPixel{static_cast<int16_t>(D::Luma(D::Get(y, x))), static_cast<int16_t>(D::Chroma(D::Get(cb, x >> shift))),
                     static_cast<int16_t>(D::Chroma(D::Get(cr, x >> shift)))};
  }
}

template <int kBits>
void LumaRowBack(const YcPixel* in, uint8_t* y, size_t width) {
  using D = Depth<kBits>;
  for (size_t x = 0; x < width; ++x) {
    const int32_t value = in[x].y;
    if (value != D::Luma(D::Get(y, x))) D::Set(y, x, D::LumaBack(value));
  }
}

// Chroma blocks [from, chroma width) of chroma row `cy`, whose pixels are rows [first, last):
// each block's rounded mean against its original sample's own converted value.
template <int kBits>
void ChromaBlocksBack(const Y4mFormat& format, const YcPixel* pixels, const FramePlanes& planes, size_t cy,
                      size_t first, size_t last, size_t from) {
  using D = Depth<kBits>;
  const size_t width = static_cast<size_t>(format.width);
  const size_t chromaWidth = static_cast<size_t>(format.ChromaWidth());
  uint8_t* cbRow = Row(planes.plane[1], cy);
  uint8_t* crRow = Row(planes.plane[2], cy);
  for (size_t cx = from; cx < chromaWidth; ++cx) {
    const size_t x0 = cx << format.chromaShiftX;
    const size_t x1 = std::min(width, x0 + (size_t{1} << format.chromaShiftX));
    int32_t sumCb = 0;
    int32_t sumCr = 0;
    for (size_t y = first; y < last; ++y) {
      for (size_t x = x0; x < x1; ++x) {
        sumCb += pixels[y * width + x].cb;
        sumCr += pixels[y * width + x].cr;
      }
    }
    const auto count = static_cast<int32_t>((last - first) * (x1 - x0));
    const int32_t cb = RoundedMean(sumCb, count);
    const int32_t cr = RoundedMean(sumCr, count);
    if (cb != D::Chroma(D::Get(cbRow, cx))) D::Set(cbRow, cx, D::ChromaBack(cb));
    if (cr != D::Chroma(D::Get(crRow, cx))) D::Set(crRow, cx, D::ChromaBack(cr));
  }
}

}  // namespace

void PlanesToFilterRows(const Y4mFormat& format, const host::ConvertKernels& kernels, const FramePlanes& planes,
                        YcPixel* pixels, int32_t begin, int32_t end) {
  const size_t width = static_cast<size_t>(format.width);
  for (int32_t group = begin; group < end; ++group) {
    size_t first = 0, last = 0;
    GroupRows(format, group, &first, &last);
    // Mono: no chroma planes; the kernel and the rows ignore these.
    const uint8_t* cb = format.mono ? planes.plane[0].data : Row(planes.plane[1], static_cast<size_t>(group));
    const uint8_t* cr = format.mono ? planes.plane[0].data : Row(planes.plane[2], static_cast<size_t>(group));
    for (size_t y = first; y < last; ++y) {
      const uint8_t* luma = Row(planes.plane[0], y);
      YcPixel* out = pixels + y * width;
      if (format.bits == 8) {
        const host::ToFilterRow8 kernel =
            format.mono ? kernels.toFilterMono8 : kernels.toFilter8[format.chromaShiftX];
        kernel(luma, cb, cr, out, format.width);
      } else {
        WithDepth(format.bits, [&](auto depth) { RowToFilter<decltype(depth)::value>(format, luma, cb, cr, out); });
      }
    }
  }
}

void FilterToPlanesRows(const Y4mFormat& format, const host::ConvertKernels& kernels, const YcPixel* pixels,
                        const FramePlanes& planes, int32_t begin, int32_t end) {
  const size_t width = static_cast<size_t>(format.width);
  const size_t blockWidth = size_t{1} << format.chromaShiftX;
  const size_t blockHeight = size_t{1} << format.chromaShiftY;
  for (int32_t group = begin; group < end; ++group) {
    size_t first = 0, last = 0;
    GroupRows(format, group, &first, &last);
    WithDepth(format.bits, [&](auto depth) {
      constexpr int kBits = decltype(depth)::value;
      for (size_t y = first; y < last; ++y) {
        if constexpr (kBits == 8) {
          // 8 bits: an unchanged value converts back to its own sample, so every one is written.
          kernels.lumaFromFilter8(pixels + y * width, Row(planes.plane[0], y), format.width);
        } else {
          LumaRowBack<kBits>(pixels + y * width, Row(planes.plane[0], y), width);
        }
      }
      if (format.mono) return;
      const auto cy = static_cast<size_t>(group);
      size_t from = 0;
      if (kBits == 8 && last - first == blockHeight) {
        // Whole blocks through the kernel; the rest (a narrower last block) below.
        const size_t blocks = width / blockWidth;
        kernels.chromaFromFilter8[format.chromaShiftX][format.chromaShiftY](
            pixels + first * width, blockHeight == 2 ? pixels + (first + 1) * width : nullptr,
            Row(planes.plane[1], cy), Row(planes.plane[2], cy), static_cast<int32_t>(blocks));
        from = blocks;
      }
      ChromaBlocksBack<kBits>(format, pixels, planes, cy, first, last, from);
    });
  }
}

}  // namespace kalvento::gst
