// SPDX-License-Identifier: LGPL-2.1-or-later
#include "frei0r/denoiser.h"

#include <cstring>
#include <new>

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

}  // namespace

std::unique_ptr<Denoiser> MakeDenoiser(const Choice& choice, KalventoBandRunner runner, void* runnerContext) {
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
