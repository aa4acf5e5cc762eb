// SPDX-License-Identifier: LGPL-2.1-or-later
#include "frei0r/denoiser.h"

#include <cstring>
#include <new>
#include <vector>

#include "api/kalvento_engine.h"

namespace kalvento::frei0r {
namespace {

// One filter instance through the in-process interface.
class SinglePass final : public Denoiser {
 public:
  explicit SinglePass(KalventoFilter* filter) : filter_(filter) {}
  ~SinglePass() override { kalvento_destroy(filter_); }
  SinglePass(const SinglePass&) = delete;
  SinglePass& operator=(const SinglePass&) = delete;

  bool Reconfigure(const Choice& choice) override {
    if (choice.kind != Choice::Kind::kSettings) return false;
    if (std::memcmp(&choice.settings, &settings_, sizeof settings_) != 0) {
      settings_ = choice.settings;
      kalvento_set_settings(filter_, &settings_);
    }
    return true;
  }

  void Process(KalventoPixel* pixels, int32_t width, int32_t height, int32_t frameIndex, bool restart) override {
    KalventoFrame frame = {pixels, width, height, width, frameIndex, restart ? uint32_t{KALVENTO_FRAME_RESTART} : 0u};
    kalvento_process(filter_, &frame, nullptr);
  }

 private:
  KalventoFilter* filter_;
  KalventoSettings settings_{};
};

// The engine's forward chain, fed the filter's pixels as 12-bit 4:4:4 samples: at 12 bits
// a sample is the filter's value itself (chroma offset by 2048), so the frames the engine
// filters are the plug-in's pixels exactly, and its bytes are those `kalvento denoise`
// writes for a 12-bit 4:4:4 Y4M of those pixels.
class ForwardChain final : public Denoiser {
 public:
  ForwardChain(KalventoEngine* engine, const char* chain, int32_t width, int32_t height)
      : engine_(engine), chain_(chain), planes_(6 * static_cast<size_t>(width) * static_cast<size_t>(height)) {}
  ~ForwardChain() override { kalvento_engine_destroy(engine_); }
  ForwardChain(const ForwardChain&) = delete;
  ForwardChain& operator=(const ForwardChain&) = delete;

  bool Reconfigure(const Choice& choice) override {
    return choice.kind == Choice::Kind::kForwardChain && std::strcmp(choice.chain, chain_) == 0;
  }

  void Process(KalventoPixel* pixels, int32_t width, int32_t height, int32_t, bool restart) override {
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    uint8_t* y = planes_.data();
    uint8_t* cb = y + 2 * count;
    uint8_t* cr = cb + 2 * count;
    for (size_t i = 0; i < count; ++i) {
      Put(y, i, pixels[i].y);
      Put(cb, i, pixels[i].cb + kMiddle);
      Put(cr, i, pixels[i].cr + kMiddle);
    }
    if (restart && pushed_) kalvento_engine_discontinuity(engine_);
    const int32_t stride = width * 2;
    KalventoEnginePlanes in = {{y, cb, cr}, {stride, stride, stride}};
    KalventoEngineFrame out;
    if (kalvento_engine_push(engine_, &in) != KALVENTO_ENGINE_OK ||
        kalvento_engine_receive(engine_, &out) != KALVENTO_ENGINE_OK) {
      return;  // the engine failed (out of memory): the frame passes unchanged
    }
    pushed_ = true;
    for (int32_t row = 0; row < height; ++row) {
      KalventoPixel* at = pixels + static_cast<size_t>(row) * static_cast<size_t>(width);
      const uint8_t* planes[3];
      for (int p = 0; p < 3; ++p) planes[p] = out.data[p] + static_cast<ptrdiff_t>(row) * out.strides[p];
      for (int32_t x = 0; x < width; ++x) {
        at[x].y = static_cast<int16_t>(Sample(planes[0], x));
        at[x].cb = static_cast<int16_t>(Sample(planes[1], x) - kMiddle);
        at[x].cr = static_cast<int16_t>(Sample(planes[2], x) - kMiddle);
      }
    }
  }

 private:
  static constexpr int32_t kMiddle = 2048;  // chroma's zero at 12 bits

  // The samples are two bytes each, little-endian, whatever the machine's order; the
  // converted colours lie inside 0..4095, and the clamp only keeps that so.
  static int32_t Sample(const uint8_t* row, int32_t x) { return row[2 * x] | (row[2 * x + 1] << 8); }
  static void Put(uint8_t* plane, size_t i, int32_t value) {
    const int32_t sample = value < 0 ? 0 : value > 4095 ? 4095 : value;
    plane[2 * i] = static_cast<uint8_t>(sample & 0xff);
    plane[2 * i + 1] = static_cast<uint8_t>(sample >> 8);
  }

  KalventoEngine* engine_;
  const char* chain_;
  std::vector<uint8_t> planes_;  // Y, Cb, Cr, each width x height samples of two bytes
  bool pushed_ = false;
};

}  // namespace

std::unique_ptr<Denoiser> MakeDenoiser(const Choice& choice, int32_t width, int32_t height, KalventoBandRunner runner,
                                       void* runnerContext, int32_t threads) {
  if (choice.kind == Choice::Kind::kForwardChain) {
    KalventoEngineConfig config;
    kalvento_engine_default_config(&config);
    config.preset = choice.chain;
    config.threads = threads;
    const KalventoEngineLayout layout = {width, height, 12, KALVENTO_CHROMA_444};
    KalventoEngine* engine = kalvento_engine_create(&config, &layout, nullptr, 0);
    if (engine == nullptr) return nullptr;
    try {
      return std::make_unique<ForwardChain>(engine, choice.chain, width, height);
    } catch (const std::bad_alloc&) {
      kalvento_engine_destroy(engine);
      return nullptr;
    }
  }
  if (choice.kind != Choice::Kind::kSettings) return nullptr;
  KalventoFilter* filter = kalvento_create(KALVENTO_CPU_BEST, runner, runnerContext);
  if (filter == nullptr) return nullptr;
  std::unique_ptr<Denoiser> denoiser(new (std::nothrow) SinglePass(filter));
  if (!denoiser) {
    kalvento_destroy(filter);
    return nullptr;
  }
  denoiser->Reconfigure(choice);
  return denoiser;
}

}  // namespace kalvento::frei0r
