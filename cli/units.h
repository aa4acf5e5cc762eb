// SPDX-License-Identifier: LGPL-2.1-or-later
// `kalvento denoise INPUT --plan PLAN.json --unit K -o DIR/`: one unit of a plan
// (cli/plan.h), its frames denoised with the plan's settings into DIR: the video alone
// (Y4M, or FFV1 for media inputs), its statistics, and last a record of its frame count
// and checksum, so that a unit with a record is complete and a rerun passes it over.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "cli/denoise_options.h"
#include "cli/plan.h"

namespace kalvento::cli {

// What a complete unit left beside its video.
struct UnitRecord {
  int64_t unit = 0;
  int64_t first = 0;
  int64_t frames = 0;
  int64_t size = 0;      // of the video file
  std::string checksum;  // of the video file (FileChecksum)
};

std::string UnitRecordText(const UnitRecord& record);
std::optional<UnitRecord> ParseUnitRecord(const std::string& text, std::string* error);

// "" when unit `k` of `plan` in `folder` is complete; else why not ("missing", "has 12
// frames of 40", ...). `verify`: the video's checksum is checked too (else its size).
std::string UnitFault(const Plan& plan, const std::string& folder, int64_t k, bool verify);

// The unit's index: `given`, or else the environment's SLURM_ARRAY_TASK_ID or
// JOB_COMPLETION_INDEX. nullopt with `error` when there is none or it is not a whole number.
std::optional<int64_t> UnitIndex(std::optional<int64_t> given, std::string* error);

// The run of `options` (with `plan` set): the exit status, as RunDenoise.
int RunUnit(const DenoiseOptions& options, std::FILE* errors);

}  // namespace kalvento::cli
