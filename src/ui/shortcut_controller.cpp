// The shortcut controller: status, render, the daemon watch, the command
// repair, the default binding, key caps and the texts.
#include "ui/shortcut_controller.hpp"

#include "settings/setting_failure.hpp"

#include "platform-core/dictation_daemon.hpp"
#include "ui/accessible_announce.hpp"
#include "ui/accessible_rows.hpp"
#include "platform-core/key_chord.hpp"
#include "platform-core/signal_connect.hpp"
#include "platform-core/text.hpp"
#include "platform/platform.hpp"
#include "platform/toggle_command.hpp"
#include "ui/operation_error_dialog.hpp"
#include "ui/ui_helpers.hpp"

#include <glib/gi18n-lib.h>

#include <algorithm>
#include <utility>

namespace vesk {

namespace {

constexpr const char* default_accelerator = "<Super>j";
// The daemon property whose presence selects the packaged toggle command.
constexpr const char* shortcut_property = "Shortcut";
constexpr const char* idle_page = "idle";
constexpr const char* capture_page = "capture";

using WeakController = std::weak_ptr<ShortcutController>;

void remove_children(GtkWidget* box) {
  while (GtkWidget* child = gtk_widget_get_first_child(box))
    gtk_box_remove(GTK_BOX(box), child);
}

// The sentence without its command, which stands on a line of its own: the
// placeholder and the white space before it removed from the translation.
std::string manual_binding_sentence() {
  const std::string text =
      replace_placeholder(_("This desktop cannot set up the shortcut. Bind this command to a "
                            "key in its settings: {command}"),
                          "{command}", "");
  return std::string(trim_white_space_end(text));
}

bool has_cached_property(GDBusProxy* proxy, const char* name) {
  StrvPtr names(g_dbus_proxy_get_cached_property_names(proxy));
  for (char** entry = names.get(); entry && *entry; ++entry)
    if (g_str_equal(*entry, name))
      return true;
  return false;
}

} // namespace

// ---- Construction and the daemon watch --------------------------------------

ShortcutController::ShortcutController(std::shared_ptr<DesktopShortcuts> shortcuts,
                                       GtkBox* keys_box, GtkButton* button,
                                       VeskToastOverlay* toast_overlay, bool compact,
                                       const ShortcutCaptureWidgets& capture,
                                       ShortcutRenderHook on_render)
    : shortcuts_(std::move(shortcuts)), on_render_(std::move(on_render)), stack_(capture.stack),
      field_(capture.field), cancel_(capture.cancel), room_(capture.room),
      refusal_label_(capture.refusal_label),
      has_room_(capture.room != nullptr && capture.refusal_label != nullptr),
      keys_box_(retain(GTK_WIDGET(keys_box))), button_(button), toast_overlay_(toast_overlay),
      compact_(compact) {
  // A reader meets only the page shown: the idle row or the capture, the
  // hint or the refusal (which is empty until a chord is refused).
  for (GtkStack* stack : {capture.stack, capture.room})
    if (stack)
      present_stack_pages(stack);
}

ShortcutController::~ShortcutController() {
  // A proxy still being made is dropped; a made one goes with the
  // controller, and its handlers with it.
  if (proxy_cancellable_)
    g_cancellable_cancel(proxy_cancellable_);
}

std::shared_ptr<ShortcutController> new_shortcut_controller(GtkBox* keys_box, GtkButton* button,
                                                            VeskToastOverlay* toast_overlay,
                                                            bool compact,
                                                            const ShortcutCaptureWidgets& capture,
                                                            ShortcutRenderHook on_render) {
  return new_shortcut_controller_on({}, keys_box, button, toast_overlay, compact, capture,
                                    std::move(on_render));
}

std::shared_ptr<ShortcutController>
new_shortcut_controller_on(const ShortcutDesktop& desktop, GtkBox* keys_box, GtkButton* button,
                           VeskToastOverlay* toast_overlay, bool compact,
                           const ShortcutCaptureWidgets& capture, ShortcutRenderHook on_render) {
  std::shared_ptr<DesktopShortcuts> port =
      desktop.shortcuts ? *desktop.shortcuts : current_platform()->shortcuts();
  return new_shortcut_controller_for_port(std::move(port), keys_box, button, toast_overlay, compact,
                                          capture, std::move(on_render), desktop.daemon_watch);
}

std::shared_ptr<ShortcutController>
new_shortcut_controller_for_port(std::shared_ptr<DesktopShortcuts> shortcuts, GtkBox* keys_box,
                                 GtkButton* button, VeskToastOverlay* toast_overlay, bool compact,
                                 const ShortcutCaptureWidgets& capture,
                                 ShortcutRenderHook on_render, DaemonWatch daemon_watch) {
  std::shared_ptr<ShortcutController> controller(
      new ShortcutController(std::move(shortcuts), keys_box, button, toast_overlay, compact,
                             capture, std::move(on_render)));
  controller->render_shortcut_controls();

  connect_weak(capture.cancel, "unmap", WeakController(controller),
               [](ShortcutController& owner, GtkWidget*) { owner.stop_shortcut_capture(false); });
  connect_weak(capture.cancel, "clicked", WeakController(controller),
               [](ShortcutController& owner, GtkButton*) { owner.stop_shortcut_capture(true); });

  if (controller->shortcuts_) {
    WeakController weak = controller;
    controller->watch_guard_ = controller->shortcuts_->watch([weak] {
      if (auto alive = weak.lock())
        alive->refresh_shortcut_state();
    });
  }

  // The button holds the controller: it lives as long as its row. A copy
  // for each click, so that the controller outlives the call whatever it does.
  connect(button, "clicked", [controller](GtkButton*) {
    std::shared_ptr<ShortcutController> held = controller;
    held->start_shortcut_capture();
  });

  switch (daemon_watch) {
  case DaemonWatch::SessionBus:
    controller->watch_dictation_daemon();
    break;
  case DaemonWatch::None:
    // What a session without a bus shows: one refresh, the daemon never
    // running.
    controller->refresh_shortcut_state();
    break;
  }
  return controller;
}

void ShortcutController::watch_dictation_daemon() {
  proxy_cancellable_ = adopt(g_cancellable_new());
  // The proxy is made on the thread-default context's next iterations; the
  // callback holds the controller weakly.
  const auto flags = static_cast<GDBusProxyFlags>(G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START);
  g_dbus_proxy_new_for_bus(G_BUS_TYPE_SESSION, flags, nullptr, dictation_daemon::bus_name,
                           dictation_daemon::object_path, dictation_daemon::interface_name,
                           proxy_cancellable_, on_daemon_proxy_ready,
                           new WeakController(weak_from_this()));
}

void ShortcutController::on_daemon_proxy_ready(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<WeakController> weak(static_cast<WeakController*>(data));
  ErrorSlot error;
  Ref<GDBusProxy> proxy = adopt(g_dbus_proxy_new_for_bus_finish(result, error.out()));
  std::shared_ptr<ShortcutController> controller = weak->lock();
  if (!controller)
    return;
  if (!proxy) {
    // Without a bus nothing else may ever refresh: one refresh shows the
    // status the port gives (the manual binding when there is none). A
    // missing proxy still reads as not running.
    if (!error.take().cancelled())
      controller->refresh_shortcut_state();
    return;
  }
  connect_weak(proxy, "g-properties-changed", WeakController(controller),
               [](ShortcutController& owner, GDBusProxy*, GVariant*, GStrv) {
                 owner.refresh_shortcut_state();
               });
  connect_weak(
      proxy, "notify::g-name-owner", WeakController(controller),
      [](ShortcutController& owner, GObject*, GParamSpec*) { owner.refresh_shortcut_state(); });
  controller->daemon_proxy_ = std::move(proxy);
  controller->refresh_shortcut_state();
}

DaemonNameOwner ShortcutController::daemon_name_owner() const {
  if (!daemon_proxy_)
    return {DaemonNameOwner::Kind::NoProxy, {}};
  GCharPtr owner(g_dbus_proxy_get_name_owner(daemon_proxy_));
  if (!owner)
    return {DaemonNameOwner::Kind::Unowned, {}};
  return {DaemonNameOwner::Kind::Owner, owner.str()};
}

// ---- Refresh -------------------------------------------------------------------

void ShortcutController::refresh_shortcut_state() {
  // Held so that a handler that drops the last other reference cannot end
  // the controller halfway through.
  std::shared_ptr<ShortcutController> self = shared_from_this();

  bool running = false;
  if (daemon_proxy_) {
    GCharPtr owner(g_dbus_proxy_get_name_owner(daemon_proxy_));
    running = static_cast<bool>(owner);
    daemon_has_shortcut_property_ = has_cached_property(daemon_proxy_, shortcut_property);
  } else {
    daemon_has_shortcut_property_ = false;
  }
  daemon_running_ = running;

  std::optional<std::string> accelerator;
  if (shortcuts_) {
    auto current = shortcuts_->current_shortcut();
    if (current && *current)
      accelerator = **current;
  }

  ShortcutStatus next;
  if (!shortcuts_)
    next = ShortcutStatus::unsupported();
  else if (!running)
    next = ShortcutStatus::daemon_not_running();
  else if (!accelerator || trim_white_space(*accelerator).empty())
    next = ShortcutStatus::not_set_up();
  else
    next = ShortcutStatus::bound(*accelerator);
  status_ = next;
  render_shortcut_controls();

  // A refresh from inside our own write shows the state and nothing more:
  // the write is not finished, and starting another one from here recurses.
  if (own_write_depth_ > 0)
    return;
  if (next.kind == ShortcutStatus::Kind::Bound)
    repair_bound_command(next.accelerator);
  if (!default_pending_)
    return;
  switch (next.kind) {
  case ShortcutStatus::Kind::Unsupported:
  case ShortcutStatus::Kind::Bound:
    default_pending_ = false;
    break;
  case ShortcutStatus::Kind::DaemonNotRunning:
    break;
  case ShortcutStatus::Kind::NotSetUp:
    bind_default_shortcut();
    break;
  }
}

void ShortcutController::repair_bound_command(const std::string& accelerator) {
  const std::string expected = build_toggle_command(daemon_has_shortcut_property_);
  auto command = shortcuts_->bound_command();
  if (command && *command && **command == expected) {
    last_repair_.reset();
    return;
  }
  // A command that does not read back as written after a repair (a locked
  // key, a desktop that rewrites it) is not written again until the
  // accelerator or the expected command changes; else every change notice
  // of the repair would start the next one.
  RepairAttempt attempt{accelerator, expected};
  if (last_repair_ == attempt)
    return;
  last_repair_ = attempt;
  // A failed repair shows nothing: the binding the user made still stands.
  static_cast<void>(bind_dictation_shortcut(accelerator, expected));
}

void ShortcutController::bind_default_shortcut() {
  default_pending_ = false;
  if (find_shortcut_conflicts(default_accelerator).empty()) {
    const auto bound = bind_dictation_shortcut(default_accelerator,
                                               build_toggle_command(daemon_has_shortcut_property_));
    if (!bound)
      show_shortcut_failure_toast(
          shortcut_failure_report(default_accelerator, bound.error(), nullptr, unstored_));
  }
  // The flag is clear, so this ends the recursion.
  refresh_shortcut_state();
}

void ShortcutController::arm_default_shortcut() {
  default_pending_ = true;
  refresh_shortcut_state();
}

void ShortcutController::set_shortcut_changed_handler(std::function<void()> handler) {
  changed_handler_ =
      handler ? std::make_shared<std::function<void()>>(std::move(handler)) : nullptr;
}

// ---- Port helpers --------------------------------------------------------------

ActivationError ShortcutController::no_shortcut_port() {
  return ActivationError::unreachable("this desktop offers no shortcut service");
}

vesk::expected<void, ActivationError>
ShortcutController::bind_dictation_shortcut(const std::string& accelerator,
                                            const std::string& command) {
  if (!shortcuts_)
    return vesk::unexpected(no_shortcut_port());
  auto chord = normalize_key_chord(accelerator);
  if (!chord)
    return vesk::unexpected(std::move(chord.error()));
  const ShortcutEntry entry{_("Dictation"), command};
  std::shared_ptr<DesktopShortcuts> port = shortcuts_;
  ++own_write_depth_;
  const SettingsFileWrites writes;
  auto bound = port->bind(*chord, entry);
  unstored_ = writes.failure();
  --own_write_depth_;
  return bound;
}

std::vector<Conflict> ShortcutController::find_shortcut_conflicts(const std::string& accelerator) {
  if (!shortcuts_)
    return {};
  auto chord = normalize_key_chord(accelerator);
  if (!chord)
    return {};
  auto found = shortcuts_->conflicts(*chord);
  if (!found)
    return {};
  return std::move(*found);
}

void ShortcutController::show_shortcut_failure_toast(const FailureReport& report) {
  failure_shown_ = true;
  Ref<VeskToastOverlay> overlay = toast_overlay_.get();
  if (!overlay)
    return;
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(overlay.get()));
  show_failure_toast(overlay, GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr, report);
}

FailureReport shortcut_failure_report(std::string_view accelerator, const ActivationError& error,
                                      const Conflict* released,
                                      const std::optional<SettingsFileError>& unstored) {
  const std::string keys = join_key_labels(accelerator);
  std::string summary;
  if (unstored) {
    const std::string cause = unstored->kind == SettingsFileError::Kind::Unwritable
                                  ? settings_file_write_failure(unstored->code)
                                  : std::string(_("the settings file could not be read"));
    summary = replace_placeholder(
        released ? replace_placeholder(_("“{action}” keeps {keys}: {cause}."), "{action}",
                                       released->action)
                 : std::string(_("{keys} was not bound to dictation: {cause}.")),
        "{keys}", keys);
    summary = replace_placeholder(summary, "{cause}", cause);
  } else {
    summary = released
                  ? replace_placeholder(
                        replace_placeholder(_("The desktop did not free {keys} from “{action}”."),
                                            "{action}", released->action),
                        "{keys}", keys)
                  : replace_placeholder(_("The desktop did not bind {keys} to dictation."),
                                        "{keys}", keys);
  }
  return FailureReport{
      .heading = _("Could not set up the shortcut"),
      .summary = std::move(summary),
      .details = format_failure_details(std::nullopt, error.message()),
  };
}

// ---- Render --------------------------------------------------------------------

void ShortcutController::render_shortcut_controls() {
  const bool bound = status_.kind == ShortcutStatus::Kind::Bound;
  if (on_render_) {
    const ShortcutStatus shown = status_;
    const std::optional<std::string> refusal = refusal_;
    on_render_(shown, refusal);
  }

  remove_children(keys_box_);

  if (Ref<GtkStack> stack = stack_.get())
    gtk_stack_set_visible_child_name(stack, capture_ ? capture_page : idle_page);

  if (Ref<GtkLabel> field = field_.get()) {
    gtk_label_set_text(field, bound ? _("Press the new shortcut…") : _("Press a shortcut…"));
    if (refusal_)
      gtk_widget_add_css_class(GTK_WIDGET(field.get()), "refused");
    else
      gtk_widget_remove_css_class(GTK_WIDGET(field.get()), "refused");
  }

  if (has_room_) {
    Ref<GtkStack> room = room_.get();
    Ref<GtkLabel> refusal_label = refusal_label_.get();
    if (room && refusal_label) {
      if (!refusal_) {
        if (GtkWidget* hint = gtk_widget_get_first_child(GTK_WIDGET(room.get())))
          gtk_stack_set_visible_child(room, hint);
      } else {
        gtk_label_set_text(refusal_label, refusal_->c_str());
        gtk_stack_set_visible_child(room, GTK_WIDGET(refusal_label.get()));
      }
    }
  }

  // Cancel, shown only while capturing, is where the focus waits for the
  // chord: its description leads with the prompt, which is no Tab stop, so
  // that a screen reader says what to do with the focus (a described-by
  // relation to the prompt goes unsaid beside a description). It changes
  // only with the prompt, never as the capture starts: a reader would say a
  // change that comes with the focus a second time.
  // GTK 4.8 sends a change for every update, the same text too, which a
  // reader would say again: it is set only when it changes.
  if (Ref<GtkButton> cancel = cancel_.get()) {
    std::string description =
        std::string(bound ? _("Press the new shortcut…") : _("Press a shortcut…")) + " " +
        _("Keep the shortcut as it was.");
    realize_for_assistive_technologies(GTK_WIDGET(cancel.get()));
    if (description != cancel_description_) {
      set_accessible_description(GTK_WIDGET(cancel.get()), description);
      cancel_description_ = std::move(description);
    }
  }

  gtk_widget_set_visible(keys_box_, bound);
  if (bound)
    append_keycaps(GTK_BOX(keys_box_.get()), status_.accelerator, compact_);

  if (Ref<GtkButton> button = button_.get()) {
    GtkWidget* widget = GTK_WIDGET(button.get());
    const char* label = compact_ ? (bound ? _("Change") : _("Set up"))
                                 : (bound ? _("Change shortcut") : _("Set up shortcut"));
    gtk_button_set_label(button, label);
    std::string description = _("Press a keyboard shortcut for dictation.");
    if (bound)
      description += " " + replace_placeholder(_("Current shortcut: {shortcut}."), "{shortcut}",
                                               join_key_labels(status_.accelerator));
    set_accessible_description(GTK_WIDGET(widget), description.c_str());
    gtk_widget_set_visible(widget, status_.kind != ShortcutStatus::Kind::Unsupported);
    // Binding needs the daemon on the bus, whatever the status says.
    gtk_widget_set_sensitive(widget, daemon_running_);
    if (!compact_) {
      if (status_.kind == ShortcutStatus::Kind::NotSetUp)
        gtk_widget_add_css_class(widget, "suggested-action");
      else
        gtk_widget_remove_css_class(widget, "suggested-action");
    }
  }

  // A copy, so that the handler may be replaced while it runs.
  if (std::shared_ptr<std::function<void()>> handler = changed_handler_)
    (*handler)();
}

// ---- Texts and key caps --------------------------------------------------------

ShortcutRenderHook show_shortcut_subtitle(AdwActionRow* row, GtkWidget* command_row,
                                          CommandBox* command) {
  return [weak = WeakRef<AdwActionRow>(row), weak_command_row = WeakRef<GtkWidget>(command_row),
          weak_command = WeakRef<CommandBox>(command)](const ShortcutStatus& status,
                                                       const std::optional<std::string>& refusal) {
    Ref<AdwActionRow> alive = weak.get();
    if (!alive)
      return;
    const std::string text = refusal ? *refusal : format_shortcut_subtitle(status);
    adw_action_row_set_subtitle(alive, escape_markup(text).c_str());
    show_manual_command(weak_command_row.get(), weak_command.get(), status);
  };
}

void show_manual_command(GtkWidget* shown, CommandBox* command, const ShortcutStatus& status) {
  const bool unsupported = status.kind == ShortcutStatus::Kind::Unsupported;
  if (command) {
    command_box_set_command(command, unsupported ? manual_binding_command().c_str() : "");
    // The sentence that says why the command is there (the row's subtitle,
    // the step's description) is no Tab stop: it describes the Copy button,
    // right after the command and right before it by Shift+Tab, so that a
    // screen reader says it with the control it explains (Orca says no
    // description of a focused label).
    GtkWidget* copy = GTK_WIDGET(command_box_get_copy_button(command));
    realize_for_assistive_technologies(copy);
    set_accessible_description(copy, unsupported
                                         ? manual_binding_sentence()
                                         : std::string(_("Copies the command to the clipboard.")));
  }
  if (shown)
    gtk_widget_set_visible(shown, unsupported);
}

std::string manual_binding_command() {
  return std::string(dbus_toggle_command);
}

std::string format_shortcut_subtitle(const ShortcutStatus& status) {
  switch (status.kind) {
  case ShortcutStatus::Kind::Unsupported:
    return manual_binding_sentence();
  case ShortcutStatus::Kind::DaemonNotRunning:
    return _("Vesk is not running");
  case ShortcutStatus::Kind::NotSetUp:
    return _("Not set up");
  case ShortcutStatus::Kind::Bound:
    return {};
  }
  return {};
}

std::string format_shortcut_description(const ShortcutStatus& status) {
  switch (status.kind) {
  case ShortcutStatus::Kind::Unsupported:
    return manual_binding_sentence();
  case ShortcutStatus::Kind::DaemonNotRunning:
    return _("Vesk is not running yet. The shortcut can be set up once it starts.");
  case ShortcutStatus::Kind::NotSetUp:
    return _("Set up a keyboard shortcut to trigger Dictation.");
  case ShortcutStatus::Kind::Bound:
    return _("You can trigger Dictation anytime by using the keyboard shortcut:");
  }
  return {};
}

std::optional<std::vector<std::string>> key_cap_labels(std::string_view accelerator) {
  guint key = 0;
  GdkModifierType mods{};
  if (!gtk_accelerator_parse(std::string(accelerator).c_str(), &key, &mods) || key == 0)
    return std::nullopt;
  GCharPtr full_label(gtk_accelerator_get_label(key, mods));
  GCharPtr key_label(gtk_accelerator_get_label(key, GdkModifierType{}));
  const std::string full = full_label.str();
  const std::string last = key_label.str();
  if (last.empty() || full.size() < last.size() ||
      full.compare(full.size() - last.size(), last.size(), last) != 0)
    return std::nullopt;
  std::vector<std::string> labels;
  std::string_view rest = std::string_view(full).substr(0, full.size() - last.size());
  while (!rest.empty()) {
    const std::size_t plus = rest.find('+');
    const std::string_view piece = rest.substr(0, plus);
    if (!piece.empty())
      labels.emplace_back(piece);
    if (plus == std::string_view::npos)
      break;
    rest.remove_prefix(plus + 1);
  }
  labels.push_back(last);
  return labels;
}

void append_keycaps(GtkBox* box, std::string_view accelerator, bool compact) {
  std::optional<std::vector<std::string>> labels = key_cap_labels(accelerator);
  if (!labels) {
    GtkWidget* plain = gtk_label_new(std::string(accelerator).c_str());
    if (compact)
      gtk_widget_add_css_class(plain, "dim-label");
    gtk_box_append(box, plain);
    return;
  }
  for (std::size_t i = 0; i < labels->size(); ++i) {
    if (i > 0)
      gtk_box_append(box, gtk_label_new("+"));
    GtkWidget* cap = gtk_label_new((*labels)[i].c_str());
    gtk_widget_add_css_class(cap, "keycap");
    if (compact)
      gtk_widget_add_css_class(cap, "compact");
    gtk_box_append(box, cap);
  }
}

std::string join_key_labels(std::string_view accelerator) {
  std::optional<std::vector<std::string>> labels = key_cap_labels(accelerator);
  if (!labels)
    return std::string(accelerator);
  std::string joined;
  for (const std::string& label : *labels) {
    if (!joined.empty())
      joined += " + ";
    joined += label;
  }
  return joined;
}

} // namespace vesk
