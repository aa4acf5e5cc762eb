// The table-driven block-difference kernels (the references), their absolute-difference
// table, and the slots that hold the fastest kernels the processor runs.
#include "dsp/block_sad.h"

#include <atomic>
#include <cstddef>

namespace kalvento {

uint8_t AbsDiffTable[65536];
BlockSadFnType BlockSadFn = nullptr;
BlockSadBestFnType BlockSadBestFn = nullptr;
BlockSadNeighboursFnType BlockSadNeighboursFn = nullptr;
BlockSadWindowFnType BlockSadWindowFn = nullptr;
int32_t sadStride = 0;
int32_t sadRows = 0;

namespace {

int32_t RowSad(const uint8_t* cur, const uint8_t* ref) noexcept {
  int32_t sum = 0;
  for (int k = 0; k < 16; ++k) sum += AbsDiffTable[cur[k] * 256 + ref[k]];
  return sum;
}

}  // namespace

void BuildAbsDiffTable() noexcept {
  // Filled once: each start of the filter (and each change of level) would otherwise
  // rewrite its 64 KiB and push the frames out of the cache.
  static std::atomic<bool> filled{false};
  if (!filled.load(std::memory_order_acquire)) {
    for (int a = 0; a < 256; ++a) {
      for (int b = 0; b < 256; ++b) AbsDiffTable[a * 256 + b] = static_cast<uint8_t>(a > b ? a - b : b - a);
    }
    filled.store(true, std::memory_order_release);
  }
  BlockSadFn = &BlockSad16;
}

void InitBlockSadKernels(CpuLevel level) noexcept {
  BuildAbsDiffTable();
  BlockSadBestFn = nullptr;
  BlockSadNeighboursFn = nullptr;
  BlockSadWindowFn = nullptr;
  if (level >= CpuLevel::kSse2) {
    BlockSadFn = &BlockSadSse2;
    BlockSadBestFn = &BlockSadBestSse2;
  }
  if (level >= CpuLevel::kAvx2) {
    BlockSadBestFn = &BlockSadBestAvx2;
    BlockSadNeighboursFn = &BlockSadNeighboursAvx2;
    BlockSadWindowFn = &BlockSadWindowAvx2;
  }
  if (level >= CpuLevel::kAvx512) BlockSadWindowFn = &BlockSadWindowAvx512;
}

int32_t BlockSad16(const uint8_t* curBlock, const uint8_t* refBlock, int32_t stride, int32_t limit, int32_t rows) {
  int32_t sum = 0;
  for (int32_t r = 0; r < rows; ++r) {
    sum += RowSad(curBlock, refBlock);
    if (sum > limit) return sum;
    curBlock += stride;
    refBlock += stride;
  }
  return sum;
}

int32_t BlockSadBest16(const uint8_t* curBlock, const uint8_t* const* refBlocks, int32_t count, int32_t stride,
                       int32_t limit, int32_t rows, int32_t* index) {
  int32_t best = limit;
  *index = -1;
  for (int32_t i = 0; i < count && i < kBestOfCandidates; ++i) {
    const int32_t sad = BlockSad16(curBlock, refBlocks[i], stride, best, rows);
    if (sad <= best) {
      best = sad;
      *index = i;
    }
  }
  return best;
}

void BlockSadNeighboursScan(NeighbourStep* searches, int32_t count, int32_t step, int32_t rowBytes, int32_t stride,
                            int32_t rows) {
  const ptrdiff_t down = static_cast<ptrdiff_t>(step) * rowBytes;
  for (int32_t j = 0; j < count; ++j) {
    NeighbourStep& one = searches[j];
    const uint8_t* blocks[kBestOfCandidates];
    int32_t n = 0;
    for (int32_t dy = -1; dy <= 1; ++dy) {
      for (int32_t dx = -1; dx <= 1; ++dx) {
        if (dx != 0 || dy != 0) blocks[n++] = one.centre + dy * down + dx * step;
      }
    }
    one.limit = BlockSadBest16(one.curBlock, blocks, n, stride, one.limit, rows, &one.index);
  }
}

int32_t BlockSadWindowScan(const uint8_t* curBlock, const uint8_t* refTopLeft, int32_t columns, int32_t windowRows,
                           int32_t rowBytes, int32_t stride, int32_t limit, int32_t rows, int32_t* column,
                           int32_t* row) {
  int32_t best = limit;
  *column = -1;
  *row = -1;
  for (int32_t i = 0; i < windowRows; ++i) {
    const uint8_t* ref = refTopLeft + static_cast<ptrdiff_t>(i) * rowBytes;
    for (int32_t j = 0; j < columns; ++j) {
      const int32_t sad = BlockSadFn(curBlock, ref + j, stride, best, rows);
      if (sad <= best) {
        best = sad;
        *column = j;
        *row = i;
      }
    }
  }
  return best;
}

}  // namespace kalvento
