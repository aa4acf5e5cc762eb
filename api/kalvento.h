// SPDX-License-Identifier: LGPL-2.1-or-later
/* Kalvento's in-process interface: the filter as an object a host creates, feeds frame by
 * frame and destroys, for hosts other than the plug-in table (a GStreamer element, an
 * editor's render engine, the command-line program). Plain C, so that a C plug-in
 * framework needs no C++ at its boundary.
 *
 * Every instance is independent: its own history, last frame, motion state, kernels and
 * band runner. Instances may be used on different threads at once; one instance is used
 * by one thread at a time. The bytes a frame comes out with are those the plug-in module
 * gives for the same frames, settings and key frames through its table.
 *
 * Example: denoise a sequence with the motion-compensated mode, on the calling thread.
 *
 *     KalventoSettings settings;
 *     kalvento_default_settings(&settings);
 *     settings.adaptA = 90;
 *     KalventoFilter* filter = kalvento_create(KALVENTO_CPU_BEST, NULL, NULL);
 *     if (filter == NULL) return -1;                  // out of memory
 *     kalvento_set_settings(filter, &settings);
 *     for (int32_t i = 0; i < frames; ++i) {
 *       KalventoFrame frame = {pixels[i], width, height, width, i, 0};
 *       KalventoResult result;
 *       kalvento_process(filter, &frame, &result);    // pixels[i] rewritten in place
 *       if (result.sceneCut) printf("cut at %d\n", i);
 *     }
 *     kalvento_destroy(filter);
 */
#ifndef KALVENTO_API_KALVENTO_H_
#define KALVENTO_API_KALVENTO_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One pixel: signed 16-bit luma and colour differences, luma 0..4095 spanning the 8-bit
 * range (16 units a step); 6 bytes, no padding. */
typedef struct KalventoPixel {
  int16_t y;
  int16_t cb;
  int16_t cr;
} KalventoPixel;

/* The settings, with the plug-in's track-bar names, ranges and defaults. A value outside
 * its range acts as the nearest end of it. */
typedef struct KalventoSettings {
  int32_t lumaStrength;   /* 1..100, 30 */
  int32_t chromaStrength; /* 0..100, 15 */
  int32_t threshold;      /* 0..300, 0 */
  int32_t adaptA;         /* 0..100, 0: non-zero selects the motion-compensated mode */
  int32_t scLevel;        /* 1..50, 20: scene-cut sensitivity of that mode */
  int32_t adaptB;         /* 0..100, 0: non-zero (adaptA 0) selects the transform mode */
  int32_t autoKeyFrame;   /* 0 or 1, 0: report the motion mode's scene cuts as key frames */
} KalventoSettings;

/* Instruction-set levels for kalvento_create; a level the processor lacks is lowered to
 * the best it has. */
enum {
  KALVENTO_CPU_BEST = -1,
  KALVENTO_CPU_NONE = 0, /* the plain scalar kernels */
  KALVENTO_CPU_SSE2 = 1,
  KALVENTO_CPU_AVX2 = 2,
  KALVENTO_CPU_AVX512 = 3
};

/* Threads are the host's. The filter splits a frame's independent work into items and
 * calls the runner, which must run task over [0, count) in bands that cover it exactly
 * once (on any threads, in any order) and return when all are done. The result is the
 * same bytes whatever the runner does. Neither may throw or unwind. */
typedef void (*KalventoBandTask)(void* taskContext, int32_t begin, int32_t end);
typedef void (*KalventoBandRunner)(void* runnerContext, int32_t count, KalventoBandTask task, void* taskContext);

/* What the host knows of a frame, in KalventoFrame.flags. */
enum {
  /* A key frame: the recursion restarts at it. */
  KALVENTO_FRAME_KEY = 1,
  /* The frame before this one was left out and may be carried across: a frame whose index
   * is the last one's plus 2 continues the recursion. */
  KALVENTO_FRAME_AFTER_SKIP = 2,
  /* Restart here whatever the index (a seek, a flush, a break the host saw). */
  KALVENTO_FRAME_RESTART = 4
};

/* A frame, rewritten in place: height rows of pitch pixels, the first width of each row
 * the image; the rest of a row is never read or written. A frame continues the recursion
 * when its index is the last frame's plus 1 (or plus 2 with KALVENTO_FRAME_AFTER_SKIP),
 * it is not a key frame, and its width, height and pitch are the last frame's. */
typedef struct KalventoFrame {
  KalventoPixel* pixels;
  int32_t width;
  int32_t height;
  int32_t pitch;
  int32_t frameIndex;
  uint32_t flags;
} KalventoFrame;

/* Which mode filtered a frame. */
enum {
  KALVENTO_MODE_NONE = 0, /* not filtered: a restart, an unusable frame, memory ran out */
  KALVENTO_MODE_FIXED = 1,
  KALVENTO_MODE_ADAPTIVE = 2,
  KALVENTO_MODE_MOTION = 3,
  KALVENTO_MODE_TRANSFORM = 4
};

/* What happened to a frame. */
typedef struct KalventoResult {
  int32_t mode;      /* KALVENTO_MODE_*: the mode that filtered it; NONE when it passed unchanged */
  int32_t restarted; /* 1: the recursion restarted at it (it passed unchanged and is the new history) */
  int32_t sceneCut;  /* 1: the motion mode found a scene cut (it passed unchanged) */
  int32_t keyFrame;  /* 1: a scene cut reported as a key frame (autoKeyFrame on) */
} KalventoResult;

/* The defaults (the plug-in's track-bar defaults). */
void kalvento_default_settings(KalventoSettings* settings);

/* A new instance with the kernels of `cpuLevel` (KALVENTO_CPU_*) and a band runner
 * (NULL: every task as one band on the calling thread; runnerContext is handed to it).
 * Starts with the default settings and no history. NULL when memory runs out. */
typedef struct KalventoFilter KalventoFilter;
KalventoFilter* kalvento_create(int32_t cpuLevel, KalventoBandRunner runner, void* runnerContext);

/* The level an instance's kernels were chosen for (KALVENTO_CPU_NONE..AVX512). */
int32_t kalvento_cpu_level(const KalventoFilter* filter);

/* Takes effect from the next frame. */
void kalvento_set_settings(KalventoFilter* filter, const KalventoSettings* settings);

/* Filters one frame in place (or hands it back unchanged) and keeps it as the history;
 * `result` (may be NULL) says what happened. Returns 0, or -1 when the frame was unusable
 * (negative sizes, pitch below width, over 2 GiB, no pixels): it is left untouched and
 * the next frame restarts. */
int32_t kalvento_process(KalventoFilter* filter, KalventoFrame* frame, KalventoResult* result);

/* The next frame restarts the recursion; the history storage is kept. */
void kalvento_restart(KalventoFilter* filter);

/* Moves the history by whole pixels (a host that follows the picture's pan): pixel (x, y)
 * of the history takes what pixel (x + dx, y + dy) held, or `fill`'s pixel (x, y) where
 * that lies outside the picture; the next frame that continues the recursion is filtered
 * against the moved history. Returns 0, or -1 changing nothing when no history is held or
 * `fill`'s width, height and pitch are not the history's. */
int32_t kalvento_move_history(KalventoFilter* filter, int32_t dx, int32_t dy, const KalventoFrame* fill);

/* The history the next frame that continues the recursion is filtered against: `history`
 * gets its pixels, width, height and pitch (the last frame's), the last frame's index and
 * flags 0. A host may change the pixels in place before the next frame (the picture's
 * levels follow a fade, as kalvento_move_history follows its pan); they stay valid until
 * the next call that takes the instance. Returns 0, or -1 (history untouched) when no
 * history is held. */
int32_t kalvento_history(KalventoFilter* filter, KalventoFrame* history);

/* Releases everything; NULL is ignored. */
void kalvento_destroy(KalventoFilter* filter);

#ifdef __cplusplus
}
#endif

#endif /* KALVENTO_API_KALVENTO_H_ */
