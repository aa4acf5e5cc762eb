// SPDX-License-Identifier: LGPL-2.1-or-later
// The filter driven through its table, as a hostile host would: any geometry (empty,
// tiny, not multiples of 16, wide pitch, 480 lines, changing on continuing frames), any
// setting value, key-frame bits, skips with any answer, window messages, ExitFilter
// then more frames, failing allocations, and samples across the whole int16 range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "host/host_session.h"
#include "modes/work_memory.h"
#include "plugin/entry_points.h"

namespace {

using kalvento::FrameJob;
using kalvento::YcPixel;

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  int32_t Word() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
    return static_cast<int32_t>(v);
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Allocation number `gFailAt` (counting from 1) and every later one fail while armed.
int64_t gFailAt = -1;
int64_t gAllocations = 0;
void* Allocate(size_t bytes) {
  ++gAllocations;
  if (gFailAt >= 0 && gAllocations >= gFailAt) return nullptr;
  return std::malloc(bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  kalvento::FilterTable* table = GetFilterTable();
  kalvento::host::HostSession session(table);
  // Every run starts from a freshly loaded state: no history, no index.
  session.Exit();
  session.Message(kalvento::kRestartMessage);
  session.Init();
  gFailAt = -1;
  gAllocations = 0;
  kalvento::ModuleFilter().memory().SetHook(&Allocate);

  int32_t width = 32, height = 32, pitch = 32;
  int32_t index = 0;
  std::vector<YcPixel> frame;
  uint32_t seed = 1;
  for (int steps = 0; !in.empty() && steps < 64; ++steps) {
    switch (in.Byte() % 10) {
      case 0: {  // geometry
        const uint8_t kind = in.Byte();
        width = kind & 0x80 ? 16 * (in.Byte() % 5) : in.Byte() % 70;
        height = kind & 0x40 ? 480 : (kind & 0x20 ? 16 * (in.Byte() % 5) : in.Byte() % 70);
        pitch = width + in.Byte() % 7;
        break;
      }
      case 1:
        session.SetTrackValue(in.Byte() % 6, in.Word());
        break;
      case 2:  // small in-range-ish values are the interesting ones for the modes
        session.SetTrackValue(in.Byte() % 6, static_cast<int8_t>(in.Byte()) + 50);
        break;
      case 3:
        session.SetCheckValue(0, in.Byte() & 1);
        break;
      case 4:
        session.SetStatusFlags(index + in.Byte() % 4, static_cast<uint32_t>(in.Word()));
        break;
      case 5:
        session.SetQueryAnswer(index + in.Byte() % 4, static_cast<int8_t>(in.Byte()));
        break;
      case 6:
        session.Message(in.Byte() & 1 ? kalvento::kRestartMessage : static_cast<uint32_t>(in.Word()));
        break;
      case 7:
        if (in.Byte() & 1)
          session.Exit();
        else
          session.Init();
        break;
      case 8:
        gAllocations = 0;
        gFailAt = in.Byte() % 8;  // 0: no failure
        if (gFailAt == 0) gFailAt = -1;
        break;
      default: {  // a frame
        const int delta = in.Byte() % 8 - 2;
        index = index + delta < 0 ? 0 : index + delta;
        const uint8_t style = in.Byte();
        seed = seed * 1103515245u + in.Byte();
        frame.assign(static_cast<size_t>(pitch) * height, YcPixel{});
        for (size_t i = 0; i < frame.size(); ++i) {
          seed = seed * 1664525u + 1013904223u;
          const int16_t noise = static_cast<int16_t>(seed >> 16);
          if (style & 1) {  // whole int16 range
            frame[i] = YcPixel{noise, static_cast<int16_t>(noise * 3), static_cast<int16_t>(~noise)};
          } else {  // a moving texture with mild noise: keeps the motion search busy
            const int32_t x = static_cast<int32_t>(i % static_cast<size_t>(pitch)) + index * (style >> 4);
            const int32_t y = static_cast<int32_t>(i / static_cast<size_t>(pitch));
            frame[i] = YcPixel{static_cast<int16_t>(((x * 37) ^ (y * 91)) % 4096 + (noise & 63)),
                               static_cast<int16_t>((noise & 255) - 128), static_cast<int16_t>(x - y)};
          }
        }
        FrameJob job{};
        job.pixels = frame.data();
        job.width = width;
        job.height = height;
        job.pitch = pitch;
        job.frameIndex = index;
        if (session.Process(job) != 1) __builtin_trap();
        ++index;
        break;
      }
    }
  }
  kalvento::ModuleFilter().memory().SetHook(nullptr);
  session.Exit();
  return 0;
}
