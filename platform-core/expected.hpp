// vesk::expected and vesk::unexpected, the project's one result type, and
// the combinators transform, and_then and transform_error as free functions,
// since libstdc++ 12's std::expected has no such members.
//
// Include this header and write vesk::expected, never std::expected. With
// g++ (the programs) the names are std::expected and std::unexpected,
// brought in by a using-declaration. clang 14 (the fuzzing build) lacks the
// concepts support that libstdc++ 12's <expected> requires, which then
// leaves it empty; there they name the stand-in below, which lives in this
// project's namespace: declaring names inside std is undefined.
#pragma once

#include <cstdlib>
#include <expected>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace vesk {

// The part of std::expected the project uses. Compiled by every compiler,
// so that a test can hold it against std::expected where that exists.
namespace expected_stand_in {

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

template <typename T, typename E> class expected;

namespace detail {
template <typename U> struct is_result : std::false_type {};
template <typename T, typename E> struct is_result<expected<T, E>> : std::true_type {};
template <typename G> struct is_result<unexpected<G>> : std::true_type {};
} // namespace detail

template <typename T, typename E> class expected {
public:
  using value_type = T;
  using error_type = E;
  constexpr expected() : v_(std::in_place_index<0>) {}
  // Not from another result: `expected<bool, E>` copied from a non-const
  // lvalue would otherwise take the source's explicit operator bool.
  template <typename U = T>
  requires(std::is_constructible_v<T, U&&> && !detail::is_result<std::remove_cvref_t<U>>::value &&
           !std::is_same_v<std::remove_cvref_t<U>, std::in_place_t>) constexpr expected(U&& v)
      : v_(std::in_place_index<0>, std::forward<U>(v)) {}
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

} // namespace expected_stand_in

#if defined(__cpp_lib_expected)
using std::expected;
using std::unexpected;
#else
using expected_stand_in::expected;
using expected_stand_in::unexpected;
#endif

// Applies `f` to the value, passing an error through unchanged.
template <typename T, typename E, typename F>
auto transform(vesk::expected<T, E> result, F&& f)
    -> vesk::expected<std::invoke_result_t<F, T>, E> {
  if (!result)
    return vesk::unexpected(std::move(result.error()));
  if constexpr (std::is_void_v<std::invoke_result_t<F, T>>) {
    std::forward<F>(f)(std::move(*result));
    return {};
  } else {
    return std::forward<F>(f)(std::move(*result));
  }
}

// Chains a fallible step after a successful one.
template <typename T, typename E, typename F>
auto and_then(vesk::expected<T, E> result, F&& f) -> std::invoke_result_t<F, T> {
  if (!result)
    return vesk::unexpected(std::move(result.error()));
  return std::forward<F>(f)(std::move(*result));
}

// Converts the error with `f`, passing a value through unchanged.
template <typename T, typename E, typename F>
auto transform_error(vesk::expected<T, E> result, F&& f)
    -> vesk::expected<T, std::invoke_result_t<F, E>> {
  if (result) {
    if constexpr (std::is_void_v<T>)
      return {};
    else
      return std::move(*result);
  }
  return vesk::unexpected(std::forward<F>(f)(std::move(result.error())));
}

} // namespace vesk
