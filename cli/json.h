// SPDX-License-Identifier: LGPL-2.1-or-later
// The little JSON the plan and the unit records need: objects (members in their order),
// arrays, strings, whole numbers, true, false and null; written indented, read back with
// a message naming the place of the first fault.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kalvento::cli {

struct Json {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  int64_t number = 0;
  std::string text;
  std::vector<Json> items;  // an array's
  struct Member;
  std::vector<Member> members;  // an object's, in order

  static Json Bool(bool value);
  static Json Number(int64_t value);
  static Json String(std::string value);
  static Json Array();
  static Json Object();

  // Adds a member (an object) or an item (an array); returns the value added.
  Json& Add(const std::string& key, Json value);
  Json& Push(Json value);

  // The member `key`, or nullptr where there is none or this is not an object.
  const Json* Find(const std::string& key) const;
};

// A member of an object. Its own type, not a pair: a pair of an incomplete Json cannot be
// named inside Json's own definition (clang's library check refuses it).
struct Json::Member {
  std::string first;  // the key
  Json second;        // the value
};

// The text of `value`, two spaces per level; arrays of numbers only on one line. Ends with a newline.
std::string WriteJson(const Json& value);

// `text` as JSON: nullopt with `error` ("line 3: ...") for anything else. Numbers must be
// whole and fit 64 bits; nesting deeper than 64 levels is refused.
std::optional<Json> ParseJson(const std::string& text, std::string* error);

}  // namespace kalvento::cli
