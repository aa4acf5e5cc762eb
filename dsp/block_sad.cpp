// The table-driven block-difference kernel and its absolute-difference table.
#include "dsp/block_sad.h"

namespace kalvento {

uint8_t AbsDiffTable[65536];
BlockSadFnType BlockSadFn = nullptr;
int32_t sadStride = 0;
int32_t sadRows = 0;

void BuildAbsDiffTable() noexcept {
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) AbsDiffTable[a * 256 + b] = static_cast<uint8_t>(a > b ? a - b : b - a);
  }
  BlockSadFn = &BlockSad16;
}

int32_t BlockSad16(const uint8_t* curBlock, const uint8_t* refBlock, int32_t stride, int32_t limit, int32_t rows) {
  int32_t sum = 0;
  for (int32_t r = 0; r < rows; ++r) {
    for (int k = 0; k < 16; ++k) sum += AbsDiffTable[curBlock[k] * 256 + refBlock[k]];
    if (sum > limit) return sum;
    curBlock += stride;
    refBlock += stride;
  }
  return sum;
}

}  // namespace kalvento
