// SPDX-License-Identifier: LGPL-2.1-or-later
/* Denoises a yuv4mpeg2 clip through the engine's C interface (api/kalvento_engine.h) alone:
 * the same bytes as `kalvento denoise IN -o OUT --preset PRESET`.
 *
 *     denoise_y4m PRESET IN.y4m OUT.y4m [THREADS]
 *
 * The header line and each FRAME line pass through unchanged; the C tag picks the layout
 * (420*, 422, 444, 411, mono, with a depth suffix such as p10 or 16). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "api/kalvento_engine.h"

/* A line up to its newline (kept), at most size - 1 bytes; 0 at the end or when too long. */
static int ReadLine(FILE* in, char* line, size_t size) {
  size_t n = 0;
  int c;
  while ((c = fgetc(in)) != EOF) {
    // The check leaves room for the terminator: with size 1024, a line of 1022 bytes plus its
    // newline fits, and one byte more returns 0.
    if (n + 1 >= size) return 0;
    line[n++] = (char)c;
    if (c == '\n') break;
  }
  line[n] = '\0';
  // A last line that ends without a newline also returns 0, as does reaching the end of the file
  // before any byte.
  return n > 0 && line[n - 1] == '\n';
}

/* The layout of a header line; 0 when it holds none this example reads. */
static int ParseHeader(const char* header, KalventoEngineLayout* layout) {
  const char* tag;
  // With no C tag the clip is read as 420jpeg, so 4:2:0 at 8 bits.
  const char* colour = "420jpeg";
  char value[32] = "";
  layout->width = layout->height = 0;
  // Each step finds the next space; tag[1] is the letter of the tag after it and its value starts
  // at tag + 2, so the leading YUV4MPEG2 word is never read as a tag.
  for (tag = strchr(header, ' '); tag != NULL; tag = strchr(tag + 1, ' ')) {
    if (tag[1] == 'W') layout->width = atoi(tag + 2);
    if (tag[1] == 'H') layout->height = atoi(tag + 2);
    if (tag[1] == 'C') {
      size_t n = strcspn(tag + 2, " \n");
      // A C value of 32 bytes or more makes the header unreadable rather than being cut short.
      if (n >= sizeof value) return 0;
      memcpy(value, tag + 2, n);
      value[n] = '\0';
      colour = value;
    }
  }
  layout->bits = 8;
  if (strncmp(colour, "mono", 4) == 0) {
    layout->chroma = KALVENTO_CHROMA_MONO;
    // "mono16" gives 16 bits; plain "mono" keeps 8.
    if (colour[4] != '\0') layout->bits = atoi(colour + 4);
  } else if (strncmp(colour, "420", 3) == 0) {
    layout->chroma = KALVENTO_CHROMA_420;
    // "420p10" has 'p' at index 3 and gives atoi("10") = 10; "420jpeg" or "420mpeg2" have 'j' or
    // 'm' there and keep 8.
    if (colour[3] == 'p') layout->bits = atoi(colour + 4);
  } else if (strncmp(colour, "422", 3) == 0 || strncmp(colour, "444", 3) == 0 || strncmp(colour, "411", 3) == 0) {
    // The second character tells the three apart: '2' in 422, '4' in 444, '1' in 411.
    layout->chroma = colour[1] == '2'   ? KALVENTO_CHROMA_422
                     : colour[1] == '4' ? KALVENTO_CHROMA_444
                                        : KALVENTO_CHROMA_411;
    if (colour[3] == 'p') layout->bits = atoi(colour + 4);
  } else {
    return 0;
  }
  return layout->width > 0 && layout->height > 0;
}

/* Writes every frame the engine has ready, each after a plain FRAME line. */
static int Drain(KalventoEngine* engine, FILE* out, const KalventoEngineLayout* layout) {
  KalventoEngineFrame frame;
  while (kalvento_engine_receive(engine, &frame) == KALVENTO_ENGINE_OK) {
    // Samples above 8 bits take two bytes each, so row widths below are in bytes.
    const int bytes = layout->bits > 8 ? 2 : 1;
    int p;
    if (fputs("FRAME\n", out) == EOF) return 0;
    for (p = 0; p < (layout->chroma == KALVENTO_CHROMA_MONO ? 1 : 3); ++p) {
      // Plane 0 is full width; the chroma planes are a quarter of it for 411, full for 444 and
      // half for 422 and 420.
      const int shiftX = p == 0                                  ? 0
                         : layout->chroma == KALVENTO_CHROMA_411 ? 2
                         : layout->chroma == KALVENTO_CHROMA_444 ? 0
                                                                 : 1;
      const int shiftY = p == 0 || layout->chroma != KALVENTO_CHROMA_420 ? 0 : 1;
      // Odd sizes round up: a width of 1921 with shift 1 gives 961 chroma samples.
      const size_t width = (size_t)((layout->width + (1 << shiftX) - 1) >> shiftX) * (size_t)bytes;
      const int32_t height = (layout->height + (1 << shiftY) - 1) >> shiftY;
      int32_t y;
      for (y = 0; y < height; ++y) {
        // Rows are stepped by the engine's stride and only the plane's row bytes are written, so
        // any bytes past a row's end are left out of the file.
        if (fwrite(frame.data[p] + (size_t)y * (size_t)frame.strides[p], 1, width, out) != width) return 0;
      }
    }
  }
  return 1;
}

int main(int argc, char** argv) {
  KalventoEngineConfig config;
  KalventoEngineLayout layout;
  KalventoEngine* engine;
  char header[1024], line[1024], message[512];
  FILE *in, *out;
  unsigned char* frame;
  size_t frameBytes, lumaBytes, chromaBytes;
  int status = 0;
  if (argc < 4 || argc > 5) {
    fprintf(stderr, "usage: denoise_y4m PRESET IN.y4m OUT.y4m [THREADS]\n");
    return 2;
  }
  in = fopen(argv[2], "rb");
  if (in == NULL || !ReadLine(in, header, sizeof header) || !ParseHeader(header, &layout)) {
    fprintf(stderr, "denoise_y4m: %s is no Y4M clip this example reads\n", argv[2]);
    return 1;
  }
  kalvento_engine_default_config(&config);
  config.preset = argv[1];
  if (argc == 5) config.threads = atoi(argv[4]);
  // On failure the engine writes its reason into message, which is printed next.
  engine = kalvento_engine_create(&config, &layout, message, sizeof message);
  if (engine == NULL) {
    fprintf(stderr, "denoise_y4m: %s\n", message);
    return 1;
  }
  {
    // The sizes are computed once for the packed planes of a frame: luma, then two chroma planes
    // of equal size. For 1920x1080 4:2:0 at 8 bits that is 2073600 + 2 × 518400 = 3110400 bytes.
    const int bytes = layout.bits > 8 ? 2 : 1;
    const int shiftX = layout.chroma == KALVENTO_CHROMA_411 ? 2 : layout.chroma == KALVENTO_CHROMA_444 ? 0 : 1;
    const int shiftY = layout.chroma == KALVENTO_CHROMA_420 ? 1 : 0;
    const size_t chromaWidth = (size_t)((layout.width + (1 << shiftX) - 1) >> shiftX);
    const size_t chromaHeight = (size_t)((layout.height + (1 << shiftY) - 1) >> shiftY);
    lumaBytes = (size_t)layout.width * (size_t)layout.height * (size_t)bytes;
    chromaBytes = layout.chroma == KALVENTO_CHROMA_MONO ? 0 : chromaWidth * chromaHeight * (size_t)bytes;
    frameBytes = lumaBytes + 2 * chromaBytes;
  }
  frame = malloc(frameBytes);
  out = fopen(argv[3], "wb");
  if (frame == NULL || out == NULL || fputs(header, out) == EOF) {
    fprintf(stderr, "denoise_y4m: cannot write %s\n", argv[3]);
    return 1;
  }
  // Frames are read until the end of the file or the first line that does not start with FRAME.
  // Any parameters on a FRAME line are read past, and Drain writes a plain one.
  while (ReadLine(in, line, sizeof line) && strncmp(line, "FRAME", 5) == 0) {
    KalventoEnginePlanes planes;
    const int bytes = layout.bits > 8 ? 2 : 1;
    const int shiftX = layout.chroma == KALVENTO_CHROMA_411 ? 2 : layout.chroma == KALVENTO_CHROMA_444 ? 0 : 1;
    const int32_t chromaStride = ((layout.width + (1 << shiftX) - 1) >> shiftX) * bytes;
    if (fread(frame, 1, frameBytes, in) != frameBytes) {
      fprintf(stderr, "denoise_y4m: %s ends inside a frame\n", argv[2]);
      status = 1;
      break;
    }
    // The planes lie back to back with no padding, so each stride is exactly one row of samples.
    planes.data[0] = frame;
    planes.data[1] = frame + lumaBytes;
    planes.data[2] = frame + lumaBytes + chromaBytes;
    planes.strides[0] = layout.width * bytes;
    planes.strides[1] = planes.strides[2] = chromaStride;
    if (kalvento_engine_push(engine, &planes) != KALVENTO_ENGINE_OK) {
      fprintf(stderr, "denoise_y4m: %s\n", kalvento_engine_error(engine));
      status = 1;
      break;
    }
    // Output is drained after every push so that frames the engine has ready are written as they
    // come, not held to the end.
    if (!Drain(engine, out, &layout)) {
      status = 1;
      break;
    }
  }
  // After the last frame, flush lets the engine give up the frames it still holds, and the Drain
  // after it writes them.
  if (status == 0 && kalvento_engine_flush(engine) != KALVENTO_ENGINE_OK) {
    fprintf(stderr, "denoise_y4m: %s\n", kalvento_engine_error(engine));
    status = 1;
  }
  if (status == 0 && (!Drain(engine, out, &layout) || fclose(out) != 0)) {
    fprintf(stderr, "denoise_y4m: cannot write %s\n", argv[3]);
    status = 1;
  }
  kalvento_engine_destroy(engine);
  free(frame);
  fclose(in);
  return status;
}
