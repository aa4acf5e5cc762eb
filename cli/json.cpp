// SPDX-License-Identifier: LGPL-2.1-or-later
#include "cli/json.h"

#include <cstdio>

namespace kalvento::cli {

Json Json::Bool(bool value) {
  Json json;
  json.kind = Kind::kBool;
  json.boolean = value;
  return json;
}

Json Json::Number(int64_t value) {
  Json json;
  json.kind = Kind::kNumber;
  json.number = value;
  return json;
}

Json Json::String(std::string value) {
  Json json;
  json.kind = Kind::kString;
  json.text = std::move(value);
  return json;
}

Json Json::Array() {
  Json json;
  json.kind = Kind::kArray;
  return json;
}

Json Json::Object() {
  Json json;
  json.kind = Kind::kObject;
  return json;
}

// The returned reference points into `members`, so a later Add may move it. Neither the kind nor a
// repeated key is checked here; the parser's Object refuses repeated names itself.
Json& Json::Add(const std::string& key, Json value) {
  members.push_back(Member{key, std::move(value)});
  return members.back().second;
}

// The same holds for `items`: the reference may move on the next Push.
Json& Json::Push(Json value) {
  items.push_back(std::move(value));
  return items.back();
}

// A linear search that returns the first match. A parsed object holds each name at most once,
// since the parser refuses repeats.
const Json* Json::Find(const std::string& key) const {
  if (kind != Kind::kObject) return nullptr;
  for (const auto& [name, value] : members) {
    if (name == key) return &value;
  }
  return nullptr;
}

namespace {

void WriteString(const std::string& text, std::string* out) {
  *out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      *out += '\\';
      *out += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      *out += escaped;
    } else {
      *out += c;
    }
  }
  *out += '"';
}

// `indent` is the indent of this value's children, and closings are written two spaces less, at
// the value's own level. An object at depth 0 holding "a": 1 comes out as "{", newline, two
// spaces, "a": 1, newline, "}".
void Write(const Json& value, int depth, std::string* out) {
  const std::string indent(static_cast<size_t>(2 * (depth + 1)), ' ');
  switch (value.kind) {
    case Json::Kind::kNull:
      *out += "null";
      return;
    case Json::Kind::kBool:
      *out += value.boolean ? "true" : "false";
      return;
    case Json::Kind::kNumber:
      *out += std::to_string(value.number);
      return;
    case Json::Kind::kString:
      WriteString(value.text, out);
      return;
    case Json::Kind::kArray: {
      // An array whose items are all numbers, an empty one included, stays on one line as "[1, 2,
      // 3]". Any other item puts every item on its own line.
      bool numbers = true;
      for (const Json& item : value.items) numbers = numbers && item.kind == Json::Kind::kNumber;
      *out += '[';
      for (size_t i = 0; i < value.items.size(); ++i) {
        if (i > 0) *out += ',';
        if (numbers) {
          if (i > 0) *out += ' ';
        } else {
          *out += '\n' + indent;
        }
        Write(value.items[i], depth + 1, out);
      }
      // An empty array stays "[]", and likewise an empty object stays "{}".
      if (!numbers && !value.items.empty()) *out += '\n' + indent.substr(2);
      *out += ']';
      return;
    }
    case Json::Kind::kObject:
      *out += '{';
      for (size_t i = 0; i < value.members.size(); ++i) {
        *out += i > 0 ? ",\n" : "\n";
        *out += indent;
        WriteString(value.members[i].first, out);
        *out += ": ";
        Write(value.members[i].second, depth + 1, out);
      }
      if (!value.members.empty()) *out += '\n' + indent.substr(2);
      *out += '}';
      return;
  }
}

// Recursive descent over a text it only refers to, so the text must outlive the parser. Each step
// advances pos_; on a fault it stores a message with Fail and returns false up the chain to
// Document.
class Parser {
 public:
  explicit Parser(const std::string& text) : text_(text) {}

  // The message is prefixed with the line where parsing stopped. Whitespace after the value is
  // allowed; anything else fails.
  std::optional<Json> Document(std::string* error) {
    Json value;
    if (!Value(&value, 0)) {
      *error = Where() + error_;
      return std::nullopt;
    }
    Space();
    if (pos_ != text_.size()) {
      *error = Where() + "more after the end of the document";
      return std::nullopt;
    }
    return value;
  }

 private:
  static constexpr int kMaxDepth = 64;

  std::string Where() const {
    size_t line = 1;
    for (size_t i = 0; i < pos_ && i < text_.size(); ++i) line += text_[i] == '\n' ? 1 : 0;
    return "line " + std::to_string(line) + ": ";
  }

  bool Fail(const std::string& message) {
    error_ = message;
    return false;
  }

  void Space() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\r' || text_[pos_] == '\t')) {
      ++pos_;
    }
  }

  // A word that only begins the text, as in "trueX", still matches; the caller then fails on what
  // follows. compare needs pos_ no greater than the size, which every caller keeps.
  bool Word(const char* word) {
    const std::string w(word);
    if (text_.compare(pos_, w.size(), w) != 0) return false;
    pos_ += w.size();
    return true;
  }

  // The top value is at depth 0 and each nesting adds one. The check comes before anything is
  // read, so recursion stops at 64 levels.
  bool Value(Json* value, int depth) {
    if (depth >= kMaxDepth) return Fail("nested more than " + std::to_string(kMaxDepth) + " levels deep");
    Space();
    if (pos_ >= text_.size()) return Fail("the document ends where a value should be");
    const char c = text_[pos_];
    if (c == '{') return Object(value, depth);
    if (c == '[') return Array(value, depth);
    if (c == '"') {
      value->kind = Json::Kind::kString;
      return String(&value->text);
    }
    if (c == '-' || (c >= '0' && c <= '9')) return Number(value);
    if (Word("true")) {
      *value = Json::Bool(true);
      return true;
    }
    if (Word("false")) {
      *value = Json::Bool(false);
      return true;
    }
    if (Word("null")) {
      *value = Json();
      return true;
    }
    return Fail(std::string("unexpected '") + c + "'");
  }

  // Digits build an unsigned magnitude bounded by 2^63, the size of INT64_MIN, and the check
  // refuses the digit that would pass it. For "-9223372036854775808" the last step meets (2^63 -
  // 8) / 10 exactly and passes, then 0 - magnitude wraps to INT64_MIN. "-0" reads as 0; "01", "-"
  // and "1.5" fail.
  bool Number(Json* value) {
    const bool negative = text_[pos_] == '-';
    if (negative) ++pos_;
    const size_t begin = pos_;
    uint64_t magnitude = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      const auto digit = static_cast<uint64_t>(text_[pos_] - '0');
      if (magnitude > (UINT64_C(9223372036854775808) - digit) / 10) return Fail("a number too large");
      magnitude = magnitude * 10 + digit;
      ++pos_;
    }
    if (pos_ == begin) return Fail("a '-' without a number");
    if (text_[begin] == '0' && pos_ - begin > 1) return Fail("a number with a leading 0");
    if (pos_ < text_.size() && (text_[pos_] == '.' || text_[pos_] == 'e' || text_[pos_] == 'E')) {
      return Fail("a number that is not whole");
    }
    if (!negative && magnitude > static_cast<uint64_t>(INT64_MAX)) return Fail("a number too large");
    *value = Json::Number(negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude));
    return true;
  }

  // Takes exactly four hex digits, in either case. If fewer than four characters are left, it
  // fails without reading.
  bool Hex4(uint32_t* code) {
    if (pos_ + 4 > text_.size()) return Fail("a \\u escape cut short");
    *code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) return Fail("a \\u escape with a digit that is not hexadecimal");
      *code = *code * 16 + static_cast<uint32_t>(digit);
    }
    return true;
  }

  // UTF-8 by range, one to four bytes: 0xe9 becomes 0xc3 0xa9. The codes come from Hex4 or a
  // surrogate pair, so they stay at most 0x10FFFF.
  static void Utf8(uint32_t code, std::string* out) {
    if (code < 0x80) {
      *out += static_cast<char>(code);
    } else if (code < 0x800) {
      *out += static_cast<char>(0xc0 | (code >> 6));
      *out += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
      *out += static_cast<char>(0xe0 | (code >> 12));
      *out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
      *out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
      *out += static_cast<char>(0xf0 | (code >> 18));
      *out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
      *out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
      *out += static_cast<char>(0x80 | (code & 0x3f));
    }
  }

  // Called at the opening quote. Raw bytes from 0x80 up are copied as they are, not checked as
  // UTF-8; raw control bytes are refused.
  bool String(std::string* out) {
    ++pos_;  // the opening quote
    out->clear();
    for (;;) {
      if (pos_ >= text_.size()) return Fail("a string without its closing quote");
      const char c = text_[pos_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return Fail("a control character in a string");
      if (c != '\\') {
        *out += c;
        continue;
      }
      if (pos_ >= text_.size()) return Fail("a string without its closing quote");
      const char e = text_[pos_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          *out += e;
          break;
        case 'b':
          *out += '\b';
          break;
        case 'f':
          *out += '\f';
          break;
        case 'n':
          *out += '\n';
          break;
        case 'r':
          *out += '\r';
          break;
        case 't':
          *out += '\t';
          break;
        case 'u': {
          uint32_t code = 0;
          if (!Hex4(&code)) return false;
          if (code >= 0xd800 && code < 0xdc00) {
            uint32_t low = 0;
            if (!Word("\\u") || !Hex4(&low) || low < 0xdc00 || low >= 0xe000) {
              return Fail("a \\u escape of half a surrogate pair");
            }
            code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
          } else if (code >= 0xdc00 && code < 0xe000) {
            return Fail("a \\u escape of half a surrogate pair");
          }
          Utf8(code, out);
          break;
        }
        default:
          return Fail(std::string("an unknown escape \\") + e);
      }
    }
  }

  // Called at '['. "[]" returns at once; otherwise items follow until ']'. A trailing comma, as in
  // "[1,]", fails in Value on the ']'.
  bool Array(Json* value, int depth) {
    ++pos_;
    *value = Json::Array();
    Space();
    if (pos_ < text_.size() && text_[pos_] == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      Json item;
      if (!Value(&item, depth + 1)) return false;
      value->items.push_back(std::move(item));
      Space();
      if (pos_ < text_.size() && text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < text_.size() && text_[pos_] == ']') {
        ++pos_;
        return true;
      }
      return Fail("an array without ',' or ']' after an item");
    }
  }

  // Called at '{'. Each key is checked against the members already read, so a repeated name fails.
  // "{"a":1,}" fails for want of a quoted name.
  bool Object(Json* value, int depth) {
    ++pos_;
    *value = Json::Object();
    Space();
    if (pos_ < text_.size() && text_[pos_] == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      Space();
      if (pos_ >= text_.size() || text_[pos_] != '"') return Fail("an object member without a quoted name");
      std::string key;
      if (!String(&key)) return false;
      if (value->Find(key) != nullptr) return Fail("the member \"" + key + "\" twice");
      Space();
      if (pos_ >= text_.size() || text_[pos_] != ':') return Fail("a member name without ':'");
      ++pos_;
      Json member;
      if (!Value(&member, depth + 1)) return false;
      value->members.push_back(Json::Member{std::move(key), std::move(member)});
      Space();
      if (pos_ < text_.size() && text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < text_.size() && text_[pos_] == '}') {
        ++pos_;
        return true;
      }
      return Fail("an object without ',' or '}' after a member");
    }
  }

  const std::string& text_;
  size_t pos_ = 0;
  std::string error_;
};

}  // namespace

std::string WriteJson(const Json& value) {
  std::string out;
  Write(value, 0, &out);
  return out + "\n";
}

// The temporary Parser refers to `text`, which lives for the whole call.
std::optional<Json> ParseJson(const std::string& text, std::string* error) { return Parser(text).Document(error); }

}  // namespace kalvento::cli
