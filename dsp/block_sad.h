// The block-difference kernel: sum of absolute differences of 16-byte rows.
#pragma once

#include <cstdint>

namespace kalvento {

// Kernel contract: reads `rows` rows of 16 bytes from each pointer, `stride` bytes
// apart. After each completed row the running sum is compared with `limit`; if it is
// greater (signed), that partial sum is returned at once. So the result is the exact SAD
// when that is <= limit, and some value > limit otherwise. rows <= 0 reads nothing and
// gives 0.
using BlockSadFnType = int32_t (*)(const uint8_t* curBlock, const uint8_t* refBlock, int32_t stride, int32_t limit,
                                   int32_t rows);

// |a - b| at index a * 256 + b, filled by BuildAbsDiffTable.
extern uint8_t AbsDiffTable[65536];
// The installed kernel; empty until BuildAbsDiffTable runs.
extern BlockSadFnType BlockSadFn;
// Row distance in bytes and rows per block of the latest motion-field estimation.
extern int32_t sadStride;
extern int32_t sadRows;

// Fills AbsDiffTable and installs BlockSad16 in BlockSadFn. Idempotent.
void BuildAbsDiffTable() noexcept;

int32_t BlockSad16(const uint8_t* curBlock, const uint8_t* refBlock, int32_t stride, int32_t limit, int32_t rows);

}  // namespace kalvento
