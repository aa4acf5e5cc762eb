// SPDX-License-Identifier: LGPL-2.1-or-later
// Running a kernel test at each instruction-set level above plain scalar code (skipped
// where the processor lacks the level), and the seed of its random inputs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

#include "dsp/cpu.h"
#include "dsp/kernels.h"

namespace kalvento::testing {

inline constexpr CpuLevel kVectorLevels[] = {CpuLevel::kSse2, CpuLevel::kAvx2, CpuLevel::kAvx512};

inline bool MachineHas(CpuLevel level) {
  return static_cast<int32_t>(DetectedCpuLevel()) >= static_cast<int32_t>(level);
}

// The kernel table of the parameter's level (skipped where the processor lacks it), and
// the scalar references to compare it with.
class KernelLevelTest : public ::testing::TestWithParam<CpuLevel> {
 protected:
  void SetUp() override {
    if (!MachineHas(GetParam())) GTEST_SKIP() << "this processor lacks " << CpuLevelName(GetParam());
    kernels_ = KernelsFor(GetParam());
    dsp_ = Dsp{kernels_, {}};
  }
  const Kernels& kernels() const { return kernels_; }
  const Dsp& dsp() const { return dsp_; }
  static const Kernels& reference() { return kReferenceKernels; }

 private:
  Kernels kernels_ = kReferenceKernels;
  Dsp dsp_{};
};

inline std::string LevelName(const ::testing::TestParamInfo<CpuLevel>& info) { return CpuLevelName(info.param); }

// KALVENTO_TEST_SEED when set (to replay a failure), else a fresh seed; failures print it.
inline uint32_t RandomSeed() {
  if (const char* text = std::getenv("KALVENTO_TEST_SEED")) return static_cast<uint32_t>(std::strtoul(text, nullptr, 0));
  return std::random_device{}();
}

}  // namespace kalvento::testing
