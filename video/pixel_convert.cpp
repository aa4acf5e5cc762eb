// SPDX-License-Identifier: LGPL-2.1-or-later
// Y4M samples to the filter's pixels and back, exactly.
#include "video/pixel_convert.h"

#include <algorithm>
#include <cstddef>

namespace kalvento::host {
namespace {

int32_t Maximum(int bits) { return (int32_t{1} << bits) - 1; }
int32_t Middle(int bits) { return int32_t{1} << (bits - 1); }

// Depth 8..12 is scaled up, 13..16 down, to the filter's 12-bit span.
int32_t ToSpan(int32_t centred, int bits) {
  return bits <= 12 ? centred * (int32_t{1} << (12 - bits)) : centred >> (bits - 12);
}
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
  Plane(Byte* base, int bytesPerSample) : base_(base), wide_(bytesPerSample == 2) {}
  int32_t Get(size_t i) const {
    return wide_ ? static_cast<int32_t>(base_[2 * i] | (base_[2 * i + 1] << 8)) : static_cast<int32_t>(base_[i]);
  }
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
Planes<Byte> PlanesOf(const Y4mFormat& format, Byte* samples) {
  const size_t bytes = static_cast<size_t>(format.BytesPerSample());
  const size_t luma = static_cast<size_t>(format.LumaSamples()) * bytes;
  const size_t chroma = static_cast<size_t>(format.ChromaSamples()) * bytes;
  return {Plane<Byte>(samples, format.BytesPerSample()), Plane<Byte>(samples + luma, format.BytesPerSample()),
          Plane<Byte>(samples + luma + chroma, format.BytesPerSample())};
}

int64_t RoundedMean(int64_t sum, int64_t count) {
  const int64_t shifted = sum + count / 2;
  int64_t quotient = shifted / count;
  if (shifted % count != 0 && shifted < 0) --quotient;  // floor: halves round up
  return quotient;
}

}  // namespace

int32_t LumaToFilter(int32_t sample, int bits) { return ToSpan(std::clamp(sample, 0, Maximum(bits)), bits); }

int32_t ChromaToFilter(int32_t sample, int bits) {
  return ToSpan(std::clamp(sample, 0, Maximum(bits)) - Middle(bits), bits);
}

int32_t LumaFromFilter(int32_t value, int bits) { return std::clamp(FromSpan(value, bits), 0, Maximum(bits)); }

int32_t ChromaFromFilter(int32_t value, int bits) {
  return std::clamp(FromSpan(value, bits) + Middle(bits), 0, Maximum(bits));
}

namespace {

// One row of pixels from the planes, sample by sample; `chromaRow` is the index of the
// row's first chroma sample.
void RowToFilter(const Y4mFormat& format, const Planes<const uint8_t>& planes, size_t row, size_t chromaRow,
                 YcPixel* out) {
  const size_t width = static_cast<size_t>(format.width);
  const int bits = format.bits;
  for (size_t x = 0; x < width; ++x) {
    out[x].y = static_cast<int16_t>(LumaToFilter(planes.y.Get(row * width + x), bits));
    if (format.mono) {
      out[x].cb = 0;
      out[x].cr = 0;
    } else {
      const size_t c = chromaRow + (x >> format.chromaShiftX);
      out[x].cb = static_cast<int16_t>(ChromaToFilter(planes.cb.Get(c), bits));
      out[x].cr = static_cast<int16_t>(ChromaToFilter(planes.cr.Get(c), bits));
    }
  }
}

}  // namespace

void Y4mToFilterReference(const Y4mFormat& format, const uint8_t* samples, YcPixel* pixels) {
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
void ChromaBlockBack(const Y4mFormat& format, const Planes<Byte>& planes, const YcPixel* pixels, size_t cx, size_t cy) {
  const size_t width = static_cast<size_t>(format.width);
  const size_t height = static_cast<size_t>(format.height);
  const size_t x0 = cx << format.chromaShiftX;
  const size_t x1 = std::min(width, x0 + (size_t{1} << format.chromaShiftX));
  const size_t y0 = cy << format.chromaShiftY;
  const size_t y1 = std::min(height, y0 + (size_t{1} << format.chromaShiftY));
  int64_t sumCb = 0;
  int64_t sumCr = 0;
  for (size_t y = y0; y < y1; ++y) {
    for (size_t x = x0; x < x1; ++x) {
      sumCb += pixels[y * width + x].cb;
      sumCr += pixels[y * width + x].cr;
    }
  }
  const int64_t count = static_cast<int64_t>((y1 - y0) * (x1 - x0));
  const int32_t cb = static_cast<int32_t>(RoundedMean(sumCb, count));
  const int32_t cr = static_cast<int32_t>(RoundedMean(sumCr, count));
  const size_t c = cy * static_cast<size_t>(format.ChromaWidth()) + cx;
  if (cb != ChromaToFilter(planes.cb.Get(c), format.bits)) planes.cb.Set(c, ChromaFromFilter(cb, format.bits));
  if (cr != ChromaToFilter(planes.cr.Get(c), format.bits)) planes.cr.Set(c, ChromaFromFilter(cr, format.bits));
}

}  // namespace

void FilterToY4mReference(const Y4mFormat& format, const YcPixel* pixels, uint8_t* samples) {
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
void GroupRows(const Y4mFormat& format, int32_t group, size_t* first, size_t* last) {
  const int shift = format.mono ? 0 : format.chromaShiftY;
  *first = static_cast<size_t>(group) << shift;
  *last = std::min(static_cast<size_t>(format.height), *first + (size_t{1} << shift));
}

}  // namespace

int32_t ConversionRowGroups(const Y4mFormat& format) { return format.mono ? format.height : format.ChromaHeight(); }

void Y4mToFilterRows(const Y4mFormat& format, const ConvertKernels& kernels, const uint8_t* samples, YcPixel* pixels,
                     int32_t begin, int32_t end) {
  const Planes planes = PlanesOf(format, samples);
  const size_t width = static_cast<size_t>(format.width);
  const size_t chromaWidth = static_cast<size_t>(format.ChromaWidth());
  const size_t lumaBytes = static_cast<size_t>(format.LumaSamples());
  const size_t chromaBytes = static_cast<size_t>(format.ChromaSamples());
  const int bits = format.bits;
  for (int32_t group = begin; group < end; ++group) {
    size_t first = 0, last = 0;
    GroupRows(format, group, &first, &last);
    const size_t chromaRow = static_cast<size_t>(group) * chromaWidth;
    for (size_t row = first; row < last; ++row) {
      YcPixel* out = pixels + row * width;
      if (bits == 8) {
        const uint8_t* cb = samples + lumaBytes + chromaRow;
        const ToFilterRow8 kernel = format.mono ? kernels.toFilterMono8 : kernels.toFilter8[format.chromaShiftX];
        kernel(samples + row * width, cb, cb + chromaBytes, out, format.width);
        continue;
      }
      RowToFilter(format, planes, row, chromaRow, out);
    }
  }
}

void FilterToY4mRows(const Y4mFormat& format, const ConvertKernels& kernels, const YcPixel* pixels, uint8_t* samples,
                     int32_t begin, int32_t end) {
  const Planes planes = PlanesOf(format, samples);
  const size_t width = static_cast<size_t>(format.width);
  const size_t chromaWidth = static_cast<size_t>(format.ChromaWidth());
  const size_t lumaBytes = static_cast<size_t>(format.LumaSamples());
  const size_t chromaBytes = static_cast<size_t>(format.ChromaSamples());
  const int bits = format.bits;
  const size_t blockWidth = size_t{1} << format.chromaShiftX;
  const size_t blockHeight = size_t{1} << format.chromaShiftY;
  for (int32_t group = begin; group < end; ++group) {
    size_t first = 0, last = 0;
    GroupRows(format, group, &first, &last);
    for (size_t row = first; row < last; ++row) {
      if (bits == 8) {
        kernels.lumaFromFilter8(pixels + row * width, samples + row * width, format.width);
        continue;
      }
      for (size_t i = row * width; i < (row + 1) * width; ++i) {
        const int32_t value = pixels[i].y;
        if (value != LumaToFilter(planes.y.Get(i), bits)) planes.y.Set(i, LumaFromFilter(value, bits));
      }
    }
    if (format.mono) continue;
    const size_t cy = static_cast<size_t>(group);
    size_t cx = 0;
    if (bits == 8 && last - first == blockHeight) {
      // Whole blocks through the kernel; a narrower last block (odd width) as the reference.
      const size_t blocks = width / blockWidth;
      uint8_t* cb = samples + lumaBytes + cy * chromaWidth;
      kernels.chromaFromFilter8[format.chromaShiftX][format.chromaShiftY](
          pixels + first * width, blockHeight == 2 ? pixels + (first + 1) * width : nullptr, cb, cb + chromaBytes,
          static_cast<int32_t>(blocks));
      cx = blocks;
    }
    for (; cx < chromaWidth; ++cx) ChromaBlockBack(format, planes, pixels, cx, cy);
  }
}

void Y4mToFilter(const Y4mFormat& format, const uint8_t* samples, YcPixel* pixels) {
  Y4mToFilterRows(format, ConvertKernelsFor(DetectedCpuLevel()), samples, pixels, 0, ConversionRowGroups(format));
}

void FilterToY4m(const Y4mFormat& format, const YcPixel* pixels, uint8_t* samples) {
  FilterToY4mRows(format, ConvertKernelsFor(DetectedCpuLevel()), pixels, samples, 0, ConversionRowGroups(format));
}

}  // namespace kalvento::host
