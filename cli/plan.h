// SPDX-License-Identifier: LGPL-2.1-or-later
// `kalvento plan`: one scan of the input with the scene-cut detector and the noise
// estimate (no filtering) that splits a run into units of whole shots, which separate
// processes (an array job's tasks) denoise one each and `kalvento merge` joins.
//
// Why units give the same frames as one process: the recursion restarts at every cut the
// host finds, every pass and both directions work shot by shot, and the detector's state
// after a cut equals a fresh detector's on the cut frame (host/scene_cuts.h). A unit that
// starts at a cut and runs the chain the whole file picked therefore sees exactly what one
// process sees in those shots. The chain of a preset picked by noise is found here, from
// the whole file's first frames, and recorded.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/json.h"
#include "video/frame_io.h"

namespace kalvento::cli {

// What the plan knows of its input, to refuse it once it has changed.
struct InputIdentity {
  std::string path;
  int64_t size = 0;
  int64_t modified = 0;  // the file's modification time, in the file system clock's ticks
  std::string header;    // Y4M: the header line; media: the decoded layout and rate
  bool operator==(const InputIdentity&) const = default;
};

struct PlanUnit {
  int64_t first = 0;   // the unit's first frame, a shot's first
  int64_t frames = 0;  // whole shots
  bool operator==(const PlanUnit&) const = default;
};

struct Plan {
  std::string version;  // the program that made it; units and merge refuse another
  InputIdentity input;
  int64_t frames = 0;
  video::Rational rate;
  std::vector<std::string> settings;  // the words of the run: "--preset", "best"
  std::string chain;                  // what each shot runs: the passes, or the one preset's name
  bool noisePicked = false;           // `chain` was picked by the noise and runs as --passes
  bool bothDirections = false;
  int32_t noiseTenths = -1;     // the noise that picked it (-1: not measured)
  int32_t chromaTenths = -1;    // the chroma noise of the same frames
  bool finish = false;          // the picked row runs the engine's stages after the passes
  std::vector<int64_t> cuts;    // frames that start a shot, besides frame 0
  int64_t unitFrames = 0;       // the size asked for
  std::vector<PlanUnit> units;  // longest first
  std::string unitExtension;    // "y4m" for Y4M input, "mkv" (FFV1) for media
};

// The default of --unit-frames.
constexpr int64_t kDefaultUnitFrames = 2000;

// Contiguous runs of whole shots (shots start at frame 0 and at each of `cuts`, in
// increasing order) of about `unitFrames` each: a unit is closed before a shot that would
// carry it further past `unitFrames` than it falls short. Longest first, then by first frame.
std::vector<PlanUnit> MakeUnits(int64_t frames, const std::vector<int64_t>& cuts, int64_t unitFrames);

Json PlanToJson(const Plan& plan);
// nullopt with `error` for a document that is not a whole, consistent plan (units that
// do not cover every frame once, each starting at a shot).
std::optional<Plan> PlanFromJson(const Json& json, std::string* error);

// The plan in `path`, checked; `error` names the file.
std::optional<Plan> ReadPlan(const std::string& path, std::string* error);

// The identity of the input `path` open as `source`.
std::optional<InputIdentity> IdentifyInput(const std::string& path, const video::FrameSource& source,
                                           std::string* error);

// "" when `now` is the input the plan was made for, else what changed.
std::string IdentityChange(const InputIdentity& planned, const InputIdentity& now);

// "" when the plan was made by this program's version, else a sentence saying so.
std::string VersionMismatch(const Plan& plan);

// The files of unit `k` in the units' folder: its video, its record, its statistics.
std::string UnitVideoName(const Plan& plan, int64_t k);
std::string UnitRecordName(int64_t k);
std::string UnitStatsName(int64_t k);

// A checksum of a file's bytes (64-bit FNV-1a, as 16 hexadecimal digits), nullopt when it cannot be read.
std::optional<std::string> FileChecksum(const std::string& path, int64_t* size);

// `kalvento plan IN -o PLAN.json ...`; `args` are the words after "plan".
int RunPlan(const std::vector<std::string>& args, std::FILE* errors);
std::string PlanHelp();

}  // namespace kalvento::cli
