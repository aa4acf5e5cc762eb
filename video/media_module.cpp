// SPDX-License-Identifier: LGPL-2.1-or-later
// The media module's entry point: the addresses of its own media functions.
#include "video/media_module.h"

#include "video/media.h"

namespace kalvento::video {

extern "C" __attribute__((visibility("default"))) const MediaEntryPoints* KalventoMediaEntryPoints() {
  static const MediaEntryPoints entry = {sizeof(MediaEntryPoints), &OpenMediaSource, &OpenMediaSink, &EncodePng};
  return &entry;
}

}  // namespace kalvento::video
