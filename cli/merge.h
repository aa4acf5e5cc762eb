// SPDX-License-Identifier: LGPL-2.1-or-later
// `kalvento merge PLAN.json DIR -o OUTPUT`: the units of a plan (cli/units.h) joined into
// one output, the same bytes as one `kalvento denoise` run. The input is read once more
// beside the units: its frames' timestamps and Y4M frame lines, its audio, subtitles,
// chapters and metadata go to the output exactly as one run sends them, each frame's
// samples taken from its unit; the video is encoded once, into OUTPUT's container.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace kalvento::cli {

// The units' statistics rows joined, their frame numbers made the whole file's: `rows`
// are the units' files (header first) in the order of their first frames, `firsts` those
// frames. A unit after the first starts at a cut: its first row says so, as one run's does.
std::string MergeStats(const std::vector<std::string>& rows, const std::vector<int64_t>& firsts, std::string* error);

// `args` are the words after "merge".
int RunMerge(const std::vector<std::string>& args, std::FILE* errors);
std::string MergeHelp();

}  // namespace kalvento::cli
