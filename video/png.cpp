// SPDX-License-Identifier: LGPL-2.1-or-later
// PNG pictures (the preview, the PSNR plot) encoded by FFmpeg's PNG encoder.
#include <cstring>
#include <new>

#include "video/media.h"
#include "video/media_common.h"

namespace kalvento::video {

using namespace av;

// Encodes the image as one RGB24 frame and keeps the single packet the encoder returns after a
// flush; on a false return only `error` is written and `png` keeps its old contents.
bool EncodePng(const RgbImage& image, std::string* png, std::string* error) {
  StartLog();
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (codec == nullptr) {
    *error = "this build's FFmpeg has no PNG encoder";
    return false;
  }
  // An allocation failure throws std::bad_alloc instead of returning false with a message.
  CodecPtr context(avcodec_alloc_context3(codec));
  if (!context) throw std::bad_alloc();
  context->width = image.width;
  context->height = image.height;
  context->pix_fmt = AV_PIX_FMT_RGB24;
  // avcodec_open2 refuses a video encoder without a valid time base; one picture needs no real
  // timing, so 1/1 serves.
  context->time_base = {1, 1};
  int result = avcodec_open2(context.get(), codec, nullptr);
  if (result < 0) {
    *error = "cannot open the PNG encoder: " + Reason(result);
    return false;
  }
  FramePtr frame = FrameBuffer(AV_PIX_FMT_RGB24, image.width, image.height, error);
  if (!frame) return false;
  // `image.rgb` has no row padding (width 100 gives 300-byte rows), while the frame's linesize may
  // be larger, so rows are copied one at a time.
  const size_t row = static_cast<size_t>(image.width) * 3;
  for (int32_t y = 0; y < image.height; ++y) {
    std::memcpy(frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0],
                image.rgb.data() + static_cast<size_t>(y) * row, row);
  }
  frame->pts = 0;
  PacketPtr packet = NewPacket();
  result = avcodec_send_frame(context.get(), frame.get());
  // The null frame starts draining, so the one receive that follows gets the finished picture.
  if (result >= 0) result = avcodec_send_frame(context.get(), nullptr);
  if (result >= 0) result = avcodec_receive_packet(context.get(), packet.get());
  if (result < 0) {
    *error = "cannot encode the PNG picture: " + Reason(result);
    return false;
  }
  png->assign(reinterpret_cast<const char*>(packet->data), static_cast<size_t>(packet->size));
  return true;
}

}  // namespace kalvento::video
