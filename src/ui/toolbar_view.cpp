// The toolbar view: a vertical box layout of top bars, content and bottom
// bars, and the header bar's title switch.
#include "ui/toolbar_view.hpp"

#include "ui/properties.hpp"

#include <utility>

// Builds a widget out of two box children that live as long as the view is undisposed, plus one
// optional content widget placed between them. Children arrive through the public functions, the
// "content" property or GtkBuilder, and the latter two end up in the same add and set functions.
// The stored top style is applied to a header bar when it is added and again to those present when
// the style changes. The title switch at the end is separate: it uses no view, only object data on
// the header bar.
struct _ToolbarView {
  GtkWidget parent_instance;
  GtkWidget* top_bars;    // vertical GtkBox, our first child
  GtkWidget* content;     // borrowed; between the two boxes, may be null
  GtkWidget* bottom_bars; // vertical GtkBox, our last child
  ToolbarStyle top_style; // a plain enum: zero-filled memory reads as Flat
};

namespace {

// GObject property ids start at 1, so slot 0 of props stays null and N_PROPS is 2 here. A new
// property goes before N_PROPS and needs a case in both the getter and the setter.
enum Property { PROP_0, PROP_CONTENT, N_PROPS };
GParamSpec* props[N_PROPS];

// Declared ahead of the type macro, which names it as the interface's init function. The parent's
// interface is saved there so that children this view does not place itself can be passed on.
void toolbar_view_buildable_init(GtkBuildableIface* iface);
GtkBuildableIface* parent_buildable;

// Object data on a header bar whose title was hidden here.
constexpr const char* hidden_title_key = "vesk-hidden-title";

} // namespace

G_DEFINE_FINAL_TYPE_WITH_CODE(ToolbarView, toolbar_view, GTK_TYPE_WIDGET,
                              G_IMPLEMENT_INTERFACE(GTK_TYPE_BUILDABLE,
                                                    toolbar_view_buildable_init))

namespace {

bool is_header_bar(GtkWidget* bar) {
  return ADW_IS_HEADER_BAR(bar) || GTK_IS_HEADER_BAR(bar);
}

// Bars that are not header bars are left untouched, so a plain box added on top gets no "flat"
// class under either style.
void apply_top_style(ToolbarView* view, GtkWidget* bar) {
  if (!is_header_bar(bar))
    return;
  if (view->top_style == ToolbarStyle::Flat)
    gtk_widget_add_css_class(bar, "flat");
  else
    gtk_widget_remove_css_class(bar, "flat");
}

// Copies the sibling chain into a vector first, so a caller can move or remove bars while looping
// over the result. The pointers are borrowed and hold no reference.
std::vector<GtkWidget*> children_of(GtkWidget* box) {
  std::vector<GtkWidget*> children;
  for (GtkWidget* child = gtk_widget_get_first_child(box); child;
       child = gtk_widget_get_next_sibling(child))
    children.push_back(child);
  return children;
}

void toolbar_view_buildable_add_child(GtkBuildable* buildable, GtkBuilder* builder, GObject* child,
                                      const char* type) {
  ToolbarView* view = VESK_TOOLBAR_VIEW(buildable);
  // Objects that are not widgets, such as event controllers, must go to GtkWidget's own handler.
  // This test comes first because the branches below cast the child to a widget.
  if (!GTK_IS_WIDGET(child)) {
    parent_buildable->add_child(buildable, builder, child, type);
  } else if (g_strcmp0(type, "top") == 0) {
    toolbar_view_add_top_bar(view, GTK_WIDGET(child));
  } else if (g_strcmp0(type, "bottom") == 0) {
    // g_strcmp0 accepts a null type, so an untyped child fails both comparisons and reaches the
    // content branch. An unknown type, say "side", goes to the parent's handler.
    toolbar_view_add_bottom_bar(view, GTK_WIDGET(child));
  } else if (!type) {
    toolbar_view_set_content(view, GTK_WIDGET(child));
  } else {
    parent_buildable->add_child(buildable, builder, child, type);
  }
}

void toolbar_view_buildable_init(GtkBuildableIface* iface) {
  parent_buildable = static_cast<GtkBuildableIface*>(g_type_interface_peek_parent(iface));
  iface->add_child = toolbar_view_buildable_add_child;
}

void toolbar_view_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  switch (id) {
  case PROP_CONTENT:
    g_value_set_object(value, toolbar_view_get_content(VESK_TOOLBAR_VIEW(object)));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void toolbar_view_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  switch (id) {
  case PROP_CONTENT:
    toolbar_view_set_content(VESK_TOOLBAR_VIEW(object), GTK_WIDGET(g_value_get_object(value)));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

// GObject may run dispose more than once. A second run finds no children, so the loop ends at
// once.
void toolbar_view_dispose(GObject* object) {
  ToolbarView* view = VESK_TOOLBAR_VIEW(object);
  // Cleared before the loop, because the content is one of the children unparented there and the
  // borrowed pointer may not outlive that.
  view->content = nullptr;
  while (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(view)))
    gtk_widget_unparent(child);
  view->top_bars = nullptr;
  view->bottom_bars = nullptr;
  G_OBJECT_CLASS(toolbar_view_parent_class)->dispose(object);
}

} // namespace

static void toolbar_view_class_init(ToolbarViewClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
  object_class->get_property = toolbar_view_get_property;
  object_class->set_property = toolbar_view_set_property;
  object_class->dispose = toolbar_view_dispose;

  props[PROP_CONTENT] =
      g_param_spec_object("content", nullptr, nullptr, GTK_TYPE_WIDGET, vesk::property_flags);
  g_object_class_install_properties(object_class, N_PROPS, props);

  // GtkWidget creates the layout manager from this class setting during its own instance init,
  // which is why toolbar_view_init can already fetch it.
  gtk_widget_class_set_layout_manager_type(widget_class, GTK_TYPE_BOX_LAYOUT);
  gtk_widget_class_set_css_name(widget_class, "toolbarview");
}

static void toolbar_view_init(ToolbarView* view) {
  // A box layout starts out horizontal, which would put the bars beside the content.
  gtk_orientable_set_orientation(GTK_ORIENTABLE(gtk_widget_get_layout_manager(GTK_WIDGET(view))),
                                 GTK_ORIENTATION_VERTICAL);
  view->top_style = ToolbarStyle::Flat;
  view->top_bars = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_add_css_class(view->top_bars, "top-bars");
  // gtk_widget_set_parent appends after the existing children and takes over the floating
  // reference. Parenting the top box before the bottom one is what fixes their order.
  gtk_widget_set_parent(view->top_bars, GTK_WIDGET(view));
  view->bottom_bars = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_add_css_class(view->bottom_bars, "bottom-bars");
  gtk_widget_set_parent(view->bottom_bars, GTK_WIDGET(view));
}

GtkWidget* toolbar_view_new() {
  return GTK_WIDGET(g_object_new(VESK_TYPE_TOOLBAR_VIEW, nullptr));
}

GtkWidget* toolbar_view_new_with_header(GtkWidget* content) {
  GtkWidget* view = toolbar_view_new();
  // With null content the following call returns early, since a new view's content is already
  // null, and no notify is sent.
  toolbar_view_add_top_bar(VESK_TOOLBAR_VIEW(view), adw_header_bar_new());
  toolbar_view_set_content(VESK_TOOLBAR_VIEW(view), content);
  return view;
}

void toolbar_view_add_top_bar(ToolbarView* view, GtkWidget* bar) {
  gtk_box_append(GTK_BOX(view->top_bars), bar);
  apply_top_style(view, bar);
}

void toolbar_view_add_bottom_bar(ToolbarView* view, GtkWidget* bar) {
  gtk_box_append(GTK_BOX(view->bottom_bars), bar);
}

// The parent check is what protects the content: its parent is the view itself, not one of the
// boxes, so passing it here does nothing.
void toolbar_view_remove(ToolbarView* view, GtkWidget* bar) {
  GtkWidget* parent = gtk_widget_get_parent(bar);
  if (parent == view->top_bars || parent == view->bottom_bars)
    gtk_box_remove(GTK_BOX(parent), bar);
}

std::vector<GtkWidget*> toolbar_view_get_top_bars(ToolbarView* view) {
  return children_of(view->top_bars);
}

std::vector<GtkWidget*> toolbar_view_get_bottom_bars(ToolbarView* view) {
  return children_of(view->bottom_bars);
}

GtkWidget* toolbar_view_get_content(ToolbarView* view) {
  return view->content;
}

void toolbar_view_set_content(ToolbarView* view, GtkWidget* content) {
  // Setting the current widget again, or null on an empty view, must neither reparent it nor
  // notify.
  if (view->content == content)
    return;
  if (view->content)
    gtk_widget_unparent(std::exchange(view->content, nullptr));
  // Inserting after top_bars gives the order top bars, content, bottom bars. A plain
  // gtk_widget_set_parent would put the content last, below the bottom bars. The parent link is
  // what keeps the widget alive, as the field holds no reference.
  if (content) {
    view->content = content;
    gtk_widget_set_vexpand(content, TRUE);
    gtk_widget_insert_after(content, GTK_WIDGET(view), view->top_bars);
  }
  g_object_notify_by_pspec(G_OBJECT(view), props[PROP_CONTENT]);
}

ToolbarStyle toolbar_view_get_top_bar_style(ToolbarView* view) {
  return view->top_style;
}

void toolbar_view_set_top_bar_style(ToolbarView* view, ToolbarStyle style) {
  if (view->top_style == style)
    return;
  // Stored before the loop, because apply_top_style reads the style from the view.
  view->top_style = style;
  for (GtkWidget* bar : children_of(view->top_bars))
    apply_top_style(view, bar);
}

// Compares with the current state first, so hiding twice does not build a second empty widget.
void header_bar_set_show_title(AdwHeaderBar* bar, bool show) {
  if (show == header_bar_get_show_title(bar))
    return;
  if (show) {
    g_object_set_data(G_OBJECT(bar), hidden_title_key, nullptr);
    // A null title widget makes AdwHeaderBar go back to its default title.
    adw_header_bar_set_title_widget(bar, nullptr);
  } else {
    GtkWidget* empty = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    adw_header_bar_set_title_widget(bar, empty);
    // Stored without a destroy function, so the mark owns nothing and serves only for the
    // comparison in header_bar_get_show_title.
    g_object_set_data(G_OBJECT(bar), hidden_title_key, empty);
  }
}

// The title counts as hidden only while the marked widget is still in the bar. If other code sets
// its own title widget after a hide, the pointers differ and this gives true.
bool header_bar_get_show_title(AdwHeaderBar* bar) {
  const gpointer hidden = g_object_get_data(G_OBJECT(bar), hidden_title_key);
  return !hidden || adw_header_bar_get_title_widget(bar) != hidden;
}
