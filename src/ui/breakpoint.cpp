// The breakpoint bin and the main window's narrow layout.
#include "ui/breakpoint.hpp"

#include "platform-core/glib_ptr.hpp"
#include "ui/properties.hpp"

#include <algorithm>
#include <utility>

namespace {

struct Private {
  int max_width_sp = 0; // 0: no breakpoint
  std::function<void(bool)> changed;
  bool matches = false;
  bool allocated = false; // the width is known
  guint check_source = 0;
};

enum Property { PROP_0, PROP_CHILD, N_PROPS };
GParamSpec* props[N_PROPS];

// GtkSettings leaves gtk-xft-dpi at -1 while nothing set it.
constexpr int default_xft_dpi = 96 * 1024;

} // namespace

struct _BreakpointBin {
  GtkWidget parent_instance;
  GtkWidget* child; // owned through gtk_widget_set_parent
  Private* p;
};

G_DEFINE_FINAL_TYPE(BreakpointBin, breakpoint_bin, GTK_TYPE_WIDGET)

bool breakpoint_matches(int width_px, int max_width_sp, int xft_dpi) {
  const long long dpi = xft_dpi > 0 ? xft_dpi : default_xft_dpi;
  // width <= max_width_sp * dpi / 98304, without rounding.
  return static_cast<long long>(width_px) * default_xft_dpi <=
         static_cast<long long>(max_width_sp) * dpi;
}

namespace {

int xft_dpi_of(GtkWidget* widget) {
  int dpi = 0;
  g_object_get(gtk_widget_get_settings(widget), "gtk-xft-dpi", &dpi, nullptr);
  return dpi;
}

bool current_match(BreakpointBin* bin) {
  GtkWidget* widget = GTK_WIDGET(bin);
  return breakpoint_matches(gtk_widget_get_width(widget), bin->p->max_width_sp, xft_dpi_of(widget));
}

gboolean run_check(gpointer data) {
  BreakpointBin* bin = VESK_BREAKPOINT_BIN(data);
  Private* p = bin->p;
  p->check_source = 0;
  if (!p->max_width_sp || !p->allocated)
    return G_SOURCE_REMOVE;
  const bool matches = current_match(bin);
  if (matches != p->matches) {
    p->matches = matches;
    // A copy: the callback may replace the breakpoint.
    std::function<void(bool)> changed = p->changed;
    if (changed)
      changed(matches);
  }
  return G_SOURCE_REMOVE;
}

// Widgets must not change while GTK allocates them, so the answer waits for
// an idle of its own, which runs before the next frame is drawn.
void schedule_check(BreakpointBin* bin) {
  if (bin->p->check_source || !bin->p->max_width_sp)
    return;
  bin->p->check_source = g_idle_add_full(G_PRIORITY_HIGH_IDLE, run_check, bin, nullptr);
}

void on_xft_dpi_changed(BreakpointBin* bin) {
  schedule_check(bin);
}

// The bin asks for no width of its own beyond its size request: a window is
// free to shrink below what the wide layout needs, which is how it ever
// gets narrow enough for the breakpoint to apply. Meanwhile the child gets
// at least its minimum width and is clipped. Its height is the child's at
// that width, so that a layout that grows taller as it narrows (rows whose
// controls go under their titles) makes the window taller too.
void breakpoint_bin_measure(GtkWidget* widget, GtkOrientation orientation, int for_size,
                            int* minimum, int* natural, int* minimum_baseline,
                            int* natural_baseline) {
  BreakpointBin* bin = VESK_BREAKPOINT_BIN(widget);
  *minimum = 0;
  *natural = 0;
  *minimum_baseline = -1;
  *natural_baseline = -1;
  if (!bin->child || !gtk_widget_should_layout(bin->child))
    return;
  if (orientation == GTK_ORIENTATION_HORIZONTAL) {
    gtk_widget_measure(bin->child, orientation, -1, nullptr, natural, nullptr, nullptr);
    return;
  }
  int width = for_size;
  if (width >= 0) {
    int min_width = 0;
    gtk_widget_measure(bin->child, GTK_ORIENTATION_HORIZONTAL, -1, &min_width, nullptr, nullptr,
                       nullptr);
    width = std::max(width, min_width);
  }
  gtk_widget_measure(bin->child, orientation, width, minimum, natural, nullptr, nullptr);
}

// The child's trade of width for height is the bin's (GtkWidget's own
// default trades none, and GTK then measures the bin without a width).
GtkSizeRequestMode breakpoint_bin_get_request_mode(GtkWidget* widget) {
  GtkWidget* child = VESK_BREAKPOINT_BIN(widget)->child;
  return child ? gtk_widget_get_request_mode(child) : GTK_SIZE_REQUEST_CONSTANT_SIZE;
}

void breakpoint_bin_size_allocate(GtkWidget* widget, int width, int height, int baseline) {
  BreakpointBin* bin = VESK_BREAKPOINT_BIN(widget);
  if (bin->child && gtk_widget_should_layout(bin->child)) {
    int min_width = 0;
    gtk_widget_measure(bin->child, GTK_ORIENTATION_HORIZONTAL, -1, &min_width, nullptr, nullptr,
                       nullptr);
    const int child_width = std::max(width, min_width);
    int min_height = 0;
    gtk_widget_measure(bin->child, GTK_ORIENTATION_VERTICAL, child_width, &min_height, nullptr,
                       nullptr, nullptr);
    gtk_widget_allocate(bin->child, child_width, std::max(height, min_height), baseline, nullptr);
  }
  bin->p->allocated = true;
  if (bin->p->max_width_sp &&
      breakpoint_matches(width, bin->p->max_width_sp, xft_dpi_of(widget)) != bin->p->matches)
    schedule_check(bin);
}

void breakpoint_bin_compute_expand(GtkWidget* widget, gboolean* hexpand, gboolean* vexpand) {
  GtkWidget* child = VESK_BREAKPOINT_BIN(widget)->child;
  *hexpand = child && gtk_widget_compute_expand(child, GTK_ORIENTATION_HORIZONTAL);
  *vexpand = child && gtk_widget_compute_expand(child, GTK_ORIENTATION_VERTICAL);
}

void breakpoint_bin_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  switch (id) {
  case PROP_CHILD:
    g_value_set_object(value, VESK_BREAKPOINT_BIN(object)->child);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void breakpoint_bin_set_property(GObject* object, guint id, const GValue* value,
                                 GParamSpec* pspec) {
  switch (id) {
  case PROP_CHILD:
    breakpoint_bin_set_child(VESK_BREAKPOINT_BIN(object), GTK_WIDGET(g_value_get_object(value)));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void breakpoint_bin_dispose(GObject* object) {
  BreakpointBin* bin = VESK_BREAKPOINT_BIN(object);
  if (bin->p->check_source)
    g_source_remove(std::exchange(bin->p->check_source, 0));
  // The callback may hold widgets of the child's tree.
  bin->p->changed = nullptr;
  bin->p->max_width_sp = 0;
  g_clear_pointer(&bin->child, gtk_widget_unparent);
  G_OBJECT_CLASS(breakpoint_bin_parent_class)->dispose(object);
}

void breakpoint_bin_finalize(GObject* object) {
  delete VESK_BREAKPOINT_BIN(object)->p;
  G_OBJECT_CLASS(breakpoint_bin_parent_class)->finalize(object);
}

} // namespace

static void breakpoint_bin_class_init(BreakpointBinClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
  object_class->dispose = breakpoint_bin_dispose;
  object_class->finalize = breakpoint_bin_finalize;
  object_class->get_property = breakpoint_bin_get_property;
  object_class->set_property = breakpoint_bin_set_property;
  widget_class->get_request_mode = breakpoint_bin_get_request_mode;
  widget_class->measure = breakpoint_bin_measure;
  widget_class->size_allocate = breakpoint_bin_size_allocate;
  widget_class->compute_expand = breakpoint_bin_compute_expand;
  props[PROP_CHILD] =
      g_param_spec_object("child", nullptr, nullptr, GTK_TYPE_WIDGET, vesk::property_flags);
  g_object_class_install_properties(object_class, N_PROPS, props);
  gtk_widget_class_set_css_name(widget_class, "breakpointbin");
}

static void breakpoint_bin_init(BreakpointBin* bin) {
  bin->p = new Private();
  gtk_widget_set_overflow(GTK_WIDGET(bin), GTK_OVERFLOW_HIDDEN);
  if (GtkSettings* settings = gtk_settings_get_default())
    g_signal_connect_object(settings, "notify::gtk-xft-dpi", G_CALLBACK(on_xft_dpi_changed), bin,
                            G_CONNECT_SWAPPED);
}

GtkWidget* breakpoint_bin_new() {
  return GTK_WIDGET(g_object_new(VESK_TYPE_BREAKPOINT_BIN, nullptr));
}

GtkWidget* breakpoint_bin_get_child(BreakpointBin* bin) {
  return bin->child;
}

void breakpoint_bin_set_child(BreakpointBin* bin, GtkWidget* child) {
  if (bin->child == child)
    return;
  g_clear_pointer(&bin->child, gtk_widget_unparent);
  if (child) {
    bin->child = child;
    gtk_widget_set_parent(child, GTK_WIDGET(bin));
  }
  g_object_notify_by_pspec(G_OBJECT(bin), props[PROP_CHILD]);
}

void breakpoint_bin_set_breakpoint(BreakpointBin* bin, int max_width_sp,
                                   std::function<void(bool matches)> changed) {
  bin->p->max_width_sp = max_width_sp;
  bin->p->changed = std::move(changed);
  bin->p->matches = false;
  if (bin->p->allocated)
    schedule_check(bin);
}

bool breakpoint_bin_get_matches(BreakpointBin* bin) {
  return bin->p->matches;
}

void install_view_switcher_breakpoint(BreakpointBin* bin, AdwHeaderBar* header_bar,
                                      AdwViewSwitcher* view_switcher, GtkWidget* narrow_title,
                                      AdwViewSwitcherBar* view_switcher_bar) {
  // The switcher and the title are out of the tree in turn: the callback
  // keeps both (and goes with the bin's dispose).
  breakpoint_bin_set_breakpoint(
      bin, 600,
      [header = vesk::WeakRef<AdwHeaderBar>(header_bar),
       switcher = vesk::retain(GTK_WIDGET(view_switcher)), title = vesk::sink(narrow_title),
       bar = vesk::WeakRef<AdwViewSwitcherBar>(view_switcher_bar)](bool narrow) {
        vesk::Ref<AdwHeaderBar> header_alive = header.get();
        vesk::Ref<AdwViewSwitcherBar> bar_alive = bar.get();
        if (!header_alive || !bar_alive)
          return;
        adw_header_bar_set_title_widget(header_alive, narrow ? title.get() : switcher.get());
        adw_view_switcher_bar_set_reveal(bar_alive, narrow);
      });
}
