// Surface words and labels, and the redacted one-line form of a backend error.
#include "backends/backend_error.hpp"

#include "failures/redaction.hpp"
#include "platform-core/debug_format.hpp"

#include <glib/gi18n-lib.h>

namespace vesk {

// Gives each kind of failed read a fixed word and a translated label, and gives a whole error two
// printed forms. The label falls back on the word, and the debug forms print the word, so debug
// texts stay the same in every language. The redacted line joins the label with the redacted
// message and leaves the standard error out, while the debug form passes both texts on as they
// are.
std::string_view backend_surface_word(BackendSurface surface) {
  switch (surface) {
  case BackendSurface::drup_inventory:
    return "drup_inventory";
  case BackendSurface::connections:
    return "connections";
  case BackendSurface::modelctl_app:
    return "modelctl_app";
  case BackendSurface::modelctl_config:
    return "modelctl_config";
  case BackendSurface::status:
    return "status";
  case BackendSurface::models:
    return "models";
  case BackendSurface::engines:
    return "engines";
  }
  // Reached only by a value outside the enumerators. Without a default case, compilers that check
  // switches can warn when a new surface is not handled here.
  return "unknown";
}

std::string backend_surface_label(BackendSurface surface) {
  switch (surface) {
  case BackendSurface::drup_inventory:
    return _("Installed drups");
  case BackendSurface::connections:
    return _("Model connections");
  case BackendSurface::modelctl_app:
    return _("Model control command");
  case BackendSurface::modelctl_config:
    return _("Model settings");
  case BackendSurface::status:
    return _("Model status");
  case BackendSurface::models:
    return _("Available models");
  case BackendSurface::engines:
    return _("Available engines");
  }
  return std::string(backend_surface_word(surface));
}

BackendError new_backend_error(BackendSurface surface, std::string_view message,
                               std::string_view standard_error) {
  // The fields follow the struct's declaration order, with the surface last, not the order of the
  // parameters.
  return BackendError{std::string(message), std::string(standard_error), surface};
}

std::string format_redacted_failure_line(const BackendError& error) {
  return backend_surface_label(error.surface) + ": " + redact_report_text(error.message);
}

std::string debug_repr(BackendSurface surface) {
  return std::string(backend_surface_word(surface));
}

std::string debug_repr(const BackendError& error) {
  // The surface goes in as raw text, so it prints as a bare word, without the quotes of a string
  // field.
  return DebugStruct("BackendError")
      .field("message", error.message)
      .field("stderr", error.standard_error)
      .field("surface", DebugRaw{debug_repr(error.surface)})
      .finish();
}

} // namespace vesk
