// SPDX-License-Identifier: LGPL-2.1-or-later
// Tests of `kalvento compare` and its metrics.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/metrics.h"
#include "cli_helpers.h"

namespace kalvento {
namespace {

using testing::Kalvento;
using testing::TempDir;
using testing::WriteFile;
using testing::Y4m;

std::string Repeat(size_t count, int value) { return std::string(count, static_cast<char>(value)); }

// 16-bit little-endian samples, all `value`.
std::string Words(size_t count, int value) {
  std::string bytes;
  for (size_t i = 0; i < count; ++i) bytes += {static_cast<char>(value & 0xff), static_cast<char>(value >> 8)};
  return bytes;
}

// 0 and 200 alternating: mean 100, variance 10000 in every window.
std::string Checker(size_t count) {
  std::string bytes;
  for (size_t i = 0; i < count; ++i) bytes += static_cast<char>((i + i / 8) % 2 ? 200 : 0);
  return bytes;
}

// Expected figures worked out by hand: PSNR = 10 log10(peak^2 / MSE); for flat windows
// SSIM = (2 a b + C1) / (a^2 + b^2 + C1); against a flat picture of the same mean,
// SSIM = C2 / (variance + C2).
TEST(Compare, MeasuresPsnrAndSsim) {
  struct Case {
    const char* header;
    std::string reference, test;
    const char* all;  // the "all" row
  };
  const Case cases[] = {
      {"YUV4MPEG2 W8 H8 Cmono", Repeat(64, 100), Repeat(64, 100), "all          inf          -   1.0000"},
      // MSE 4: 10 log10(255^2 / 4) = 42.11; SSIM (2*100*102 + 6.5025) / (100^2 + 102^2 + 6.5025).
      {"YUV4MPEG2 W8 H8 C420", Repeat(64, 100) + Repeat(32, 128), Repeat(64, 102) + Repeat(32, 128),
       "all        42.11        inf   0.9998"},
      // Cb off by 4, Cr equal: MSE 8 over both: 10 log10(1023^2 / 8) = 51.17.
      {"YUV4MPEG2 W8 H8 C444p10", Words(64, 500) + Words(64, 600) + Words(64, 700),
       Words(64, 500) + Words(64, 604) + Words(64, 700), "all          inf      51.17   1.0000"},
      // MSE 1 at 16 bits: 10 log10(65535^2) = 96.33.
      {"YUV4MPEG2 W8 H8 Cmono16", Words(64, 40000), Words(64, 40001), "all        96.33          -   1.0000"},
      // MSE 100^2: 8.13 dB. Structure lost: C2 / (10000 + C2), C2 = (0.03 * 255)^2 = 58.5225.
      {"YUV4MPEG2 W16 H8 Cmono", Checker(128), Repeat(128, 100), "all         8.13          -   0.0058"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir.path() / "ref.y4m", Y4m(c.header, {c.reference, c.reference}));
    WriteFile(dir.path() / "test.y4m", Y4m(c.header, {c.test, c.test}));
    const auto run = Kalvento({"compare", (dir.path() / "ref.y4m").string(), (dir.path() / "test.y4m").string()});
    EXPECT_EQ(run.status, 0) << c.header << ": " << run.err;
    EXPECT_EQ(run.out, std::string("frame     Y-PSNR  CbCr-PSNR   Y-SSIM\n") + c.all + "\n") << c.header;
  }
}

TEST(Compare, PerFrameRowsAndThePooledClip) {
  TempDir dir;
  const std::string header = "YUV4MPEG2 W8 H8 C420";
  const std::string same = Repeat(64, 100) + Repeat(32, 128);
  WriteFile(dir.path() / "ref.y4m", Y4m(header, {same, same}));
  WriteFile(dir.path() / "test.y4m", Y4m(header, {same, Repeat(64, 102) + Repeat(32, 128)}));
  const auto run = Kalvento({"compare", (dir.path() / "ref.y4m").string(), "-", "--per-frame"},
                            testing::ReadFile(dir.path() / "test.y4m"));
  EXPECT_EQ(run.status, 0) << run.err;
  // The clip's MSE is 2: 45.12 dB; its SSIM the mean of the frames'.
  EXPECT_EQ(run.out,
            "frame     Y-PSNR  CbCr-PSNR   Y-SSIM\n"
            "0            inf        inf   1.0000\n"
            "1          42.11        inf   0.9998\n"
            "all        45.12        inf   0.9999\n");
}

TEST(Compare, MismatchedOrBadClipsAreErrors) {
  const std::string frame420 = Repeat(96, 1);
  struct Case {
    std::string reference, test;  // a test clip "missing" is not written
    int status;
    const char* message;
  };
  const Case cases[] = {
      {Y4m("YUV4MPEG2 W8 H8 C420", {frame420}), Y4m("YUV4MPEG2 W8 H8 C444", {Repeat(192, 1)}), 1,
       "kalvento compare: the clips do not match: REF is 8x8 C420, TEST is 8x8 C444\n"},
      {Y4m("YUV4MPEG2 W8 H8 C420", {frame420}), Y4m("YUV4MPEG2 W8 H8 C420p10", {Repeat(192, 1)}), 1,
       "kalvento compare: the clips do not match: REF is 8x8 C420, TEST is 8x8 C420p10\n"},
      {Y4m("YUV4MPEG2 W8 H8", {}), Y4m("YUV4MPEG2 W8 H8", {}), 1, "kalvento compare: the clips have no frames\n"},
      {Y4m("YUV4MPEG2 W8 H8", {frame420}), Y4m("YUV4MPEG2 W8 H8", {frame420}) + "FRAME\n", 1,
       "kalvento compare: TEST: the input ends inside frame 1: 0 of its 96 bytes are there\n"},
      {Y4m("YUV4MPEG2 W8 H8", {frame420}), "missing", 1,
       "kalvento compare: TEST: cannot read: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir.path() / "REF", c.reference);
    if (c.test != "missing") WriteFile(dir.path() / "TEST", c.test);
    // Per-frame rows too would be printed before the fault is found: standard output
    // stays empty all the same.
    const auto run =
        Kalvento({"compare", (dir.path() / "REF").string(), (dir.path() / "TEST").string(), "--per-frame"});
    EXPECT_EQ(run.status, c.status) << c.message;
    EXPECT_EQ(run.out, "") << c.message;
    std::string err = run.err;
    for (const std::string name : {"REF", "TEST"}) {
      const std::string full = (dir.path() / name).string();
      for (size_t at; (at = err.find(full)) != std::string::npos;) err.replace(at, full.size(), name);
    }
    EXPECT_EQ(err, c.message);
  }
  EXPECT_EQ(Kalvento({"compare", "a.y4m"}).status, 2);
  EXPECT_EQ(Kalvento({"compare", "a.y4m", "b.y4m", "--frames"}).status, 2);
  EXPECT_EQ(Kalvento({"compare", "-", "-"}).status, 2);
}

}  // namespace
}  // namespace kalvento
