// SPDX-License-Identifier: LGPL-2.1-or-later
// `kalvento denoise`: a host that runs the filter over a Y4M clip, frame index by frame
// index, through the filter table and its service callbacks like any other host. Its
// options, presets and help are in cli/denoise_options.h.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli/denoise_options.h"

namespace kalvento::cli {

// `kalvento denoise INPUT -o OUTPUT [options]`; `args` are the words after "denoise".
// Returns the exit status: 0 done, 1 input or output error, 2 usage error.
int RunDenoise(const std::vector<std::string>& args, std::FILE* errors);

// The run of options already parsed (without --plan).
int RunDenoiseOptions(const DenoiseOptions& options, std::FILE* errors);

}  // namespace kalvento::cli
