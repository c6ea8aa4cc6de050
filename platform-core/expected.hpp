// std::expected for every compiler of the build, and small combinators,
// which g++ 12 ships without (and_then/transform).
//
// Include this header instead of <expected>. clang 14 (the fuzzing build)
// lacks the concepts support that libstdc++ 12's <expected> requires, so
// there the header provides a minimal stand-in with the same interface.
#pragma once

#include <expected>
#include <type_traits>
#include <utility>

#if !defined(__cpp_lib_expected)
#include <cstdlib>
#include <optional>
#include <variant>

namespace std {

template <typename E> class unexpected {
public:
  constexpr explicit unexpected(E e) : error_(std::move(e)) {}
  constexpr const E& error() const& noexcept { return error_; }
  constexpr E& error() & noexcept { return error_; }
  constexpr E&& error() && noexcept { return std::move(error_); }

private:
  E error_;
};
template <typename E> unexpected(E) -> unexpected<E>;

template <typename T, typename E> class expected {
public:
  using value_type = T;
  using error_type = E;
  constexpr expected() : v_(std::in_place_index<0>) {}
  template <typename U = T>
  requires std::is_constructible_v<T, U&&>
  constexpr expected(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}
  template <typename G>
  constexpr expected(const unexpected<G>& u) : v_(std::in_place_index<1>, u.error()) {}
  template <typename G>
  constexpr expected(unexpected<G>&& u) : v_(std::in_place_index<1>, std::move(u).error()) {}

  constexpr bool has_value() const noexcept { return v_.index() == 0; }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  constexpr T& operator*() & { return std::get<0>(v_); }
  constexpr const T& operator*() const& { return std::get<0>(v_); }
  constexpr T&& operator*() && { return std::get<0>(std::move(v_)); }
  constexpr T* operator->() { return &std::get<0>(v_); }
  constexpr const T* operator->() const { return &std::get<0>(v_); }
  constexpr T& value() & { return checked(), std::get<0>(v_); }
  constexpr const T& value() const& { return checked(), std::get<0>(v_); }
  constexpr E& error() & { return std::get<1>(v_); }
  constexpr const E& error() const& { return std::get<1>(v_); }
  constexpr E&& error() && { return std::get<1>(std::move(v_)); }
  template <typename U> constexpr T value_or(U&& other) const& {
    return has_value() ? **this : static_cast<T>(std::forward<U>(other));
  }

private:
  constexpr void checked() const {
    if (!has_value())
      std::abort();
  }
  std::variant<T, E> v_;
};

template <typename E> class expected<void, E> {
public:
  using value_type = void;
  using error_type = E;
  constexpr expected() = default;
  template <typename G> constexpr expected(const unexpected<G>& u) : e_(u.error()) {}
  template <typename G> constexpr expected(unexpected<G>&& u) : e_(std::move(u).error()) {}
  constexpr bool has_value() const noexcept { return !e_.has_value(); }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  constexpr void operator*() const noexcept {}
  constexpr void value() const {
    if (!has_value())
      std::abort();
  }
  constexpr E& error() & { return *e_; }
  constexpr const E& error() const& { return *e_; }
  constexpr E&& error() && { return std::move(*e_); }

private:
  std::optional<E> e_;
};

} // namespace std
#endif

namespace vesk {

// Applies `f` to the value, passing an error through unchanged.
template <typename T, typename E, typename F>
auto transform(std::expected<T, E> result, F&& f) -> std::expected<std::invoke_result_t<F, T>, E> {
  if (!result)
    return std::unexpected(std::move(result.error()));
  if constexpr (std::is_void_v<std::invoke_result_t<F, T>>) {
    std::forward<F>(f)(std::move(*result));
    return {};
  } else {
    return std::forward<F>(f)(std::move(*result));
  }
}

// Chains a fallible step after a successful one.
template <typename T, typename E, typename F>
auto and_then(std::expected<T, E> result, F&& f) -> std::invoke_result_t<F, T> {
  if (!result)
    return std::unexpected(std::move(result.error()));
  return std::forward<F>(f)(std::move(*result));
}

// Converts the error with `f`, passing a value through unchanged.
template <typename T, typename E, typename F>
auto transform_error(std::expected<T, E> result, F&& f)
    -> std::expected<T, std::invoke_result_t<F, E>> {
  if (result) {
    if constexpr (std::is_void_v<T>)
      return {};
    else
      return std::move(*result);
  }
  return std::unexpected(std::forward<F>(f)(std::move(result.error())));
}

} // namespace vesk
