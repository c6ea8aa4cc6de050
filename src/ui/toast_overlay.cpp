// The toast overlay and its toast widget: a content child, one toast shown
// in a revealer over its bottom edge, the rest in a queue.
#include "ui/toast_overlay.hpp"

#include "platform-core/glib_ptr.hpp"
#include "ui/accessible_announce.hpp"
#include "ui/accessible_rows.hpp"
#include "ui/properties.hpp"

#include <glib/gi18n-lib.h>

#include <algorithm>
#include <deque>
#include <string_view>
#include <utility>
#include <vector>

// ---------------------------------------------------------------------------
// The toast widget

struct _VeskToastWidget {
  GtkWidget parent_instance;
  AdwToast* toast;   // owned; null once disposed
  GtkLabel* title;   // borrowed, inside the title bin (our first child)
  GtkButton* button; // borrowed, our child
  GtkButton* close;  // borrowed, our last child
  gulong notify_handler;
  guint timeout_source; // the time-out's g_timeout, 0 when not counting
  guint said_source;    // the idle that says the toast again, 0 when none is due
  guint shape_source;   // the idle that gives the toast its shape, 0 when none is due
  bool tall;            // its title takes more than one line, or its buttons go under it
  bool timing;          // shown: the time-out counts while nothing holds it
  bool pointer_inside;
  bool focus_inside;
};

G_DEFINE_FINAL_TYPE(VeskToastWidget, vesk_toast_widget, GTK_TYPE_WIDGET)

namespace {

// Object data on a toast one of our overlays holds (shown or queued): the
// overlay, borrowed.
constexpr const char* held_key = "vesk-toast-overlay";
// Object data on a toast that assistive technologies hear of elsewhere.
constexpr const char* quiet_key = "vesk-toast-quiet";

bool is_quiet(AdwToast* toast) {
  return g_object_get_data(G_OBJECT(toast), quiet_key) != nullptr;
}

// Says `text`, what the toast shown in `widget`'s window says, to a
// screen reader, with the widget that has the focus there (the user stays
// where they are).
void say_toast(GtkWidget* widget, const char* text) {
  if (GtkRoot* root = gtk_widget_get_root(widget); GTK_IS_WINDOW(root))
    vesk::announce_with_focus(GTK_WINDOW(root), text ? text : "");
}

gboolean widget_on_say_again(gpointer data);

// A shown toast given anew (its text rewritten, or the same thing happened
// again) is said again, once for all that changed in this turn of the main
// loop: a title and a button rewritten together are one change.
void widget_say_again(VeskToastWidget* self) {
  if (self->said_source == 0)
    self->said_source = g_idle_add(widget_on_say_again, self);
}

// Keeps each word that holds a hyphen ("speech-to-text", "“use-vad”")
// whole on a line: Pango may break after a hyphen, and a title wrapped
// there reads as two words. A word wider than the line still wraps; the
// text itself stays as it is, for assistive technologies too.
void keep_hyphenated_words_whole(GtkLabel* label) {
  const std::string_view text = gtk_label_get_text(label);
  PangoAttrList* attrs = nullptr;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find(' ', start), text.size());
    const std::string_view word = text.substr(start, end - start);
    if (word.find('-') != std::string_view::npos) {
      if (!attrs)
        attrs = pango_attr_list_new();
      PangoAttribute* whole = pango_attr_allow_breaks_new(FALSE);
      whole->start_index = static_cast<guint>(start);
      whole->end_index = static_cast<guint>(end);
      pango_attr_list_insert(attrs, whole);
    }
    start = end + 1;
  }
  gtk_label_set_attributes(label, attrs);
  if (attrs)
    pango_attr_list_unref(attrs);
}

void widget_follow_toast(VeskToastWidget* self) {
  AdwToast* toast = self->toast;
  if (!toast)
    return;
  const char* title = adw_toast_get_title(toast);
  gtk_label_set_markup(self->title, title ? title : "");
  keep_hyphenated_words_whole(self->title);
  // A screen reader announces the toast by what it says, the title as shown
  // (its markup taken out), not by the widget's class.
  gtk_accessible_update_property(GTK_ACCESSIBLE(self), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 gtk_label_get_text(self->title), -1);
  const char* label = adw_toast_get_button_label(toast);
  const bool has_button = label && *label;
  if (has_button) {
    gtk_button_set_label(self->button, label);
    vesk::name_button_by_its_label(self->button);
  }
  gtk_widget_set_visible(GTK_WIDGET(self->button), has_button);
  gtk_actionable_set_action_name(GTK_ACTIONABLE(self->button), adw_toast_get_action_name(toast));
  gtk_actionable_set_action_target_value(GTK_ACTIONABLE(self->button),
                                         adw_toast_get_action_target_value(toast));
}

// Whether the widget shows its toast now: revealed or being revealed, not
// on its way out.
bool widget_is_shown(VeskToastWidget* self) {
  GtkWidget* revealer = gtk_widget_get_parent(GTK_WIDGET(self));
  return self->toast && GTK_IS_REVEALER(revealer) &&
         gtk_revealer_get_reveal_child(GTK_REVEALER(revealer));
}

gboolean widget_on_say_again(gpointer data) {
  auto* self = VESK_TOAST_WIDGET(data);
  self->said_source = 0;
  if (widget_is_shown(self) && !is_quiet(self->toast))
    say_toast(GTK_WIDGET(self), gtk_label_get_text(self->title));
  return G_SOURCE_REMOVE;
}

void widget_on_toast_notify(AdwToast*, GParamSpec* pspec, gpointer data) {
  auto* self = VESK_TOAST_WIDGET(data);
  widget_follow_toast(self);
  // A screen reader hears a new toast as it shows; a shown one whose text
  // changes is said again, or the change would go unheard.
  if (g_strcmp0(g_param_spec_get_name(pspec), "title") == 0 && widget_is_shown(self))
    widget_say_again(self);
}

gboolean widget_on_timeout(gpointer data) {
  auto* self = VESK_TOAST_WIDGET(data);
  self->timeout_source = 0;
  // A reference of our own: the dismissal lets the overlay drop its toast.
  if (vesk::Ref<AdwToast> toast = vesk::retain(self->toast))
    vesk_toast_dismiss(toast);
  return G_SOURCE_REMOVE;
}

// Starts the time-out afresh when the toast is shown and nothing holds it,
// stops it otherwise.
void widget_restart_timeout(VeskToastWidget* self) {
  if (self->timeout_source != 0)
    g_source_remove(self->timeout_source);
  self->timeout_source = 0;
  if (!self->toast || !self->timing || self->pointer_inside || self->focus_inside)
    return;
  const guint seconds = adw_toast_get_timeout(self->toast);
  if (seconds > 0)
    self->timeout_source = g_timeout_add(seconds * 1000, widget_on_timeout, self);
}

void widget_set_timing(VeskToastWidget* self, bool timing) {
  self->timing = timing;
  widget_restart_timeout(self);
}

void widget_on_pointer_enter(GtkEventControllerMotion*, double, double, gpointer data) {
  auto* self = VESK_TOAST_WIDGET(data);
  self->pointer_inside = true;
  widget_restart_timeout(self);
}

void widget_on_pointer_leave(GtkEventControllerMotion*, gpointer data) {
  auto* self = VESK_TOAST_WIDGET(data);
  self->pointer_inside = false;
  widget_restart_timeout(self);
}

void widget_on_focus_enter(GtkEventControllerFocus*, gpointer data) {
  auto* self = VESK_TOAST_WIDGET(data);
  self->focus_inside = true;
  widget_restart_timeout(self);
}

void widget_on_focus_leave(GtkEventControllerFocus*, gpointer data) {
  auto* self = VESK_TOAST_WIDGET(data);
  self->focus_inside = false;
  widget_restart_timeout(self);
}

// The button: its action (if the toast names one) has run by now, from the
// button's own handling of the click; then the toast's "button-clicked",
// then the toast goes.
void widget_on_button_clicked(GtkButton*, gpointer data) {
  vesk::Ref<AdwToast> toast = vesk::retain(VESK_TOAST_WIDGET(data)->toast);
  if (!toast)
    return;
  g_signal_emit_by_name(toast.get(), "button-clicked");
  vesk_toast_dismiss(toast);
}

void widget_on_close_clicked(GtkButton*, gpointer data) {
  if (vesk::Ref<AdwToast> toast = vesk::retain(VESK_TOAST_WIDGET(data)->toast))
    vesk_toast_dismiss(toast);
}

void vesk_toast_widget_dispose(GObject* object) {
  auto* self = VESK_TOAST_WIDGET(object);
  self->timing = false;
  if (self->timeout_source != 0)
    g_source_remove(self->timeout_source);
  self->timeout_source = 0;
  if (self->said_source != 0)
    g_source_remove(self->said_source);
  self->said_source = 0;
  if (self->shape_source != 0)
    g_source_remove(self->shape_source);
  self->shape_source = 0;
  if (self->toast) {
    g_signal_handler_disconnect(self->toast, self->notify_handler);
    self->notify_handler = 0;
    g_clear_object(&self->toast);
  }
  while (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(self)))
    gtk_widget_unparent(child);
  self->title = nullptr;
  self->button = nullptr;
  self->close = nullptr;
  G_OBJECT_CLASS(vesk_toast_widget_parent_class)->dispose(object);
}

GtkWidget* vesk_toast_widget_new(AdwToast* toast) {
  auto* self = VESK_TOAST_WIDGET(g_object_new(VESK_TYPE_TOAST_WIDGET, nullptr));
  self->toast = ADW_TOAST(g_object_ref(toast));
  self->notify_handler =
      g_signal_connect(toast, "notify", G_CALLBACK(widget_on_toast_notify), self);
  widget_follow_toast(self);
  return GTK_WIDGET(self);
}

// The space between a toast's parts, as libadwaita's style sheet spaces
// them ("border-spacing", which GTK 4.8 gives no widget of ours to read).
constexpr int toast_spacing = 6;

// A toast's parts and their widths: the title (its widest word, and the
// whole title on one line), the button (when the toast has one) and the
// close button.
struct ToastParts {
  GtkWidget* title = nullptr;
  GtkWidget* button = nullptr; // null when hidden
  GtkWidget* close = nullptr;
  int title_min = 0, title_nat = 0, button_width = 0, close_width = 0;
};

int natural_width(GtkWidget* widget) {
  int natural = 0;
  gtk_widget_measure(widget, GTK_ORIENTATION_HORIZONTAL, -1, nullptr, &natural, nullptr, nullptr);
  return natural;
}

ToastParts toast_parts(VeskToastWidget* self) {
  ToastParts parts;
  parts.title = gtk_widget_get_parent(GTK_WIDGET(self->title));
  parts.button =
      gtk_widget_get_visible(GTK_WIDGET(self->button)) ? GTK_WIDGET(self->button) : nullptr;
  parts.close = GTK_WIDGET(self->close);
  gtk_widget_measure(parts.title, GTK_ORIENTATION_HORIZONTAL, -1, &parts.title_min,
                     &parts.title_nat, nullptr, nullptr);
  parts.button_width = parts.button ? natural_width(parts.button) + toast_spacing : 0;
  parts.close_width = natural_width(parts.close);
  return parts;
}

// Whether the parts go side by side at `width`, as libadwaita lays a toast
// out: the title's widest word fits beside both buttons. Else the buttons
// go under the title, at the end, and the title has the toast's width, so
// that a narrow window with large text shows the title whole rather than a
// toast wider than the window.
bool side_by_side(const ToastParts& parts, int width) {
  return !parts.button ||
         width >= parts.title_min + parts.button_width + toast_spacing + parts.close_width;
}

int height_for(GtkWidget* widget, int width) {
  int natural = 0;
  gtk_widget_measure(widget, GTK_ORIENTATION_VERTICAL, width, nullptr, &natural, nullptr, nullptr);
  return natural;
}

// The rows at `width`: the title's width and height, and the height of the
// buttons' row (the title's own when they stand beside it).
struct ToastRows {
  bool side_by_side = true;
  int title_width = 0;
  int title_height = 0;
  int buttons_height = 0;
};

ToastRows toast_rows(const ToastParts& parts, int width) {
  ToastRows rows;
  rows.side_by_side = side_by_side(parts, width);
  const int buttons = parts.button_width + toast_spacing + parts.close_width;
  rows.title_width = std::max(parts.title_min, rows.side_by_side ? width - buttons : width);
  rows.title_height = height_for(parts.title, rows.title_width);
  rows.buttons_height = height_for(parts.close, -1);
  if (parts.button)
    rows.buttons_height = std::max(rows.buttons_height, height_for(parts.button, -1));
  if (rows.side_by_side)
    rows.title_height = rows.buttons_height = std::max(rows.title_height, rows.buttons_height);
  return rows;
}

GtkSizeRequestMode widget_request_mode(GtkWidget*) {
  return GTK_SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

void widget_measure(GtkWidget* widget, GtkOrientation orientation, int for_size, int* minimum,
                    int* natural, int* minimum_baseline, int* natural_baseline) {
  *minimum = *natural = 0;
  *minimum_baseline = *natural_baseline = -1;
  // Disposed: no parts left.
  if (!VESK_TOAST_WIDGET(widget)->title)
    return;
  const ToastParts parts = toast_parts(VESK_TOAST_WIDGET(widget));
  const int buttons = parts.button_width + toast_spacing + parts.close_width;
  if (orientation == GTK_ORIENTATION_HORIZONTAL) {
    *minimum = parts.button ? std::max(parts.title_min, buttons) : parts.title_min + buttons;
    *natural = parts.title_nat + buttons;
    return;
  }
  const ToastRows rows = toast_rows(parts, for_size < 0 ? parts.title_nat + buttons : for_size);
  *minimum = *natural = rows.side_by_side ? rows.title_height
                                          : rows.title_height + toast_spacing + rows.buttons_height;
}

// Allocates `part` at `x` of a toast `toast_width` wide, mirrored where the
// text runs from right to left.
void allocate_part(GtkWidget* toast, int toast_width, GtkWidget* part, int x, int y, int width,
                   int height) {
  if (gtk_widget_get_direction(toast) == GTK_TEXT_DIR_RTL)
    x = toast_width - x - width;
  const graphene_point_t at = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y));
  gtk_widget_allocate(part, width, height, -1, gsk_transform_translate(nullptr, &at));
}

// libadwaita draws a toast as a pill, whose round ends would cut into the
// corners of a title of several lines: a tall toast has corners a line's
// height round instead. The style does not change the toast's size.
constexpr const char* tall_toast_css = "toast.tall { border-radius: 24px; }";

void provide_tall_toast_style(GdkDisplay* display) {
  if (!display || g_object_get_data(G_OBJECT(display), "vesk-tall-toast-style"))
    return;
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, tall_toast_css, -1);
  gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The display keeps it for as long as it lives.
  g_object_set_data_full(G_OBJECT(display), "vesk-tall-toast-style", provider, g_object_unref);
}

gboolean widget_on_shape(gpointer data) {
  auto* self = VESK_TOAST_WIDGET(data);
  self->shape_source = 0;
  if (self->tall) {
    provide_tall_toast_style(gtk_widget_get_display(GTK_WIDGET(self)));
    gtk_widget_add_css_class(GTK_WIDGET(self), "tall");
  } else {
    gtk_widget_remove_css_class(GTK_WIDGET(self), "tall");
  }
  return G_SOURCE_REMOVE;
}

// Gives the toast its shape from the main loop: a style class changed
// while GTK lays the window out would be taken up only in a later frame.
void widget_set_tall(VeskToastWidget* self, bool tall) {
  self->tall = tall;
  if (static_cast<bool>(gtk_widget_has_css_class(GTK_WIDGET(self), "tall")) != tall &&
      self->shape_source == 0)
    self->shape_source = g_idle_add(widget_on_shape, self);
}

void widget_size_allocate(GtkWidget* widget, int width, int, int) {
  auto* self = VESK_TOAST_WIDGET(widget);
  if (!self->title)
    return;
  const ToastParts parts = toast_parts(self);
  const ToastRows rows = toast_rows(parts, width);
  allocate_part(widget, width, parts.title, 0, 0, rows.title_width, rows.title_height);
  widget_set_tall(self, !rows.side_by_side ||
                            pango_layout_get_line_count(gtk_label_get_layout(self->title)) > 1);
  // The buttons at the end of their row: beside the title, or under it.
  const int y = rows.side_by_side ? 0 : rows.title_height + toast_spacing;
  int x = width - parts.close_width;
  allocate_part(widget, width, parts.close, x, y, parts.close_width, rows.buttons_height);
  if (parts.button) {
    const int button_width = parts.button_width - toast_spacing;
    x -= parts.button_width;
    allocate_part(widget, width, parts.button, x, y, button_width, rows.buttons_height);
  }
}

} // namespace

static void vesk_toast_widget_class_init(VeskToastWidgetClass* klass) {
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
  G_OBJECT_CLASS(klass)->dispose = vesk_toast_widget_dispose;
  widget_class->get_request_mode = widget_request_mode;
  widget_class->measure = widget_measure;
  widget_class->size_allocate = widget_size_allocate;
  // libadwaita's style sheet draws "toast" nodes: the pill, its colours and
  // margins, the spacing between the parts.
  gtk_widget_class_set_css_name(widget_class, "toast");
  gtk_widget_class_set_accessible_role(widget_class, GTK_ACCESSIBLE_ROLE_STATUS);
}

static void vesk_toast_widget_init(VeskToastWidget* self) {
  GtkWidget* widget = GTK_WIDGET(self);
  gtk_widget_set_hexpand(widget, FALSE);

  // The title sits in a "widget" node, which the style sheet spaces.
  GtkWidget* title_bin = adw_bin_new();
  gtk_widget_set_hexpand(title_bin, TRUE);
  gtk_widget_set_halign(title_bin, GTK_ALIGN_START);
  GtkWidget* title = gtk_label_new(nullptr);
  gtk_label_set_use_markup(GTK_LABEL(title), TRUE);
  // One line where the window has room: the title asks for its unwrapped
  // width, which the overlay gives it when the window is that wide (a
  // natural width of a wrapped shape would leave it in two lines beside
  // empty room). In a narrower window it wraps between words, over as many
  // lines as it needs, and is never cut short: a failure's heading is all
  // the toast says of it.
  gtk_label_set_wrap(GTK_LABEL(title), TRUE);
  gtk_label_set_wrap_mode(GTK_LABEL(title), PANGO_WRAP_WORD);
  gtk_label_set_natural_wrap_mode(GTK_LABEL(title), GTK_NATURAL_WRAP_NONE);
  gtk_label_set_xalign(GTK_LABEL(title), 0);
  gtk_widget_add_css_class(title, "heading");
  adw_bin_set_child(ADW_BIN(title_bin), title);
  gtk_widget_set_parent(title_bin, widget);
  self->title = GTK_LABEL(title);

  GtkWidget* button = gtk_button_new();
  gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
  gtk_button_set_use_underline(GTK_BUTTON(button), TRUE);
  gtk_widget_set_focus_on_click(button, FALSE);
  gtk_widget_set_visible(button, FALSE);
  gtk_widget_set_parent(button, widget);
  self->button = GTK_BUTTON(button);
  g_signal_connect_object(button, "clicked", G_CALLBACK(widget_on_button_clicked), self,
                          G_CONNECT_DEFAULT);

  GtkWidget* close = gtk_button_new_from_icon_name("window-close-symbolic");
  gtk_widget_set_valign(close, GTK_ALIGN_CENTER);
  gtk_widget_set_focus_on_click(close, FALSE);
  gtk_widget_add_css_class(close, "circular");
  gtk_widget_add_css_class(close, "flat");
  gtk_widget_set_tooltip_text(close, _("Close"));
  vesk::name_icon_button(close, _("Close"));
  gtk_widget_set_parent(close, widget);
  self->close = GTK_BUTTON(close);
  g_signal_connect_object(close, "clicked", G_CALLBACK(widget_on_close_clicked), self,
                          G_CONNECT_DEFAULT);

  // The time-out waits while the pointer is over the toast or the focus is
  // in it, and starts afresh when both have left.
  GtkEventController* motion = gtk_event_controller_motion_new();
  g_signal_connect_object(motion, "enter", G_CALLBACK(widget_on_pointer_enter), self,
                          G_CONNECT_DEFAULT);
  g_signal_connect_object(motion, "leave", G_CALLBACK(widget_on_pointer_leave), self,
                          G_CONNECT_DEFAULT);
  gtk_widget_add_controller(widget, motion);
  GtkEventController* focus = gtk_event_controller_focus_new();
  g_signal_connect_object(focus, "enter", G_CALLBACK(widget_on_focus_enter), self,
                          G_CONNECT_DEFAULT);
  g_signal_connect_object(focus, "leave", G_CALLBACK(widget_on_focus_leave), self,
                          G_CONNECT_DEFAULT);
  gtk_widget_add_controller(widget, focus);
}

AdwToast* vesk_toast_widget_get_toast(VeskToastWidget* widget) {
  return widget->toast;
}

// ---------------------------------------------------------------------------
// The overlay

namespace {

// A toast the overlay holds, with its handler of the toast's "dismissed".
struct HeldToast {
  vesk::Ref<AdwToast> toast;
  gulong dismissed_handler = 0;
};

struct OverlayPrivate {
  std::deque<HeldToast> queue;
  HeldToast shown;                     // none when no toast is up
  GtkWidget* shown_revealer = nullptr; // borrowed, our child; null with `shown`
  std::vector<GtkWidget*> hiding;      // borrowed, our children: dismissed toasts' revealers
  guint update_source = 0;             // the idle that removes hidden toasts and shows the next
  int handling = 0;                    // inside our own handling of a dismissal
  bool disposed = false;               // nothing more is scheduled
  std::shared_ptr<void> slot_state;    // the toast slots' own (toast_slots.cpp)
  int room = 0;                        // the toasts' room at the last allocation
  guint focus_source = 0;              // the idle that keeps the focus in view
};

} // namespace

struct _VeskToastOverlay {
  GtkWidget parent_instance;
  GtkWidget* child; // borrowed, our first child; may be null
  OverlayPrivate* p;
};

G_DEFINE_FINAL_TYPE(VeskToastOverlay, vesk_toast_overlay, GTK_TYPE_WIDGET)

namespace {

enum Property { PROP_0, PROP_CHILD, N_PROPS };
GParamSpec* props[N_PROPS];

void overlay_show_next(VeskToastOverlay* self);

gboolean overlay_on_update(gpointer data) {
  auto* self = VESK_TOAST_OVERLAY(data);
  OverlayPrivate* p = self->p;
  p->update_source = 0;
  // Revealers whose hide transition has ended; one still hiding stays.
  std::vector<GtkWidget*> hidden;
  std::erase_if(p->hiding, [&](GtkWidget* revealer) {
    if (gtk_revealer_get_child_revealed(GTK_REVEALER(revealer)))
      return false;
    hidden.push_back(revealer);
    return true;
  });
  for (GtkWidget* revealer : hidden)
    gtk_widget_unparent(revealer);
  if (!p->shown.toast)
    overlay_show_next(self);
  return G_SOURCE_REMOVE;
}

void overlay_schedule_update(VeskToastOverlay* self) {
  // A revealer taken out in dispose notifies as it unmaps.
  if (self->p->disposed)
    return;
  if (self->p->update_source == 0)
    self->p->update_source = g_idle_add_full(G_PRIORITY_DEFAULT, overlay_on_update, self, nullptr);
}

void overlay_on_child_revealed(GtkRevealer* revealer, GParamSpec*, gpointer data) {
  if (!gtk_revealer_get_child_revealed(revealer))
    overlay_schedule_update(VESK_TOAST_OVERLAY(data));
}

VeskToastWidget* toast_widget_in(GtkWidget* revealer) {
  return VESK_TOAST_WIDGET(gtk_revealer_get_child(GTK_REVEALER(revealer)));
}

// Starts hiding a toast's widget, which goes from the main loop once hidden.
void overlay_hide_revealer(VeskToastOverlay* self, GtkWidget* revealer) {
  widget_set_timing(toast_widget_in(revealer), false);
  // A toast on its way out takes no more presses, and leaves the tree
  // that assistive technologies read (GTK sends children-changed for it)
  // now rather than when its widget goes.
  gtk_widget_set_can_target(revealer, FALSE);
  gtk_accessible_update_state(GTK_ACCESSIBLE(revealer), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
  self->p->hiding.push_back(revealer);
  gtk_revealer_set_reveal_child(GTK_REVEALER(revealer), FALSE);
}

// The shown toast steps aside for `arriving`, unless the user is on it
// (the pointer or the focus in it): for a high-priority toast, which
// libadwaita shows at once, pushing the shown one into the queue; and, when
// the shown one has no time-out (a failure waiting for its reader), for a
// toast that has one, or every later message would wait unseen until the
// user closes it. It goes back to the front of the queue, still held, and
// shows again once `arriving` has gone. Whether it stepped aside.
bool overlay_step_aside_for(VeskToastOverlay* self, AdwToast* arriving) {
  OverlayPrivate* p = self->p;
  if (!p->shown.toast || !p->shown_revealer)
    return false;
  const bool urgent = adw_toast_get_priority(arriving) == ADW_TOAST_PRIORITY_HIGH;
  const bool timed_past_untimed =
      adw_toast_get_timeout(p->shown.toast) == 0 && adw_toast_get_timeout(arriving) != 0;
  if (!urgent && !timed_past_untimed)
    return false;
  const VeskToastWidget* widget = toast_widget_in(p->shown_revealer);
  if (widget->pointer_inside || widget->focus_inside)
    return false;
  auto queued = std::ranges::find_if(
      p->queue, [&](const HeldToast& held) { return held.toast.get() == arriving; });
  if (queued == p->queue.end())
    return false;
  HeldToast first = std::move(*queued);
  p->queue.erase(queued);
  GtkWidget* revealer = std::exchange(p->shown_revealer, nullptr);
  p->queue.push_front(std::exchange(p->shown, HeldToast{}));
  p->queue.push_front(std::move(first));
  overlay_hide_revealer(self, revealer);
  return true;
}

// A toast's "dismissed": its widget starts hiding or it leaves the queue.
// Only our own state and the revealer's reveal-child change here; widgets
// are removed, and the next toast shown, from the main loop.
void overlay_on_dismissed(AdwToast* toast, gpointer data) {
  auto* self = VESK_TOAST_OVERLAY(data);
  OverlayPrivate* p = self->p;
  ++p->handling;
  g_object_set_data(G_OBJECT(toast), held_key, nullptr);
  if (p->shown.toast.get() == toast) {
    g_signal_handler_disconnect(toast, p->shown.dismissed_handler);
    GtkWidget* revealer = p->shown_revealer;
    p->shown_revealer = nullptr;
    // The emission holds the toast; the widget holds it too until it goes.
    p->shown = HeldToast{};
    overlay_hide_revealer(self, revealer);
  } else {
    auto queued = std::ranges::find_if(
        p->queue, [&](const HeldToast& held) { return held.toast.get() == toast; });
    if (queued != p->queue.end()) {
      g_signal_handler_disconnect(toast, queued->dismissed_handler);
      p->queue.erase(queued);
    }
  }
  overlay_schedule_update(self);
  --p->handling;
}

void overlay_show_next(VeskToastOverlay* self) {
  OverlayPrivate* p = self->p;
  if (p->shown.toast || p->queue.empty())
    return;
  p->shown = std::move(p->queue.front());
  p->queue.pop_front();
  GtkWidget* widget = vesk_toast_widget_new(p->shown.toast);
  GtkWidget* revealer = gtk_revealer_new();
  gtk_revealer_set_transition_type(GTK_REVEALER(revealer), GTK_REVEALER_TRANSITION_TYPE_SLIDE_UP);
  gtk_revealer_set_child(GTK_REVEALER(revealer), widget);
  g_signal_connect_object(revealer, "notify::child-revealed", G_CALLBACK(overlay_on_child_revealed),
                          self, G_CONNECT_DEFAULT);
  // Parented hidden and then shown, named by its text by now, so that a
  // screen reader that keeps its own copy of the tree hears of it.
  gtk_widget_set_visible(revealer, FALSE);
  // Above the content and above toasts still hiding.
  gtk_widget_insert_before(revealer, GTK_WIDGET(self), nullptr);
  p->shown_revealer = revealer;
  gtk_revealer_set_reveal_child(GTK_REVEALER(revealer), TRUE);
  vesk::show_to_assistive_technologies(revealer);
  // A screen reader presents a new status bar only when it reads the tree:
  // the toast's text is said with the element that has the focus, which
  // stays where the user is.
  if (!is_quiet(p->shown.toast))
    say_toast(GTK_WIDGET(self), gtk_label_get_text(VESK_TOAST_WIDGET(widget)->title));
  widget_set_timing(VESK_TOAST_WIDGET(widget), true);
}

// A toast's revealer's size: its natural width within `width` (-1: no
// bound), and its natural height for that width, which its revealer gives
// in part while it slides in or out.
struct ToastSize {
  int width = 0;
  int height = 0;
};

ToastSize measure_toast(GtkWidget* revealer, int width) {
  int min_width = 0, nat_width = 0, min_height = 0, nat_height = 0;
  gtk_widget_measure(revealer, GTK_ORIENTATION_HORIZONTAL, -1, &min_width, &nat_width, nullptr,
                     nullptr);
  const int toast_width = width < 0 ? nat_width : std::max(min_width, std::min(nat_width, width));
  gtk_widget_measure(revealer, GTK_ORIENTATION_VERTICAL, toast_width, &min_height, &nat_height,
                     nullptr, nullptr);
  return {toast_width, nat_height};
}

// The room the toasts take along our bottom edge at `width`: the tallest
// of the shown toast and those still hiding. The content keeps the rest,
// so that no toast lies over a control or a line of text; a content that
// is taller scrolls within what is left.
int toast_room(VeskToastOverlay* self, int width) {
  int room = 0;
  for (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(self)); child;
       child = gtk_widget_get_next_sibling(child))
    if (child != self->child && gtk_widget_should_layout(child))
      room = std::max(room, measure_toast(child, width).height);
  return room;
}

// Queues `held` as a toast just added: a high-priority one in front of
// every other (the newest first), the rest last; then shows it at once when
// the overlay is free or the shown toast steps aside for it, so that a
// reader sees it in this turn (from inside our handling of a dismissal,
// from the main loop).
void overlay_enqueue(VeskToastOverlay* self, HeldToast held) {
  OverlayPrivate* p = self->p;
  AdwToast* toast = held.toast.get();
  if (adw_toast_get_priority(toast) == ADW_TOAST_PRIORITY_HIGH)
    p->queue.push_front(std::move(held));
  else
    p->queue.push_back(std::move(held));
  overlay_step_aside_for(self, toast);
  if (p->handling > 0)
    overlay_schedule_update(self);
  else
    overlay_show_next(self);
}

void overlay_measure(GtkWidget* widget, GtkOrientation orientation, int for_size, int* minimum,
                     int* natural, int* minimum_baseline, int* natural_baseline) {
  auto* self = VESK_TOAST_OVERLAY(widget);
  *minimum = *natural = 0;
  *minimum_baseline = *natural_baseline = -1;
  if (self->child && gtk_widget_should_layout(self->child))
    gtk_widget_measure(self->child, orientation, for_size, minimum, natural, nullptr, nullptr);
  if (orientation == GTK_ORIENTATION_VERTICAL) {
    const int room = toast_room(self, for_size);
    *minimum += room;
    *natural += room;
    return;
  }
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (child == self->child || !gtk_widget_should_layout(child))
      continue;
    int child_min = 0;
    gtk_widget_measure(child, orientation, -1, &child_min, nullptr, nullptr, nullptr);
    *minimum = std::max(*minimum, child_min);
  }
  *natural = std::max(*natural, *minimum);
}

// The widget that has the focus, when it is in our content and inside a
// scrolled window there: scrolled so that its bottom edge shows (but never
// past its top), as the room a toast takes may have left it below the
// content's new foot, where the user could no longer see it.
gboolean overlay_on_keep_focus_in_view(gpointer data) {
  auto* self = VESK_TOAST_OVERLAY(data);
  self->p->focus_source = 0;
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(self));
  GtkWidget* focus = root ? gtk_root_get_focus(root) : nullptr;
  if (!focus || !self->child || !gtk_widget_is_ancestor(focus, self->child))
    return G_SOURCE_REMOVE;
  GtkWidget* scrolled = gtk_widget_get_ancestor(focus, GTK_TYPE_SCROLLED_WINDOW);
  if (!scrolled || !gtk_widget_is_ancestor(scrolled, self->child))
    return G_SOURCE_REMOVE;
  graphene_rect_t bounds;
  if (!gtk_widget_compute_bounds(focus, scrolled, &bounds))
    return G_SOURCE_REMOVE;
  const double below = bounds.origin.y + bounds.size.height - gtk_widget_get_height(scrolled);
  if (below <= 0)
    return G_SOURCE_REMOVE;
  GtkAdjustment* adjustment = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled));
  gtk_adjustment_set_value(adjustment, gtk_adjustment_get_value(adjustment) +
                                           std::min(below, static_cast<double>(bounds.origin.y)));
  return G_SOURCE_REMOVE;
}

void overlay_size_allocate(GtkWidget* widget, int width, int height, int baseline) {
  auto* self = VESK_TOAST_OVERLAY(widget);
  const int room = std::min(toast_room(self, width), height);
  // The content has just become shorter: once it is laid out, the focus is
  // brought back into view.
  if (room > self->p->room && self->p->focus_source == 0 && !self->p->disposed)
    self->p->focus_source = g_idle_add(overlay_on_keep_focus_in_view, self);
  self->p->room = room;
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (!gtk_widget_should_layout(child))
      continue;
    if (child == self->child) {
      gtk_widget_allocate(child, width, height - room, room > 0 ? -1 : baseline, nullptr);
      continue;
    }
    // A toast: centred on our bottom edge, below the content.
    const ToastSize size = measure_toast(child, width);
    const graphene_point_t at = GRAPHENE_POINT_INIT(static_cast<float>(width - size.width) / 2,
                                                    static_cast<float>(height - size.height));
    gtk_widget_allocate(child, size.width, size.height, -1, gsk_transform_translate(nullptr, &at));
  }
}

void overlay_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  switch (id) {
  case PROP_CHILD:
    g_value_set_object(value, VESK_TOAST_OVERLAY(object)->child);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void overlay_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  switch (id) {
  case PROP_CHILD:
    vesk_toast_overlay_set_child(VESK_TOAST_OVERLAY(object), GTK_WIDGET(g_value_get_object(value)));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void overlay_dispose(GObject* object) {
  auto* self = VESK_TOAST_OVERLAY(object);
  OverlayPrivate* p = self->p;
  p->disposed = true;
  // The slots let go of their toasts before the overlay does.
  p->slot_state.reset();
  if (p->update_source != 0)
    g_source_remove(p->update_source);
  p->update_source = 0;
  if (p->focus_source != 0)
    g_source_remove(p->focus_source);
  p->focus_source = 0;
  // The toasts may outlive us (their makers hold them): they must not call
  // back into a disposed overlay.
  if (p->shown.toast) {
    g_signal_handler_disconnect(p->shown.toast.get(), p->shown.dismissed_handler);
    g_object_set_data(G_OBJECT(p->shown.toast.get()), held_key, nullptr);
  }
  p->shown = HeldToast{};
  for (HeldToast& held : p->queue) {
    g_signal_handler_disconnect(held.toast.get(), held.dismissed_handler);
    g_object_set_data(G_OBJECT(held.toast.get()), held_key, nullptr);
  }
  p->queue.clear();
  p->shown_revealer = nullptr;
  p->hiding.clear();
  self->child = nullptr;
  while (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(self)))
    gtk_widget_unparent(child);
  G_OBJECT_CLASS(vesk_toast_overlay_parent_class)->dispose(object);
}

void overlay_finalize(GObject* object) {
  delete VESK_TOAST_OVERLAY(object)->p;
  G_OBJECT_CLASS(vesk_toast_overlay_parent_class)->finalize(object);
}

} // namespace

static void vesk_toast_overlay_class_init(VeskToastOverlayClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
  object_class->get_property = overlay_get_property;
  object_class->set_property = overlay_set_property;
  object_class->dispose = overlay_dispose;
  object_class->finalize = overlay_finalize;
  widget_class->measure = overlay_measure;
  widget_class->size_allocate = overlay_size_allocate;

  props[PROP_CHILD] =
      g_param_spec_object("child", nullptr, nullptr, GTK_TYPE_WIDGET, vesk::property_flags);
  g_object_class_install_properties(object_class, N_PROPS, props);

  gtk_widget_class_set_css_name(widget_class, "toastoverlay");
  // A plain container to assistive technologies: nothing to announce.
  gtk_widget_class_set_accessible_role(widget_class, GTK_ACCESSIBLE_ROLE_GROUP);
}

static void vesk_toast_overlay_init(VeskToastOverlay* self) {
  self->p = new OverlayPrivate;
}

GtkWidget* vesk_toast_overlay_new() {
  return GTK_WIDGET(g_object_new(VESK_TYPE_TOAST_OVERLAY, nullptr));
}

GtkWidget* vesk_toast_overlay_get_child(VeskToastOverlay* overlay) {
  return overlay->child;
}

void vesk_toast_overlay_set_child(VeskToastOverlay* overlay, GtkWidget* child) {
  if (overlay->child == child)
    return;
  if (overlay->child)
    gtk_widget_unparent(overlay->child);
  overlay->child = child;
  // Below every toast.
  if (child)
    gtk_widget_insert_after(child, GTK_WIDGET(overlay), nullptr);
  g_object_notify_by_pspec(G_OBJECT(overlay), props[PROP_CHILD]);
}

void vesk_toast_overlay_add_toast(VeskToastOverlay* overlay, AdwToast* toast) {
  vesk::Ref<AdwToast> taken = vesk::adopt(toast);
  OverlayPrivate* p = overlay->p;
  const auto holds = [&](const HeldToast& held) { return held.toast.get() == toast; };
  if (holds(p->shown) || std::ranges::any_of(p->queue, holds))
    return;
  g_object_set_data(G_OBJECT(toast), held_key, overlay);
  HeldToast held{std::move(taken), 0};
  held.dismissed_handler =
      g_signal_connect(toast, "dismissed", G_CALLBACK(overlay_on_dismissed), overlay);
  overlay_enqueue(overlay, std::move(held));
}

void vesk_toast_overlay_renew(VeskToastOverlay* overlay, AdwToast* toast) {
  OverlayPrivate* p = overlay->p;
  if (p->shown.toast.get() == toast) {
    if (p->shown_revealer)
      widget_say_again(toast_widget_in(p->shown_revealer));
    return;
  }
  auto queued = std::ranges::find_if(
      p->queue, [&](const HeldToast& held) { return held.toast.get() == toast; });
  if (queued == p->queue.end())
    return;
  HeldToast held = std::move(*queued);
  p->queue.erase(queued);
  overlay_enqueue(overlay, std::move(held));
}

void vesk_toast_set_quiet(AdwToast* toast) {
  g_object_set_data(G_OBJECT(toast), quiet_key, GINT_TO_POINTER(1));
}

std::shared_ptr<void>& vesk_toast_overlay_slot_state(VeskToastOverlay* overlay) {
  return overlay->p->slot_state;
}

AdwToast* vesk_toast_overlay_get_shown_toast(VeskToastOverlay* overlay) {
  return overlay->p->shown.toast.get();
}

guint vesk_toast_overlay_get_queued(VeskToastOverlay* overlay) {
  return static_cast<guint>(overlay->p->queue.size());
}

void vesk_toast_dismiss(AdwToast* toast) {
  if (g_object_get_data(G_OBJECT(toast), held_key))
    g_signal_emit_by_name(toast, "dismissed");
}
