// SPDX-License-Identifier: LGPL-2.1-or-later
// Tests of the filter table as a host reads it: layout, texts, parameters, entry points.
#include <gtest/gtest.h>

#include <cstring>

#include "abi/parameters.h"
#include "host/text.h"
#include "plugin/entry_points.h"

namespace kalvento {
namespace {

// The table is checked as the host reads it: each name is tested twice, by its byte length in the
// host's encoding through strlen and by its content after conversion to UTF-8, so a name that
// converts right but has extra or missing bytes still fails.
TEST(FilterTable, DescribesTheSettingsPanel) {
  FilterTable* table = GetFilterTable();
  // Repeated calls must return the same pointer, so the host and the tests address one record.
  ASSERT_EQ(table, GetFilterTable());
  EXPECT_EQ(table->flags, 0x40000u);
  EXPECT_STREQ(table->name, "KALVENTO");
  EXPECT_STREQ(table->information, "KALVENTO ver0.04b by QV");

  struct Expected {
    const char* utf8;
    size_t bytes;
    int32_t defaultValue, minimum, maximum;
  };
  // One entry per track, in track-index order: the expected name, its encoded byte count, then
  // default, minimum and maximum.
  const Expected tracks[] = {
      {"輝度強さ", 8, 30, 1, 100}, {"色強さ", 6, 15, 0, 100},  {"閾値", 4, 0, 0, 300},
      {"動適応a", 7, 0, 0, 100},   {"SC_level", 8, 20, 1, 50}, {"動適応b", 7, 0, 0, 100},
  };
  // Asserted rather than expected, since the loop below indexes six entries of each array.
  ASSERT_EQ(table->trackCount, 6);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::strlen(table->trackNames[i]), tracks[i].bytes);
    EXPECT_EQ(host::ShiftJisToUtf8(table->trackNames[i]), tracks[i].utf8);
    EXPECT_EQ(table->trackDefaults[i], tracks[i].defaultValue);
    EXPECT_EQ(table->trackMinimums[i], tracks[i].minimum);
    EXPECT_EQ(table->trackMaximums[i], tracks[i].maximum);
  }
  ASSERT_EQ(table->checkCount, 1);
  EXPECT_EQ(std::strlen(table->checkNames[0]), 31u);
  EXPECT_EQ(host::ShiftJisToUtf8(table->checkNames[0]), "キーフレーム自動挿入(動適応a時)");
  EXPECT_EQ(table->checkDefaults[0], 0);
}

TEST(FilterTable, CallbacksAndResults) {
  FilterTable* table = GetFilterTable();
  EXPECT_EQ(table->processFrame, &ProcessFrame);
  EXPECT_EQ(table->initFilter, &InitFilter);
  EXPECT_EQ(table->exitFilter, &ExitFilter);
  EXPECT_EQ(table->windowMessage, &FilterWindowMessage);
  // Initialising twice must succeed both times, and exit after it still returns 1.
  EXPECT_EQ(table->initFilter(table), 1);
  EXPECT_EQ(table->initFilter(table), 1);
  EXPECT_EQ(table->exitFilter(table), 1);  // nothing held: releases nothing
  // With a null window, every listed message, from 0 to the all-ones value, must return 0.
  for (uint32_t message : {0u, 1124u, 1125u, 1126u, 0xFFFFFFFFu, 0x10465u}) {
    EXPECT_EQ(table->windowMessage(nullptr, message), 0) << message;
  }
}

#if UINTPTR_MAX == 0xFFFFFFFFu
// The host reads the record as 35 little-endian words: check them as bytes, exactly as
// a 32-bit host sees them before it writes its slots.
TEST(FilterTable, HostSeesTheExactWords) {
  const FilterTable* table = GetFilterTable();
  uint32_t words[35];
  // Ties the 35-word array to the record's size, so the byte copy covers exactly the whole record.
  static_assert(sizeof(words) == sizeof(FilterTable));
  std::memcpy(words, table, sizeof words);
  // Narrows a pointer to 32 bits, which loses nothing on this build, where pointers are 32 bits
  // wide.
  auto address = [](const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); };
  // The words in record order: the two counts, the flags, pointers to the names, arrays and entry
  // points, and zero in every other slot.
  const uint32_t expected[35] = {0x40000,
                                 0,
                                 0,
                                 address(kFilterName),
                                 6,
                                 address(table->trackNames),
                                 address(table->trackDefaults),
                                 address(table->trackMinimums),
                                 address(table->trackMaximums),
                                 1,
                                 address(table->checkNames),
                                 address(table->checkDefaults),
                                 address(reinterpret_cast<void*>(&ProcessFrame)),
                                 address(reinterpret_cast<void*>(&InitFilter)),
                                 address(reinterpret_cast<void*>(&ExitFilter)),
                                 0,
                                 address(reinterpret_cast<void*>(&FilterWindowMessage)),
                                 0,
                                 0,
                                 0,
                                 0,
                                 address(kFilterInformation),
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0};
  for (int i = 0; i < 35; ++i) EXPECT_EQ(words[i], expected[i]) << "word at byte offset " << 4 * i;
  // These slots must also be nonzero, so a pointer word cannot pass the comparison above just
  // because both sides are null.
  for (int i : {3, 5, 6, 7, 8, 10, 11, 12, 13, 14, 16, 21}) EXPECT_NE(words[i], 0u) << 4 * i;
}
#endif

}  // namespace
}  // namespace kalvento
