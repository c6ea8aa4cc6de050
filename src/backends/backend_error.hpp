// A failed read of the model providers: which read failed, why, and the
// standard error of the command behind it.
#pragma once

#include <string>
#include <string_view>

namespace vesk {

// The read that failed. Lists and maps of failures follow this order.
enum class BackendSurface {
  drup_inventory,  // drupd's list of installed packages
  connections,     // drupd's content connections
  modelctl_app,    // finding the control command: "info" and the version probes
  modelctl_config, // "get"
  status,          // "status"
  models,          // "list-models"
  engines,         // "list-engines"
};

// The surface's word in the failure log and in debug texts ("modelctl_app").
std::string_view backend_surface_word(BackendSurface surface);

// The surface's user-visible label ("Model control command"), translated on
// every call. Any thread once translation is set up.
std::string backend_surface_label(BackendSurface surface);

// Owns both texts. `standard_error` is the complete standard error of a
// command that exited non-zero or was killed by a signal, empty otherwise.
// (The field is not called `stderr`: that name is a macro of <cstdio>.)
struct BackendError {
  std::string message; // one line
  std::string standard_error;
  BackendSurface surface = BackendSurface::drup_inventory;

  bool operator==(const BackendError&) const = default;
};

// Copies both texts into a new error. Cannot fail.
BackendError new_backend_error(BackendSurface surface, std::string_view message,
                               std::string_view standard_error);

// "{label}: {message}" with the message passed through the report redaction;
// the standard error is left out. Takes valid UTF-8; cannot fail.
std::string format_redacted_failure_line(const BackendError& error);

std::string debug_repr(BackendSurface surface);
// `BackendError { message: "…", stderr: "…", surface: status }`.
std::string debug_repr(const BackendError& error);

} // namespace vesk
