// SPDX-License-Identifier: LGPL-2.1-or-later
// The engine's C interface against the program: every layout the command line reads, fed
// as planes with strides of their own, gives `kalvento denoise`'s bytes; and its errors
// are codes with a message.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "api/kalvento_engine.h"
#include "cli_helpers.h"

namespace kalvento {
namespace {

using testing::Kalvento;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// One layout under test: `bits` per sample, the `KALVENTO_CHROMA_*` value, and the chroma planes'
// subsampling as shifts, so a chroma plane is ceil(size / 2^shift) samples on each axis.
struct Layout {
  const char* tag;  // the Y4M C tag
  int32_t bits, chroma, shiftX, shiftY;
};

// A frame of `layout`: a moving gradient with noise, a cut at frame 4; planes packed.
std::string Frame(const Layout& layout, int32_t width, int32_t height, int32_t f, uint32_t* state) {
  std::string bytes;
  const int32_t bytesPerSample = layout.bits > 8 ? 2 : 1;
  const int32_t planes = layout.chroma == KALVENTO_CHROMA_MONO ? 1 : 3;
  for (int32_t p = 0; p < planes; ++p) {
    // Rounding up keeps odd sizes whole: 4:2:0 at 68 x 50 gives 34 x 25 chroma, and 4:1:1 gives
    // (68 + 3) >> 2 = 17 columns.
    const int32_t w = p == 0 ? width : (width + (1 << layout.shiftX) - 1) >> layout.shiftX;
    const int32_t h = p == 0 ? height : (height + (1 << layout.shiftY) - 1) >> layout.shiftY;
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        *state = *state * 1664525u + 1013904223u;
        // Before frame 4 a gradient that moves 3 levels a frame; from frame 4 a different picture,
        // the cut. The state's top four bits minus 8 add noise of -8..7.
        const int32_t base = (f < 4 ? 2 * x + y + 3 * f : 220 - 3 * y + x) + static_cast<int32_t>(*state >> 28) - 8;
        // The 8-bit value is scaled up to the layout's depth and the low bits are filled from the
        // state's top byte, so deep layouts vary below the eighth bit; at 8 bits the modulus is 1
        // and nothing is added.
        const int32_t value = std::clamp(base, 0, 255) << (layout.bits - 8) |
                              static_cast<int32_t>(*state >> 24) % (1 << (layout.bits - 8));
        bytes += static_cast<char>(value & 0xff);
        if (bytesPerSample == 2) bytes += static_cast<char>(value >> 8);
      }
    }
  }
  return bytes;
}

// For each layout and preset, the program's output file and the engine's frames, written as a Y4M
// file with the same header, must be the same bytes.
TEST(EngineApi, EveryLayoutFedAsStridedPlanesGivesTheProgramsBytes) {
  const Layout layouts[] = {{"C420jpeg", 8, KALVENTO_CHROMA_420, 1, 1},
                            {"C422p10", 10, KALVENTO_CHROMA_422, 1, 0},
                            {"C444p16", 16, KALVENTO_CHROMA_444, 0, 0},
                            {"C411", 8, KALVENTO_CHROMA_411, 2, 0},
                            {"Cmono12", 12, KALVENTO_CHROMA_MONO, 0, 0}};
  constexpr int32_t kWidth = 68, kHeight = 50, kFrames = 7;
  for (const Layout& layout : layouts) {
    TempDir dir;
    // The seed is reset for each layout, so the frames do not depend on the layouts tested before.
    uint32_t state = 7;
    std::vector<std::string> frames;
    for (int32_t f = 0; f < kFrames; ++f) frames.push_back(Frame(layout, kWidth, kHeight, f, &state));
    const std::string header = "YUV4MPEG2 W68 H50 F25:1 Ip A1:1 " + std::string(layout.tag);
    WriteFile(dir.path() / "in.y4m", testing::Y4m(header, frames));
    for (const char* preset : {"live", "best", "motion"}) {
      const auto run = Kalvento({"denoise", (dir.path() / "in.y4m").string(), "-o", (dir.path() / "out.y4m").string(),
                                 "-y", "-q", "--preset", preset});
      ASSERT_EQ(run.status, 0) << run.err;
      const std::string program = ReadFile(dir.path() / "out.y4m");

      KalventoEngineConfig config;
      kalvento_engine_default_config(&config);
      config.preset = preset;
      config.threads = 2;
      // Width, height, bits and chroma, in that order.
      const KalventoEngineLayout engineLayout = {kWidth, kHeight, layout.bits, layout.chroma};
      char message[200];
      // On failure the text of the error goes into `message`, at most `sizeof message` bytes.
      KalventoEngine* engine = kalvento_engine_create(&config, &engineLayout, message, sizeof message);
      ASSERT_NE(engine, nullptr) << message;
      std::string out = header + "\n";
      // Takes every frame that is ready and writes it as a Y4M "FRAME" record. Only `w * bytes`
      // bytes of each row are copied, so whatever the engine keeps past a row's end in its stride
      // is left out.
      auto drain = [&] {
        KalventoEngineFrame frame;
        while (kalvento_engine_receive(engine, &frame) == KALVENTO_ENGINE_OK) {
          out += "FRAME\n";
          const int32_t bytes = layout.bits > 8 ? 2 : 1;
          for (int32_t p = 0; p < (layout.chroma == KALVENTO_CHROMA_MONO ? 1 : 3); ++p) {
            const int32_t h = p == 0 ? kHeight : (kHeight + (1 << layout.shiftY) - 1) >> layout.shiftY;
            const int32_t w = p == 0 ? kWidth : (kWidth + (1 << layout.shiftX) - 1) >> layout.shiftX;
            for (int32_t y = 0; y < h; ++y) {
              out.append(reinterpret_cast<const char*>(frame.data[p]) + y * frame.strides[p],
                         static_cast<size_t>(w * bytes));
            }
          }
        }
      };
      // Each packed frame is laid out again as planes whose rows are longer than their samples, so
      // the engine must honour the strides to give the program's bytes.
      for (const std::string& packed : frames) {
        // Each plane copied into rows 13 bytes longer than its samples.
        std::vector<std::vector<uint8_t>> planes(3);
        KalventoEnginePlanes in{};
        size_t at = 0;
        for (int32_t p = 0; p < (layout.chroma == KALVENTO_CHROMA_MONO ? 1 : 3); ++p) {
          const int32_t h = p == 0 ? kHeight : (kHeight + (1 << layout.shiftY) - 1) >> layout.shiftY;
          const int32_t w =
              (p == 0 ? kWidth : (kWidth + (1 << layout.shiftX) - 1) >> layout.shiftX) * (layout.bits > 8 ? 2 : 1);
          // Example: 10-bit 4:2:2 chroma is 34 samples, 68 bytes a row, so its stride is 81.
          in.strides[p] = w + 13;
          // The padding holds 0xee, a value not taken from the frame.
          planes[static_cast<size_t>(p)].assign(static_cast<size_t>(in.strides[p] * h), 0xee);
          // `at` walks through the packed frame across all planes, advancing one row of `w` bytes
          // at a time.
          for (int32_t y = 0; y < h; ++y, at += static_cast<size_t>(w)) {
            std::copy(packed.begin() + static_cast<std::ptrdiff_t>(at),
                      packed.begin() + static_cast<std::ptrdiff_t>(at) + w,
                      planes[static_cast<size_t>(p)].begin() + y * in.strides[p]);
          }
          in.data[p] = planes[static_cast<size_t>(p)].data();
        }
        // Draining after each push takes frames as soon as the engine gives them, as a streaming
        // caller would.
        ASSERT_EQ(kalvento_engine_push(engine, &in), KALVENTO_ENGINE_OK) << kalvento_engine_error(engine);
        drain();
      }
      // Flush lets out the frames still held; the second drain collects them.
      ASSERT_EQ(kalvento_engine_flush(engine), KALVENTO_ENGINE_OK) << kalvento_engine_error(engine);
      drain();
      kalvento_engine_destroy(engine);
      EXPECT_TRUE(out == program) << layout.tag << " --preset " << preset;
    }
  }
}

// With "live" each frame comes out on the push that gave it; with "best" frames are held until the
// end of their shot is known, at a cut or at an explicit discontinuity.
TEST(EngineApi, FramesComeAtOnceForwardAndAtTheEndOfEachShotBothWays) {
  const Layout layout = {"C420jpeg", 8, KALVENTO_CHROMA_420, 1, 1};
  for (const char* preset : {"live", "best"}) {
    KalventoEngineConfig config;
    kalvento_engine_default_config(&config);
    config.preset = preset;
    const KalventoEngineLayout engineLayout = {64, 48, 8, KALVENTO_CHROMA_420};
    // A null message buffer of size 0 is accepted.
    KalventoEngine* engine = kalvento_engine_create(&config, &engineLayout, nullptr, 0);
    ASSERT_NE(engine, nullptr);
    uint32_t state = 3;
    std::vector<int64_t> received;
    std::vector<int32_t> cuts;
    for (int32_t f = 0; f < 8; ++f) {
      const std::string frame = Frame(layout, 64, 48, f, &state);
      const auto* y = reinterpret_cast<const uint8_t*>(frame.data());
      // Packed 4:2:0: Cb starts after the 64 * 48 luma bytes, Cr a quarter of that later, at 3840;
      // strides 64, 32, 32.
      const KalventoEnginePlanes in = {{y, y + 64 * 48, y + 64 * 48 * 5 / 4}, {64, 32, 32}};
      ASSERT_EQ(kalvento_engine_push(engine, &in), KALVENTO_ENGINE_OK);
      // The break is signalled after frame 5 is pushed, so frames 0..5 are complete when it is
      // seen.
      if (f == 5) {
        ASSERT_EQ(kalvento_engine_discontinuity(engine), KALVENTO_ENGINE_OK);
      }
      KalventoEngineFrame out;
      while (kalvento_engine_receive(engine, &out) == KALVENTO_ENGINE_OK) {
        received.push_back(out.index);
        cuts.push_back(out.cut);
        EXPECT_NE(std::string(out.modes), "");
      }
      // Forward at once; both ways the first shot (0..3) when the cut at 4 is seen, the
      // second at the break after 5.
      const size_t expected = std::string(preset) == "live" ? static_cast<size_t>(f + 1) : f < 4 ? 0u : f < 5 ? 4u : 6u;
      EXPECT_EQ(received.size(), expected) << preset << ", frame " << f;
    }
    ASSERT_EQ(kalvento_engine_flush(engine), KALVENTO_ENGINE_OK);
    KalventoEngineFrame out;
    while (kalvento_engine_receive(engine, &out) == KALVENTO_ENGINE_OK) received.push_back(out.index);
    // Frames come out in push order, and the flush gives the rest.
    EXPECT_EQ(received, (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6, 7})) << preset;
    // Frame 4 is the one that begins the second shot.
    EXPECT_EQ(cuts.at(4), 1) << preset;
    kalvento_engine_destroy(engine);
  }
}

// Every bad configuration or layout makes create return null with a message naming the fault, and
// bad pushes return `KALVENTO_ENGINE_INVALID` with the reason in `kalvento_engine_error`.
TEST(EngineApi, ErrorsAreCodesWithAMessage) {
  KalventoEngineConfig config;
  kalvento_engine_default_config(&config);
  const KalventoEngineLayout layout = {64, 48, 8, KALVENTO_CHROMA_420};
  char message[200];
  struct Case {
    const char* preset;
    const char* chain;
    KalventoEngineLayout layout;
    int32_t threads;
    const char* says;
  };
  const Case cases[] = {
      {"sharp", nullptr, layout, 0, "unknown preset 'sharp'"},
      {nullptr, "motion+blur", layout, 0, "unknown preset 'blur'"},
      {nullptr, "motion:shift=16x0", layout, 0, "shift must be"},
      {nullptr, nullptr, layout, 0, "give a preset or a chain"},
      {"best", nullptr, {64, 48, 7, KALVENTO_CHROMA_420}, 0, "bits must be 8..16"},
      {"best", nullptr, {64, 48, 8, 9}, 0, "chroma must be"},
      {"best", nullptr, {0, 48, 8, KALVENTO_CHROMA_420}, 0, "frame size"},
      {"best", nullptr, layout, 257, "threads must be"},
  };
  // The preset, chain and threads fields are overwritten on each case, so no earlier case's values
  // carry over.
  for (const Case& c : cases) {
    config.preset = c.preset;
    config.chain = c.chain;
    config.threads = c.threads;
    EXPECT_EQ(kalvento_engine_create(&config, &c.layout, message, sizeof message), nullptr);
    EXPECT_NE(std::string(message).find(c.says), std::string::npos) << message;
  }
  // `chain` is still null from the last case, so only the preset decides.
  config.preset = "live";
  config.threads = 1;
  KalventoEngine* engine = kalvento_engine_create(&config, &layout, message, sizeof message);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(kalvento_engine_push(engine, nullptr), KALVENTO_ENGINE_INVALID);
  const std::vector<uint8_t> plane(64 * 48);
  // A luma stride of 63 is shorter than the 64-sample row.
  const KalventoEnginePlanes shortRows = {{plane.data(), plane.data(), plane.data()}, {63, 32, 32}};
  EXPECT_EQ(kalvento_engine_push(engine, &shortRows), KALVENTO_ENGINE_INVALID);
  EXPECT_NE(std::string(kalvento_engine_error(engine)).find("stride"), std::string::npos);
  KalventoEngineFrame out;
  // After only rejected pushes the engine has no frame to give, so receive asks the caller to try
  // again.
  EXPECT_EQ(kalvento_engine_receive(engine, &out), KALVENTO_ENGINE_AGAIN);
  kalvento_engine_destroy(engine);
}

}  // namespace
}  // namespace kalvento
