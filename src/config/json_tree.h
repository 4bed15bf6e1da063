// A JSON document as a tree that keeps members in document order, repeated
// keys included, and tells integers from fractions. Built with nlohmann's
// SAX interface; the configuration decoder walks it to apply the decoding
// rules, which depend on exactly those two things.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "front/error.h"

struct JsonMember;

struct JsonNode {
  enum class Kind { Null, Bool, Integer, Unsigned, Fraction, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  int64_t integer = 0;
  uint64_t unsigned_integer = 0;
  std::string text;  // a string's value
  std::vector<JsonNode> items;
  std::vector<JsonMember> members;  // vector of an incomplete type, as C++17 allows

  const char* KindName() const;
};

// One object member. A struct of its own rather than std::pair, which may not
// be instantiated with JsonNode still incomplete (clang's libstdc++ refuses).
struct JsonMember {
  JsonMember(std::string key, JsonNode value) : first(std::move(key)), second(std::move(value)) {}
  std::string first;
  JsonNode second;
};

// Parses one JSON value with nothing but white space after it.
Result<JsonNode> ParseJsonTree(std::string_view json);

// Key comparison as JSON object keys are matched to fields: equal when they
// differ only in letter case (ASCII, and the two special folds K/s).
bool KeysEqualFold(std::string_view a, std::string_view b);
