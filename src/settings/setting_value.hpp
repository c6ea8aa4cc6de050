// The value of one dictation setting and the range its schema allows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace vesk {

// A tagged value with exactly five kinds, in this order. Two values are
// equal when kind and payload are equal (texts byte for byte). Copies of a
// list share its items, which never change: a long vocabulary passes
// through the model and its observers without being copied word by word.
class SettingValue {
public:
  enum class Kind { Choice, Text, Integer, Boolean, List };

  // A string of an enumerated key.
  static SettingValue choice(std::string nick);
  // A string of any other key.
  static SettingValue text(std::string text);
  static SettingValue integer(std::int64_t number);
  static SettingValue boolean(bool value);
  static SettingValue list(std::vector<std::string> items);

  Kind kind() const { return static_cast<Kind>(value_.index()); }

  // The payload when the value has that kind, else null. The pointer lives
  // as long as the value is unchanged.
  const std::string* if_choice() const { return std::get_if<0>(&value_); }
  const std::string* if_text() const { return std::get_if<1>(&value_); }
  const std::int64_t* if_integer() const { return std::get_if<2>(&value_); }
  const bool* if_boolean() const { return std::get_if<3>(&value_); }
  const std::vector<std::string>* if_list() const {
    const Items* items = std::get_if<4>(&value_);
    return items ? items->shared.get() : nullptr;
  }

  bool operator==(const SettingValue&) const = default;

private:
  // Copied, never moved: a value moved from still holds its list.
  struct Items {
    explicit Items(std::vector<std::string> items)
        : shared(std::make_shared<const std::vector<std::string>>(std::move(items))) {}
    Items(const Items&) = default;
    Items& operator=(const Items&) = default;
    bool operator==(const Items& other) const {
      return shared == other.shared || *shared == *other.shared;
    }
    std::shared_ptr<const std::vector<std::string>> shared;
  };
  using Storage = std::variant<std::string, std::string, std::int64_t, bool, Items>;
  explicit SettingValue(Storage value) : value_(std::move(value)) {}
  Storage value_;
};

// The kind's name with the payload in parentheses: `Choice("fast")`,
// `Integer(3)`, `Boolean(true)`, `List(["a"])`.
std::string debug_repr(const SettingValue& value);

// What the schema allows for a key.
class SettingRange {
public:
  enum class Kind { Range, Choices, Any };

  struct Bounds {
    SettingValue min;
    SettingValue max;
    bool operator==(const Bounds&) const = default;
  };

  // A numeric key with a declared range.
  static SettingRange range(SettingValue min, SettingValue max);
  // The nicks of an enumerated key, in the schema's order.
  static SettingRange choices(std::vector<std::string> nicks);
  // No restriction, or one that is not modelled.
  static SettingRange any();

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  const Bounds* if_range() const { return std::get_if<0>(&value_); }
  const std::vector<std::string>* if_choices() const { return std::get_if<1>(&value_); }

  bool operator==(const SettingRange&) const = default;

private:
  using Storage = std::variant<Bounds, std::vector<std::string>, std::monostate>;
  explicit SettingRange(Storage value) : value_(std::move(value)) {}
  Storage value_;
};

} // namespace vesk
