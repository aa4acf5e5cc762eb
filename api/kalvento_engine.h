// SPDX-License-Identifier: LGPL-2.1-or-later
/* Kalvento's engine as a plain C interface: what `kalvento denoise` runs around the filter
 * (chains of passes with shifted grids and alignment, the host's scene cuts, the noise
 * estimate that picks a preset's row, both directions over each shot) for any host. The
 * bytes a frame comes out with are those `kalvento denoise` writes for the same frames,
 * preset or chain, whatever the CPU level and threads.
 *
 * An engine is created for one frame layout, fed frames in order, and gives its frames
 * back in order: at once when it runs forward only (`live`, a single-pass preset, a chain
 * without both directions), at the end of each shot (at the next cut, a discontinuity or
 * the flush) when it runs both directions (`best`, `auto`). Engines are independent and
 * may be used on different threads at once; one engine is used by one thread at a time.
 * No function aborts or throws: each returns KALVENTO_ENGINE_OK or an error code, and
 * kalvento_engine_error says what went wrong.
 *
 * Example: every frame through `best`, each output frame as it comes.
 *
 *     KalventoEngineConfig config;
 *     kalvento_engine_default_config(&config);
 *     config.preset = "best";
 *     KalventoEngineLayout layout = {width, height, 8, KALVENTO_CHROMA_420};
 *     char message[256];
 *     KalventoEngine* engine = kalvento_engine_create(&config, &layout, message, sizeof message);
 *     if (engine == NULL) { fprintf(stderr, "%s\n", message); return 1; }
 *     for (each input frame) {
 *       KalventoEnginePlanes in = {{y, cb, cr}, {ystride, cstride, cstride}};
 *       if (kalvento_engine_push(engine, &in) != KALVENTO_ENGINE_OK) ...kalvento_engine_error(engine)...
 *       KalventoEngineFrame out;
 *       while (kalvento_engine_receive(engine, &out) == KALVENTO_ENGINE_OK) write(out);
 *     }
 *     kalvento_engine_flush(engine);
 *     ...receive the rest as above...
 *     kalvento_engine_destroy(engine);
 */
#ifndef KALVENTO_API_KALVENTO_ENGINE_H_
#define KALVENTO_API_KALVENTO_ENGINE_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Return codes. */
enum {
  KALVENTO_ENGINE_OK = 0,
  KALVENTO_ENGINE_AGAIN = 1,    /* receive: no frame ready yet */
  KALVENTO_ENGINE_INVALID = -1, /* a bad argument: the message names it */
  KALVENTO_ENGINE_FAILED = -2,  /* the run failed (memory, the frame store): the engine takes no more frames */
};

/* Chroma layouts, as the command line reads them. */
enum {
  KALVENTO_CHROMA_420 = 0,
  KALVENTO_CHROMA_422 = 1,
  KALVENTO_CHROMA_444 = 2,
  KALVENTO_CHROMA_411 = 3,
  KALVENTO_CHROMA_MONO = 4
};

/* Where the restarts at scene cuts come from (the command line's --scene-cuts). */
enum {
  KALVENTO_CUTS_HOST = 0,   /* the host's detector on the input: every pass restarts there (the default) */
  KALVENTO_CUTS_FILTER = 1, /* the filter's own test in the motion-compensated mode */
  KALVENTO_CUTS_OFF = 2
};

typedef struct KalventoEngineConfig {
  /* A preset's name ("light", "default", "strong", "adaptive", "motion", "transform",
   * "live", "best", "auto"), or NULL for `chain`. */
  const char* preset;
  /* A chain of passes as --passes takes it ("motion+transform:align=on/transform"), used
   * when `preset` is NULL. */
  const char* chain;
  int32_t bothDirections; /* 1: each shot also run backward and averaged (best and auto set it themselves) */
  int32_t autoKeyFrame;   /* 1: as --auto-keyframe (the motion preset sets it itself) */
  int32_t sceneCuts;      /* KALVENTO_CUTS_* */
  int32_t cpuLevel;       /* KALVENTO_CPU_* of api/kalvento.h (-1: the best the processor has) */
  int32_t threads;        /* 1..256 working on each frame; 0: every core */
} KalventoEngineConfig;

/* The frames' layout: 8 to 16 bits (above 8 each sample two bytes, little-endian). */
typedef struct KalventoEngineLayout {
  int32_t width;
  int32_t height;
  int32_t bits;
  int32_t chroma; /* KALVENTO_CHROMA_* */
} KalventoEngineLayout;

/* A frame's planes: Y, Cb, Cr (Cb and Cr unused for mono), each row `strides[i]` bytes
 * after the last (at least the row's samples). */
typedef struct KalventoEnginePlanes {
  const uint8_t* data[3];
  int32_t strides[3];
} KalventoEnginePlanes;

/* An output frame: its planes in the engine's memory, packed (strides are the rows'
 * bytes), valid until the next call on the engine. */
typedef struct KalventoEngineFrame {
  const uint8_t* data[3];
  int32_t strides[3];
  int64_t index;     /* the input frame's number, counted from 0 */
  int32_t cut;       /* 1: a scene cut was found here (the host's, or the filter's without host cuts) */
  int32_t restarted; /* 1: the passes restarted at it */
  int32_t keyFrame;  /* 1: the filter marked it as a key frame */
  const char* modes; /* the passes' modes, "motion+transform" ("none" for a pass it went through unchanged) */
} KalventoEngineFrame;

/* The defaults: preset "default", host cuts, the best CPU level, every core. */
void kalvento_engine_default_config(KalventoEngineConfig* config);

/* A new engine, or NULL with `message` (`messageSize` bytes, may be 0) saying why. */
typedef struct KalventoEngine KalventoEngine;
KalventoEngine* kalvento_engine_create(const KalventoEngineConfig* config, const KalventoEngineLayout* layout,
                                       char* message, size_t messageSize);

/* The next frame in order. */
int32_t kalvento_engine_push(KalventoEngine* engine, const KalventoEnginePlanes* planes);

/* The next output frame: KALVENTO_ENGINE_OK with `frame` filled, or KALVENTO_ENGINE_AGAIN. */
int32_t kalvento_engine_receive(KalventoEngine* engine, KalventoEngineFrame* frame);

/* The stream breaks before the next frame (a seek, a gap): the passes restart there and
 * with both directions the shot in hand is finished (its frames can be received). */
int32_t kalvento_engine_discontinuity(KalventoEngine* engine);

/* The end of the frames: everything still held can be received. */
int32_t kalvento_engine_flush(KalventoEngine* engine);

/* The last error's message ("" when none). */
const char* kalvento_engine_error(const KalventoEngine* engine);

void kalvento_engine_destroy(KalventoEngine* engine);

#ifdef __cplusplus
}
#endif

#endif /* KALVENTO_API_KALVENTO_ENGINE_H_ */
