// Signal handlers that are C++ callables. The handler's state (the callable
// and what it captures) belongs to the connection: it is freed when the
// handler is disconnected or the instance is finalized, so no handler needs
// a hand-made closure struct or deleter of its own. Main thread, like the
// signals they connect to.
#pragma once

#include "platform-core/glib_ptr.hpp"

#include <glib-object.h>

#include <memory>
#include <type_traits>
#include <utility>

namespace vesk {
namespace signal_detail {

// The parameters of a callable's call operator, read off a lambda or a
// function object with one non-template operator().
template <typename F> struct CallOperator : CallOperator<decltype(&F::operator())> {};
template <typename C, typename R, typename... Args> struct CallOperator<R (C::*)(Args...) const> {
  using Result = R;
  template <template <typename, typename...> typename H> using Handler = H<R, Args...>;
};
template <typename C, typename R, typename... Args> struct CallOperator<R (C::*)(Args...)> {
  using Result = R;
  template <template <typename, typename...> typename H> using Handler = H<R, Args...>;
};

// `callable(args...)` for a signal whose C handler takes `args...` and then
// the user data.
template <typename F> struct Owned {
  template <typename R, typename... Args> struct Handler {
    static R invoke(Args... args, gpointer data) { return (*static_cast<F*>(data))(args...); }
  };
  static void destroy(gpointer data, GClosure*) { delete static_cast<F*>(data); }
};

// What a weak handle gives the callable while its target lives.
template <typename T> struct Lock;
template <typename T> struct Lock<std::weak_ptr<T>> {
  static std::shared_ptr<T> strong(const std::weak_ptr<T>& weak) { return weak.lock(); }
  static T& target(const std::shared_ptr<T>& strong) { return *strong; }
};
template <typename T> struct Lock<WeakRef<T>> {
  static Ref<T> strong(const WeakRef<T>& weak) { return weak.get(); }
  static T* target(const Ref<T>& strong) { return strong.get(); }
};

// The callable behind a weak handle: it runs with the target first, held
// strongly for the call, and not at all once the target is gone (a handler
// that returns a value then returns its zero: FALSE lets a close request
// or an event go on).
template <typename Weak, typename F> struct Guarded {
  Weak weak;
  F callable;

  template <typename... Args> auto operator()(Args... args) {
    using R = decltype(callable(Lock<Weak>::target(Lock<Weak>::strong(weak)), args...));
    const auto strong = Lock<Weak>::strong(weak);
    if (!strong) {
      if constexpr (std::is_void_v<R>)
        return;
      else
        return R{};
    }
    return callable(Lock<Weak>::target(strong), args...);
  }
};

// The signal's C parameters: the callable's parameters after the target.
template <typename Weak, typename F> struct GuardedOperator {
  template <typename R, typename Target, typename... Args> struct Handler {
    static R invoke(Args... args, gpointer data) {
      return (*static_cast<Guarded<Weak, F>*>(data))(args...);
    }
  };
};

} // namespace signal_detail

// Connects `callable` to `signal` of `instance`; the callable takes the
// handler's C parameters (the instance first, no user data). Its state lives
// as long as the connection.
template <typename F> gulong connect(gpointer instance, const char* signal, F callable) {
  using Handler = typename signal_detail::CallOperator<F>::template Handler<
      signal_detail::Owned<F>::template Handler>;
  return g_signal_connect_data(instance, signal, G_CALLBACK(&Handler::invoke),
                               new F(std::move(callable)), &signal_detail::Owned<F>::destroy,
                               G_CONNECT_DEFAULT);
}

// Connects `callable` to `signal` of `instance`, running it only while
// `weak` (a std::weak_ptr<T> or a WeakRef<T>) still reaches its target. The
// callable takes the target first (a T& for a weak_ptr, a T* for a WeakRef,
// held strongly for the call), then the handler's C parameters. The
// connection neither keeps the target alive nor outlives the instance.
template <typename Weak, typename F>
gulong connect_weak(gpointer instance, const char* signal, Weak weak, F callable) {
  using State = signal_detail::Guarded<Weak, F>;
  using Handler = typename signal_detail::CallOperator<F>::template Handler<
      signal_detail::GuardedOperator<Weak, F>::template Handler>;
  return g_signal_connect_data(instance, signal, G_CALLBACK(&Handler::invoke),
                               new State{std::move(weak), std::move(callable)},
                               &signal_detail::Owned<State>::destroy, G_CONNECT_DEFAULT);
}

// The GDestroyNotify of user data of type T that a GLib or GTK call owns
// (given as `new T(...)`): the one deleter such data needs.
template <typename T> void destroy_owned(gpointer data) {
  delete static_cast<T*>(data);
}

// Runs `callable` once from an idle source of `priority` on the default
// main context; the source owns the callable and frees it after the call,
// or when the source is removed first. Gives the source id. Main thread.
template <typename F> guint idle_once(int priority, F callable) {
  return g_idle_add_full(
      priority,
      [](gpointer data) -> gboolean {
        (*static_cast<F*>(data))();
        return G_SOURCE_REMOVE;
      },
      new F(std::move(callable)), &destroy_owned<F>);
}

} // namespace vesk
