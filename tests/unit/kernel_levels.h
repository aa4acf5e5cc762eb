// Running a test at each instruction-set level: the kernels of that level installed,
// or the test skipped where the processor lacks it; the host's level back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "dsp/cpu.h"

namespace kalvento::levels {

// The levels with optimised kernels, for parameterised suites.
inline const CpuLevel kVectorLevels[] = {CpuLevel::kSse2, CpuLevel::kAvx2, CpuLevel::kAvx512};
inline const CpuLevel kAllLevels[] = {CpuLevel::kNone, CpuLevel::kSse2, CpuLevel::kAvx2, CpuLevel::kAvx512};

inline std::string LevelName(const ::testing::TestParamInfo<CpuLevel>& info) { return CpuLevelName(info.param); }

// Installs the kernels of GetParam() in SetUp, or skips the test when the processor lacks
// that level; TearDown installs what InitFilter would.
class AtLevel : public ::testing::TestWithParam<CpuLevel> {
 protected:
  void SetUp() override {
    if (static_cast<int>(GetParam()) > static_cast<int>(DetectedCpuLevel())) {
      GTEST_SKIP() << "this processor lacks " << CpuLevelName(GetParam()) << " (it has "
                   << CpuLevelName(DetectedCpuLevel()) << ")";
    }
    InitKernels(GetParam());
  }
  void TearDown() override { InitKernels(ActiveCpuLevel()); }
};

}  // namespace kalvento::levels
