// SPDX-License-Identifier: LGPL-2.1-or-later
#include "cli/frame_range.h"

#include <algorithm>
#include <vector>

namespace kalvento::cli {

using namespace kalvento::video;
namespace {

// Only plain digits count: no sign, no spaces and at most 15 of them, so the value stays below
// 10^15 and the multiply-add cannot overflow int64_t. An empty text is refused.
std::optional<int64_t> Number(const std::string& text) {
  if (text.empty() || text.size() > 15) return std::nullopt;
  int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

class RangeSource : public FrameSource {
 public:
  RangeSource(std::unique_ptr<FrameSource> inner, FrameRange range) : inner_(std::move(inner)), range_(range) {}

  const SampleLayout& format() const override { return inner_->format(); }
  const VideoInfo& info() const override { return inner_->info(); }
  const std::string& y4mHeader() const override { return inner_->y4mHeader(); }
  // The inner total is trimmed to the range. With 500 frames and 120-239, end is min(500, 240) =
  // 240 and the count is 120. A range that starts past the end clamps to 0.
  std::optional<int64_t> TotalFrames() const override {
    const std::optional<int64_t> total = inner_->TotalFrames();
    if (!total) return std::nullopt;
    const int64_t end = range_.last == INT64_MAX ? *total : std::min(*total, range_.last + 1);
    return std::max<int64_t>(0, end - range_.first);
  }
  int64_t frames() const override { return std::max<int64_t>(0, inner_->frames() - range_.first); }
  bool TotalTrusted() const override { return inner_->TotalTrusted(); }
  InputDamage Damage() const override { return inner_->Damage(); }

  // Frames before the range are read into the caller's buffer, and the next read overwrites them.
  // Any result other than kFrame (end, error) is passed on at once. Once the inner frames() passes
  // `last`, kEnd comes back without a read.
  Result Read(uint8_t* samples, FrameExtras* extras, std::string* error) override {
    while (inner_->frames() < range_.first) {
      const Result got = inner_->Read(samples, extras, error);
      if (got != kFrame) return got;
    }
    if (range_.last != INT64_MAX && inner_->frames() > range_.last) return kEnd;
    return inner_->Read(samples, extras, error);
  }

 private:
  std::unique_ptr<FrameSource> inner_;
  FrameRange range_;
};

}  // namespace

std::optional<FrameRange> ParseFrameRange(const std::string& text) {
  const size_t dash = text.find('-');
  if (dash == std::string::npos) return std::nullopt;
  const std::optional<int64_t> first = Number(text.substr(0, dash));
  if (!first) return std::nullopt;
  // "120-" gives an open range. The text after the first dash must be digits only, so "1-2-3"
  // fails.
  if (dash + 1 == text.size()) return FrameRange{*first, INT64_MAX};
  const std::optional<int64_t> last = Number(text.substr(dash + 1));
  if (!last || *last < *first) return std::nullopt;
  return FrameRange{*first, *last};
}

std::string FrameRangeText(const FrameRange& range) {
  return std::to_string(range.first) + "-" + (range.last == INT64_MAX ? "" : std::to_string(range.last));
}

std::unique_ptr<FrameSource> OnlyFrames(std::unique_ptr<FrameSource> source, FrameRange range) {
  return std::make_unique<RangeSource>(std::move(source), range);
}

}  // namespace kalvento::cli
