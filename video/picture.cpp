// Drawing the before/after picture and the PSNR plot into RGB buffers.
#include "video/picture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kalvento::host {
namespace {

// Samples of one plane, 8-bit or 16-bit little-endian.
int32_t Sample(const uint8_t* plane, size_t i, bool wide) {
  return wide ? static_cast<int32_t>(plane[2 * i] | (plane[2 * i + 1] << 8)) : static_cast<int32_t>(plane[i]);
}

uint8_t ToByte(double value) { return static_cast<uint8_t>(std::clamp(std::lround(value * 255.0), 0L, 255L)); }

// A 5 x 7 bitmap font with the characters the plot needs: each row's five bits, the
// leftmost in bit 4.
struct Glyph {
  char c;
  uint8_t rows[7];
};
constexpr Glyph kFont[] = {
    {'0', {0x0e, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0e}}, {'1', {0x04, 0x0c, 0x04, 0x04, 0x04, 0x04, 0x0e}},
    {'2', {0x0e, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1f}}, {'3', {0x1f, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0e}},
    {'4', {0x02, 0x06, 0x0a, 0x12, 0x1f, 0x02, 0x02}}, {'5', {0x1f, 0x10, 0x1e, 0x01, 0x01, 0x11, 0x0e}},
    {'6', {0x06, 0x08, 0x10, 0x1e, 0x11, 0x11, 0x0e}}, {'7', {0x1f, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0e, 0x11, 0x11, 0x0e, 0x11, 0x11, 0x0e}}, {'9', {0x0e, 0x11, 0x11, 0x0f, 0x01, 0x02, 0x0c}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0c, 0x0c}}, {'-', {0x00, 0x00, 0x00, 0x1f, 0x00, 0x00, 0x00}},
    {'d', {0x01, 0x01, 0x0d, 0x13, 0x11, 0x11, 0x0f}}, {'B', {0x1e, 0x11, 0x11, 0x1e, 0x11, 0x11, 0x1e}},
    {'f', {0x06, 0x09, 0x08, 0x1c, 0x08, 0x08, 0x08}}, {'r', {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10}},
    {'a', {0x00, 0x00, 0x0e, 0x01, 0x0f, 0x11, 0x0f}}, {'m', {0x00, 0x00, 0x1a, 0x15, 0x15, 0x11, 0x11}},
    {'e', {0x00, 0x00, 0x0e, 0x11, 0x1f, 0x10, 0x0e}}, {'Y', {0x11, 0x11, 0x0a, 0x04, 0x04, 0x04, 0x04}},
    {'C', {0x0e, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0e}}, {'b', {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x1e}},
    {'P', {0x1e, 0x11, 0x11, 0x1e, 0x10, 0x10, 0x10}}, {'S', {0x0f, 0x10, 0x10, 0x0e, 0x01, 0x01, 0x1e}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}}, {'R', {0x1e, 0x11, 0x11, 0x1e, 0x14, 0x12, 0x11}},
};
constexpr int kGlyphWidth = 6;  // with one column of space

void DrawText(RgbImage* image, int32_t x, int32_t y, const std::string& text, const uint8_t colour[3]) {
  for (const char c : text) {
    for (const Glyph& glyph : kFont) {
      if (glyph.c != c) continue;
      for (int row = 0; row < 7; ++row) {
        for (int col = 0; col < 5; ++col) {
          if ((glyph.rows[row] >> (4 - col)) & 1) image->Set(x + col, y + row, colour);
        }
      }
    }
    x += kGlyphWidth;
  }
}

int32_t TextWidth(const std::string& text) { return static_cast<int32_t>(text.size()) * kGlyphWidth - 1; }

void FillRect(RgbImage* image, int32_t x0, int32_t y0, int32_t x1, int32_t y1, const uint8_t colour[3]) {
  for (int32_t y = y0; y < y1; ++y) {
    for (int32_t x = x0; x < x1; ++x) image->Set(x, y, colour);
  }
}

// A line two pixels thick.
void DrawLine(RgbImage* image, int32_t x0, int32_t y0, int32_t x1, int32_t y1, const uint8_t colour[3]) {
  const int32_t dx = std::abs(x1 - x0);
  const int32_t dy = -std::abs(y1 - y0);
  const int32_t sx = x0 < x1 ? 1 : -1;
  const int32_t sy = y0 < y1 ? 1 : -1;
  int32_t err = dx + dy;
  for (;;) {
    FillRect(image, x0, y0, x0 + 2, y0 + 2, colour);
    if (x0 == x1 && y0 == y1) break;
    const int32_t e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
}

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// A step of 1, 2 or 5 times a power of ten that cuts `span` into at most `most` parts.
double NiceStep(double span, int most) {
  double step = std::pow(10.0, std::floor(std::log10(span / most)));
  for (int i = 0; span / step > most; ++i) step *= i % 3 == 1 ? 2.5 : 2;  // 1, 2, 5, 10, 20, 50, ...
  return step;
}

}  // namespace

void RgbImage::Set(int32_t x, int32_t y, const uint8_t colour[3]) {
  if (x < 0 || y < 0 || x >= width || y >= height) return;
  uint8_t* pixel = &rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3];
  pixel[0] = colour[0];
  pixel[1] = colour[1];
  pixel[2] = colour[2];
}

void DrawFrame(const Y4mFormat& format, const VideoInfo& info, const uint8_t* samples, int32_t left, RgbImage* image) {
  // Luma weights of red and blue.
  double kr = 0.299, kb = 0.114;
  if (info.matrix == 1 || (info.matrix == 2 && format.height > 576)) {
    kr = 0.2126;
    kb = 0.0722;
  } else if (info.matrix == 9 || info.matrix == 10) {
    kr = 0.2627;
    kb = 0.0593;
  }
  const double kg = 1 - kr - kb;
  const bool wide = format.bits > 8;
  const double unit = static_cast<double>(int64_t{1} << (format.bits - 8));  // one 8-bit step
  const bool full = info.range == ColourRange::kFull;
  const double lumaZero = full ? 0 : 16 * unit;
  const double lumaSpan = full ? 255 * unit : 219 * unit;
  const double chromaSpan = full ? 255 * unit : 224 * unit;
  const double middle = 128 * unit;
  const size_t width = static_cast<size_t>(format.width);
  const size_t chromaWidth = static_cast<size_t>(format.ChromaWidth());
  const size_t luma = static_cast<size_t>(format.LumaSamples()) * static_cast<size_t>(format.BytesPerSample());
  const size_t chroma = static_cast<size_t>(format.ChromaSamples()) * static_cast<size_t>(format.BytesPerSample());
  const uint8_t* cbPlane = samples + luma;
  const uint8_t* crPlane = samples + luma + chroma;
  for (int32_t row = 0; row < format.height; ++row) {
    for (int32_t x = 0; x < format.width; ++x) {
      const double y =
          (Sample(samples, static_cast<size_t>(row) * width + static_cast<size_t>(x), wide) - lumaZero) / lumaSpan;
      double cb = 0, cr = 0;
      if (!format.mono) {
        const size_t c = (static_cast<size_t>(row) >> format.chromaShiftY) * chromaWidth +
                         (static_cast<size_t>(x) >> format.chromaShiftX);
        cb = (Sample(cbPlane, c, wide) - middle) / chromaSpan;
        cr = (Sample(crPlane, c, wide) - middle) / chromaSpan;
      }
      const double r = y + 2 * (1 - kr) * cr;
      const double b = y + 2 * (1 - kb) * cb;
      const double g = (y - kr * r - kb * b) / kg;
      const uint8_t colour[3] = {ToByte(r), ToByte(g), ToByte(b)};
      image->Set(left + x, row, colour);
    }
  }
}

RgbImage SideBySide(const Y4mFormat& format, const VideoInfo& info, const uint8_t* before, const uint8_t* after) {
  constexpr int32_t kGap = 8;
  RgbImage image(2 * format.width + kGap, format.height, 255);
  DrawFrame(format, info, before, 0, &image);
  DrawFrame(format, info, after, format.width + kGap, &image);
  return image;
}

RgbImage PlotPsnr(const std::vector<double>& luma, const std::vector<double>& chroma) {
  constexpr int32_t kWidth = 720, kHeight = 360;
  constexpr int32_t kLeft = 52, kRight = kWidth - 16, kTop = 24, kBottom = kHeight - 36;
  static constexpr uint8_t kBlack[3] = {0, 0, 0};
  static constexpr uint8_t kGrid[3] = {225, 225, 225};
  static constexpr uint8_t kLuma[3] = {31, 90, 200};
  static constexpr uint8_t kChroma[3] = {235, 120, 20};
  RgbImage image(kWidth, kHeight, 255);

  // The decibel range: whole steps around every finite value, at least one step.
  double low = INFINITY, high = -INFINITY;
  for (const std::vector<double>* series : {&luma, &chroma}) {
    for (const double v : *series) {
      if (std::isfinite(v)) {
        low = std::min(low, v);
        high = std::max(high, v);
      }
    }
  }
  if (!std::isfinite(low)) low = high = 100;  // identical clips: nothing but infinity
  double step = NiceStep(std::max(high - low, 0.5), 6);
  low = std::floor(low / step) * step;
  high = std::max(std::ceil(high / step) * step, low + step);
  step = NiceStep(high - low, 6);

  const size_t frames = std::max(luma.size(), chroma.size());
  const double lastFrame = frames > 1 ? static_cast<double>(frames - 1) : 1.0;
  auto px = [&](double frame) {
    return kLeft + static_cast<int32_t>(std::lround(frame / lastFrame * (kRight - kLeft)));
  };
  auto py = [&](double db) {
    if (!std::isfinite(db)) return kTop;
    return kBottom - static_cast<int32_t>(std::lround((db - low) / (high - low) * (kBottom - kTop)));
  };

  // Grid lines and labels: decibels on the left, frames below.
  for (double db = low; db <= high + step / 2; db += step) {
    const int32_t y = py(db);
    FillRect(&image, kLeft, y, kRight + 1, y + 1, kGrid);
    const std::string label = Number(db);
    DrawText(&image, kLeft - 6 - TextWidth(label), y - 3, label, kBlack);
  }
  const double frameStep = std::max(1.0, NiceStep(lastFrame, 10));
  for (double f = 0; f <= lastFrame + 0.5; f += frameStep) {
    const int32_t x = px(f);
    FillRect(&image, x, kTop, x + 1, kBottom, kGrid);
    FillRect(&image, x, kBottom, x + 1, kBottom + 4, kBlack);
    const std::string label = Number(f);
    DrawText(&image, x - TextWidth(label) / 2, kBottom + 8, label, kBlack);
  }
  FillRect(&image, kLeft, kTop, kLeft + 1, kBottom + 1, kBlack);
  FillRect(&image, kLeft, kBottom, kRight + 1, kBottom + 1, kBlack);
  DrawText(&image, 8, 8, "PSNR dB", kBlack);
  DrawText(&image, (kLeft + kRight) / 2 - TextWidth("frame") / 2, kHeight - 12, "frame", kBlack);

  // The series, and their legend at the top right.
  int32_t legend = kRight - 4;
  const std::pair<const std::vector<double>*, const uint8_t*> series[] = {{&chroma, kChroma}, {&luma, kLuma}};
  for (const auto& [values, colour] : series) {
    if (values->empty()) continue;
    const std::string name = values == &luma ? "Y" : "CbCr";
    legend -= TextWidth(name);
    DrawText(&image, legend, 8, name, colour);
    FillRect(&image, legend - 18, 11, legend - 4, 13, colour);
    legend -= 30;
    if (values->size() == 1) FillRect(&image, px(0) - 2, py((*values)[0]) - 2, px(0) + 3, py((*values)[0]) + 3, colour);
    for (size_t i = 1; i < values->size(); ++i) {
      DrawLine(&image, px(static_cast<double>(i - 1)), py((*values)[i - 1]), px(static_cast<double>(i)),
               py((*values)[i]), colour);
    }
  }
  return image;
}

}  // namespace kalvento::host
