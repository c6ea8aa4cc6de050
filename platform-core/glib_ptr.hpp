// Owning handles for GLib's reference-counted types and GError values.
#pragma once

#include <glib-object.h>
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

namespace vesk {

// How a handle takes and drops one reference. GObject-derived types use the
// primary template; the boxed and fundamental types below specialise it.
template <typename T> struct RefTraits {
  static T* ref(T* p) { return static_cast<T*>(g_object_ref(p)); }
  static void unref(T* p) { g_object_unref(p); }
};

#define VESK_REF_TRAITS(Type, ref_fn, unref_fn)                                                    \
  template <> struct RefTraits<Type> {                                                             \
    static Type* ref(Type* p) { return ref_fn(p); }                                                \
    static void unref(Type* p) { unref_fn(p); }                                                    \
  }

VESK_REF_TRAITS(GVariant, g_variant_ref, g_variant_unref);
VESK_REF_TRAITS(GVariantType, g_variant_type_copy, g_variant_type_free);
VESK_REF_TRAITS(GBytes, g_bytes_ref, g_bytes_unref);
VESK_REF_TRAITS(GKeyFile, g_key_file_ref, g_key_file_unref);
VESK_REF_TRAITS(GMainContext, g_main_context_ref, g_main_context_unref);
VESK_REF_TRAITS(GMainLoop, g_main_loop_ref, g_main_loop_unref);
VESK_REF_TRAITS(GSource, g_source_ref, g_source_unref);
VESK_REF_TRAITS(GSettingsSchema, g_settings_schema_ref, g_settings_schema_unref);
VESK_REF_TRAITS(GSettingsSchemaKey, g_settings_schema_key_ref, g_settings_schema_key_unref);
VESK_REF_TRAITS(GSettingsSchemaSource, g_settings_schema_source_ref,
                g_settings_schema_source_unref);
VESK_REF_TRAITS(GDBusNodeInfo, g_dbus_node_info_ref, g_dbus_node_info_unref);
VESK_REF_TRAITS(GHashTable, g_hash_table_ref, g_hash_table_unref);

#undef VESK_REF_TRAITS

// A strong reference. `adopt` takes over a reference the caller owns (the
// usual "transfer full" return); `retain` adds one (for "transfer none").
template <typename T> class Ref {
public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  static Ref adopt(T* p) { return Ref(p); }
  static Ref retain(T* p) { return Ref(p ? RefTraits<T>::ref(p) : nullptr); }

  Ref(const Ref& other) : p_(other.p_ ? RefTraits<T>::ref(other.p_) : nullptr) {}
  Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Ref() { reset(); }

  void reset() {
    if (T* p = std::exchange(p_, nullptr))
      RefTraits<T>::unref(p);
  }
  // Gives up ownership without dropping the reference.
  [[nodiscard]] T* release() { return std::exchange(p_, nullptr); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  operator T*() const { return p_; }
  bool operator==(const Ref& other) const = default;

private:
  explicit Ref(T* p) : p_(p) {}
  T* p_ = nullptr;
};

template <typename T> Ref<T> adopt(T* p) {
  return Ref<T>::adopt(p);
}
template <typename T> Ref<T> retain(T* p) {
  return Ref<T>::retain(p);
}
// Takes a new object's floating reference (a widget just made) as an owned one.
template <typename T> Ref<T> sink(T* object) {
  return adopt(static_cast<T*>(g_object_ref_sink(object)));
}

// A weak reference to a GObject (GWeakRef): it never keeps the object alive
// and reads as empty once the object is finalized. `get` gives a strong
// reference, so the object stays alive while the caller uses it; check it
// after every suspension. Any thread. A GWeakRef may not move in memory (the
// object keeps its address), so a copy or a move makes a new one; a move
// also empties the source.
template <typename T> class WeakRef {
public:
  WeakRef() { g_weak_ref_init(&ref_, nullptr); }
  explicit WeakRef(T* object) { g_weak_ref_init(&ref_, object); }
  WeakRef(const WeakRef& other) { g_weak_ref_init(&ref_, other.get().get()); }
  WeakRef(WeakRef&& other) noexcept {
    g_weak_ref_init(&ref_, other.get().get());
    other.reset();
  }
  WeakRef& operator=(const WeakRef& other) {
    if (this != &other)
      reset(other.get().get());
    return *this;
  }
  WeakRef& operator=(WeakRef&& other) noexcept {
    if (this != &other) {
      reset(other.get().get());
      other.reset();
    }
    return *this;
  }
  ~WeakRef() { g_weak_ref_clear(&ref_); }

  // The object, or none once it is finalized.
  Ref<T> get() const { return Ref<T>::adopt(static_cast<T*>(g_weak_ref_get(&ref_))); }
  // Points at `object` instead (none: at nothing).
  void reset(T* object = nullptr) { g_weak_ref_set(&ref_, object); }

private:
  mutable GWeakRef ref_; // g_weak_ref_get takes a mutable pointer
};

// GVariant's floating references: the handle always owns a full one.
inline Ref<GVariant> adopt_variant(GVariant* v) {
  return Ref<GVariant>::adopt(v ? g_variant_ref_sink(v) : nullptr);
}

struct GStrvDeleter {
  void operator()(char** p) const { g_strfreev(p); }
};
// An owned NULL-terminated string array (g_strfreev).
using StrvPtr = std::unique_ptr<char*, GStrvDeleter>;

// A copied-out GError. GError values are converted at the adapter boundary
// into this plain value and go no further.
struct GlibError {
  GQuark domain = 0;
  int code = 0;
  std::string message;

  bool matches(GQuark d, int c) const { return domain == d && code == c; }
  bool cancelled() const { return matches(G_IO_ERROR, G_IO_ERROR_CANCELLED); }
};

// Takes and frees `*error`, leaving it null. A null error is a broken invariant.
inline GlibError take_error(GError** error) {
  if (!error || !*error) {
    std::fputs("GLib call failed without an error\n", stderr);
    std::abort();
  }
  GlibError copy{(*error)->domain, (*error)->code, (*error)->message ? (*error)->message : ""};
  g_clear_error(error);
  return copy;
}

// Owns a GError until it is taken or dropped; pass `out()` to GLib calls.
class ErrorSlot {
public:
  ErrorSlot() = default;
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;
  ~ErrorSlot() { g_clear_error(&error_); }

  GError** out() { return &error_; }
  explicit operator bool() const { return error_ != nullptr; }
  GlibError take() { return take_error(&error_); }

private:
  GError* error_ = nullptr;
};

// Owns a g_malloc'd string.
class GCharPtr {
public:
  explicit GCharPtr(char* s = nullptr) : s_(s) {}
  GCharPtr(const GCharPtr&) = delete;
  GCharPtr& operator=(const GCharPtr&) = delete;
  ~GCharPtr() { g_free(s_); }
  const char* get() const { return s_; }
  std::string str() const { return s_ ? std::string(s_) : std::string(); }
  explicit operator bool() const { return s_ != nullptr; }

private:
  char* s_;
};

} // namespace vesk
