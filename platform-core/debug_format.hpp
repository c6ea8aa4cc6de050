// The one formatter of the debug renderings that messages and logs quote:
// Some("x"), None, ["a", "b"], {"k": "v"} and Name { field: value }.
#pragma once

#include "platform-core/text.hpp"

#include <chrono>
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// Text that is already a debug rendering (a unit variant such as `Stdout`).
struct DebugRaw {
  std::string text;
};

inline std::string debug_repr(const DebugRaw& raw) {
  return raw.text;
}
inline std::string debug_repr(std::string_view s) {
  return quote_literal(s);
}
inline std::string debug_repr(const std::string& s) {
  return quote_literal(s);
}
inline std::string debug_repr(const char* s) {
  return quote_literal(s);
}
inline std::string debug_repr(bool b) {
  return b ? "true" : "false";
}
template <std::integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, char>) std::string debug_repr(T n) {
  return std::to_string(n);
}

// A duration as its debug form: "30s", "1.5s", "250ms", "0ns".
std::string debug_duration(std::chrono::nanoseconds d);

template <typename T> std::string debug_repr(const std::optional<T>& o);
template <typename T> std::string debug_repr(const std::vector<T>& v);
template <typename T> std::string debug_repr(const std::set<T>& s);
template <typename K, typename V> std::string debug_repr(const std::map<K, V>& m);

template <typename T> std::string debug_repr(const std::optional<T>& o) {
  if (!o)
    return "None";
  return "Some(" + debug_repr(*o) + ")";
}

template <typename Range> std::string debug_sequence(const Range& r, char open, char close) {
  std::string out(1, open);
  bool first = true;
  for (const auto& item : r) {
    if (!first)
      out += ", ";
    first = false;
    out += debug_repr(item);
  }
  out += close;
  return out;
}

template <typename T> std::string debug_repr(const std::vector<T>& v) {
  return debug_sequence(v, '[', ']');
}
template <typename T> std::string debug_repr(const std::set<T>& s) {
  return debug_sequence(s, '{', '}');
}
template <typename K, typename V> std::string debug_repr(const std::map<K, V>& m) {
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : m) {
    if (!first)
      out += ", ";
    first = false;
    out += debug_repr(k) + ": " + debug_repr(v);
  }
  return out + "}";
}

// Builds `Name { a: 1, b: "x" }`; a struct without fields renders as `Name`.
class DebugStruct {
public:
  explicit DebugStruct(std::string_view name) : out_(name) {}

  template <typename T> DebugStruct& field(std::string_view name, const T& value) {
    out_ += fields_ ? ", " : " { ";
    out_ += name;
    out_ += ": ";
    out_ += debug_repr(value);
    ++fields_;
    return *this;
  }
  std::string finish() const { return fields_ ? out_ + " }" : out_; }

private:
  std::string out_;
  int fields_ = 0;
};

// Builds `Name(a, b)` for tuple-like variants.
class DebugTuple {
public:
  explicit DebugTuple(std::string_view name) : out_(name) {}

  template <typename T> DebugTuple& field(const T& value) {
    out_ += fields_ ? ", " : "(";
    out_ += debug_repr(value);
    ++fields_;
    return *this;
  }
  std::string finish() const { return fields_ ? out_ + ")" : out_; }

private:
  std::string out_;
  int fields_ = 0;
};

} // namespace vesk
