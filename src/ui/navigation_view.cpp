// The navigation page and view: the pages as the view's own children, one
// shown at a time with a slide between them, a history and the header
// decoration of the visible page.
#include "ui/navigation_view.hpp"

#include "platform-core/glib_ptr.hpp"
#include "ui/accessible_rows.hpp"
#include "ui/properties.hpp"
#include "ui/toolbar_view.hpp"

#include <glib/gi18n-lib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

using vesk::Ref;
using vesk::WeakRef;

// ---- NavigationPage ---------------------------------------------------------

struct NavigationPageState {
  std::string title;
  std::string tag; // empty: untagged
  bool can_pop = true;
  // The back button a view put into the page's header bar. The bar owns it;
  // a bar the page no longer shows may take it along.
  WeakRef<GtkWidget> back_button;
};

// The GObject private part of a page: zero-filled, so it holds only plain
// pointers; the C++ state lives behind `p`.
struct _NavigationPagePrivate {
  // Allocated in navigation_page_init and deleted in navigation_page_finalize, so it is valid
  // through the whole life of the page, dispose included.
  NavigationPageState* p;
};
typedef struct _NavigationPagePrivate NavigationPagePrivate;

namespace {

// GObject reserves property id 0, so the real ids start at 1. The ids also index page_props, which
// class_init fills in the same order.
enum PageProperty {
  PAGE_PROP_0,
  PAGE_PROP_CHILD,
  PAGE_PROP_TITLE,
  PAGE_PROP_TAG,
  PAGE_PROP_CAN_POP,
  PAGE_N_PROPS
};
GParamSpec* page_props[PAGE_N_PROPS];

void navigation_page_buildable_init(GtkBuildableIface* iface);
// The interface implementation inherited from GtkWidget, saved so that child types the page does
// not handle itself can be passed on to it.
GtkBuildableIface* page_parent_buildable;

} // namespace

G_DEFINE_TYPE_WITH_CODE(NavigationPage, navigation_page, GTK_TYPE_WIDGET,
                        G_ADD_PRIVATE(NavigationPage)
                            G_IMPLEMENT_INTERFACE(GTK_TYPE_BUILDABLE,
                                                  navigation_page_buildable_init))

namespace {

NavigationPagePrivate* page_slot(NavigationPage* page) {
  return static_cast<NavigationPagePrivate*>(navigation_page_get_instance_private(page));
}

// A `<child>` without a type attribute in a template becomes the page's one child, replacing an
// earlier one. A typed child, or an object that is no widget, takes the inherited route.
void navigation_page_buildable_add_child(GtkBuildable* buildable, GtkBuilder* builder,
                                         GObject* child, const char* type) {
  if (!type && GTK_IS_WIDGET(child))
    navigation_page_set_child(VESK_NAVIGATION_PAGE(buildable), GTK_WIDGET(child));
  else
    page_parent_buildable->add_child(buildable, builder, child, type);
}

void navigation_page_buildable_init(GtkBuildableIface* iface) {
  // The parent implementation must be fetched before add_child is overridden, since the handler
  // above falls back on it.
  page_parent_buildable = static_cast<GtkBuildableIface*>(g_type_interface_peek_parent(iface));
  iface->add_child = navigation_page_buildable_add_child;
}

void navigation_page_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  NavigationPage* page = VESK_NAVIGATION_PAGE(object);
  switch (id) {
  case PAGE_PROP_CHILD:
    g_value_set_object(value, navigation_page_get_child(page));
    break;
  case PAGE_PROP_TITLE:
    g_value_set_string(value, navigation_page_get_title(page));
    break;
  case PAGE_PROP_TAG:
    g_value_set_string(value, navigation_page_get_tag(page));
    break;
  case PAGE_PROP_CAN_POP:
    g_value_set_boolean(value, navigation_page_get_can_pop(page));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void navigation_page_set_property(GObject* object, guint id, const GValue* value,
                                  GParamSpec* pspec) {
  NavigationPage* page = VESK_NAVIGATION_PAGE(object);
  switch (id) {
  case PAGE_PROP_CHILD:
    navigation_page_set_child(page, GTK_WIDGET(g_value_get_object(value)));
    break;
  case PAGE_PROP_TITLE: {
    const char* title = g_value_get_string(value);
    // A string property may hold null, and a std::string_view must not be built from a null
    // pointer, so null becomes the empty title.
    navigation_page_set_title(page, title ? title : "");
    break;
  }
  case PAGE_PROP_TAG:
    // Null is passed on as it is: the setter takes it as "untagged".
    navigation_page_set_tag(page, g_value_get_string(value));
    break;
  case PAGE_PROP_CAN_POP:
    navigation_page_set_can_pop(page, g_value_get_boolean(value));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void navigation_page_dispose(GObject* object) {
  // Derived classes' dispose_template may have taken their template child
  // out already; whatever is still our child goes now.
  while (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(object)))
    gtk_widget_unparent(child);
  G_OBJECT_CLASS(navigation_page_parent_class)->dispose(object);
}

void navigation_page_finalize(GObject* object) {
  // The state goes here and not in dispose, because a disposed page can still be asked for its
  // title or tag while others hold references to it.
  delete page_slot(VESK_NAVIGATION_PAGE(object))->p;
  G_OBJECT_CLASS(navigation_page_parent_class)->finalize(object);
}

} // namespace

static void navigation_page_class_init(NavigationPageClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
  object_class->get_property = navigation_page_get_property;
  object_class->set_property = navigation_page_set_property;
  object_class->dispose = navigation_page_dispose;
  object_class->finalize = navigation_page_finalize;

  constexpr GParamFlags flags = vesk::property_flags;
  page_props[PAGE_PROP_CHILD] =
      g_param_spec_object("child", nullptr, nullptr, GTK_TYPE_WIDGET, flags);
  page_props[PAGE_PROP_TITLE] = g_param_spec_string("title", nullptr, nullptr, "", flags);
  page_props[PAGE_PROP_TAG] = g_param_spec_string("tag", nullptr, nullptr, nullptr, flags);
  page_props[PAGE_PROP_CAN_POP] = g_param_spec_boolean("can-pop", nullptr, nullptr, TRUE, flags);
  g_object_class_install_properties(object_class, PAGE_N_PROPS, page_props);

  // The bin layout gives the single child the whole area of the page, so the page needs no measure
  // or allocate code of its own.
  gtk_widget_class_set_layout_manager_type(widget_class, GTK_TYPE_BIN_LAYOUT);
  gtk_widget_class_set_css_name(widget_class, "navigationpage");
  gtk_widget_class_set_accessible_role(widget_class, GTK_ACCESSIBLE_ROLE_GROUP);
}

static void navigation_page_init(NavigationPage* page) {
  // Instance init runs before g_object_new or a builder sets properties, so the setters can rely
  // on the state being there.
  page_slot(page)->p = new NavigationPageState();
}

// The title is set before the child. A null `child` is fine: it equals the missing current child,
// and the setter returns without a notification.
NavigationPage* navigation_page_new(GtkWidget* child, std::string_view title) {
  auto* page = VESK_NAVIGATION_PAGE(g_object_new(VESK_TYPE_NAVIGATION_PAGE, nullptr));
  navigation_page_set_title(page, title);
  navigation_page_set_child(page, child);
  return page;
}

NavigationPage* navigation_page_new_with_tag(GtkWidget* child, std::string_view title,
                                             std::string_view tag) {
  NavigationPage* page = navigation_page_new(child, title);
  // A string_view need not end in a zero byte, so it is copied into a std::string for the setter
  // that takes a C string.
  navigation_page_set_tag(page, std::string(tag).c_str());
  return page;
}

// The child is our only widget child, so it is read from the widget tree
// rather than kept in a pointer that could outlive it.
GtkWidget* navigation_page_get_child(NavigationPage* page) {
  return gtk_widget_get_first_child(GTK_WIDGET(page));
}

// Swaps the page's only child. Unparenting drops the page's reference to the old child, which is
// destroyed unless someone else holds it, and the new child must not have a parent yet. Setting
// the same child again does nothing and notifies nobody.
void navigation_page_set_child(NavigationPage* page, GtkWidget* child) {
  GtkWidget* current = navigation_page_get_child(page);
  if (current == child)
    return;
  if (current)
    gtk_widget_unparent(current);
  if (child)
    gtk_widget_set_parent(child, GTK_WIDGET(page));
  g_object_notify_by_pspec(G_OBJECT(page), page_props[PAGE_PROP_CHILD]);
}

const char* navigation_page_get_title(NavigationPage* page) {
  // The pointer belongs to the stored string and is good only until the title changes or the page
  // is finalized.
  return page_slot(page)->p->title.c_str();
}

void navigation_page_set_title(NavigationPage* page, std::string_view title) {
  vesk::set_and_notify(page, page_props[PAGE_PROP_TITLE], page_slot(page)->p->title, title);
}

const char* navigation_page_get_tag(NavigationPage* page) {
  NavigationPageState* p = page_slot(page)->p;
  // "" and "no tag" are the same state, and both read back as null. Lookups by tag rely on that to
  // pass over untagged pages.
  return p->tag.empty() ? nullptr : p->tag.c_str();
}

void navigation_page_set_tag(NavigationPage* page, const char* tag) {
  vesk::set_and_notify(page, page_props[PAGE_PROP_TAG], page_slot(page)->p->tag,
                       std::string_view(tag ? tag : ""));
}

bool navigation_page_get_can_pop(NavigationPage* page) {
  return page_slot(page)->p->can_pop;
}

void navigation_page_set_can_pop(NavigationPage* page, bool can_pop) {
  vesk::set_and_notify(page, page_props[PAGE_PROP_CAN_POP], page_slot(page)->p->can_pop, can_pop);
}

// ---- NavigationView ---------------------------------------------------------

namespace {

// The pool and the history each hold a reference to their pages, on top of the one the view holds
// as their parent widget. A page stays a child of the view as long as it is in at least one of the
// two lists; detach_if_unused enforces this.
struct ViewPrivate {
  std::vector<Ref<NavigationPage>> pool;
  std::vector<Ref<NavigationPage>> history; // bottom first; the last is visible
  // Kept apart from `current` so that update_view can tell whether "visible-page" has to be
  // notified, however often it runs.
  NavigationPage* shown = nullptr;          // the page last reported as visible
  NavigationPage* current = nullptr;        // the child shown now (borrowed)
  NavigationPage* leaving = nullptr;        // the child sliding out (borrowed), or null
  // Where the focus was in each page when another one was shown, so that
  // going back gives it back (GtkStack's own behaviour).
  std::map<NavigationPage*, WeakRef<GtkWidget>> last_focus;
  // Created on the first slide and then played again for later ones.
  Ref<AdwAnimation> slide;
  // 1 is also the resting value when no slide runs.
  double progress = 1; // of the slide, 0 to 1
  int direction = 0;   // 1: the new page comes in from the end (push), -1: from the start
};

} // namespace

// The pages are the view's own children rather than a GtkStack's: GTK 4.8
// puts a GtkStackPage between a stack and each child in the tree it
// exports to assistive technologies, names it by its class ("GtkStackPage")
// and gives the child an index in that page that it does not have (1 in a
// page of one child), which leads a screen reader's walk of a page's parents
// astray. Pages that are not shown are hidden from that tree.
struct _NavigationView {
  GtkWidget parent_instance;
  ViewPrivate* p;
};

namespace {

enum ViewProperty { VIEW_PROP_0, VIEW_PROP_VISIBLE_PAGE, VIEW_N_PROPS };
GParamSpec* view_props[VIEW_N_PROPS];

void navigation_view_buildable_init(GtkBuildableIface* iface);
GtkBuildableIface* view_parent_buildable;

} // namespace

G_DEFINE_FINAL_TYPE_WITH_CODE(NavigationView, navigation_view, GTK_TYPE_WIDGET,
                              G_IMPLEMENT_INTERFACE(GTK_TYPE_BUILDABLE,
                                                    navigation_view_buildable_init))

namespace {

// Compares by identity: two pages with equal tags or titles are still different pages.
bool contains(const std::vector<Ref<NavigationPage>>& pages, NavigationPage* page) {
  return std::any_of(pages.begin(), pages.end(), [&](const auto& p) { return p.get() == page; });
}

// The parent pointer serves as the record of whether a page is attached, so there is no separate
// flag to keep in step.
bool is_child(NavigationView* view, NavigationPage* page) {
  return gtk_widget_get_parent(GTK_WIDGET(page)) == GTK_WIDGET(view);
}

// Whether assistive technologies and the layout see the page.
void set_page_shown(NavigationPage* page, bool shown) {
  // Child visibility is the parent's own switch: it unmaps the page but leaves its "visible"
  // property alone. That is why navigation_view_measure still counts the pages hidden here.
  gtk_widget_set_child_visible(GTK_WIDGET(page), shown);
  gtk_accessible_update_state(GTK_ACCESSIBLE(page), GTK_ACCESSIBLE_STATE_HIDDEN, !shown, -1);
}

void end_slide(NavigationView* view) {
  ViewPrivate* p = view->p;
  // The check keeps the current page on screen should it also be the one recorded as leaving.
  if (p->leaving && p->leaving != p->current)
    set_page_shown(p->leaving, false);
  p->leaving = nullptr;
  p->progress = 1;
  // With `leaving` cleared, the next allocation puts the current page at offset 0.
  gtk_widget_queue_allocate(GTK_WIDGET(view));
}

void on_slide_value(double value, gpointer data) {
  auto* view = VESK_NAVIGATION_VIEW(data);
  view->p->progress = value;
  // Only the positions change during a slide, so a new allocation is enough and nothing is
  // measured again for each frame.
  gtk_widget_queue_allocate(GTK_WIDGET(view));
}

void on_slide_done(AdwAnimation*, gpointer data) {
  end_slide(VESK_NAVIGATION_VIEW(data));
}

// Shows `page` in place of the current child, sliding by `direction` (0:
// at once). The focus, when it was in the page that goes, moves into the
// new one: to where it was when that page was last left, or to its first
// focusable widget.
void show_child(NavigationView* view, NavigationPage* page, int direction) {
  ViewPrivate* p = view->p;
  NavigationPage* old = p->current;
  if (old == page)
    return;
  // The focus is read before anything is hidden, as hiding a page can take the focus out of it. A
  // view that is not in a window has no root and so no focus to move.
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(view));
  GtkWidget* focus = root ? gtk_root_get_focus(root) : nullptr;
  const bool had_focus = old && focus && gtk_widget_is_ancestor(focus, GTK_WIDGET(old));
  // Saved under the page that goes, for the next time it is shown. The reference is weak, so a
  // remembered widget can still be destroyed.
  if (had_focus)
    p->last_focus[old].reset(focus);
  // Finishes a slide still running, which emits "done" and makes end_slide hide the page that was
  // leaving. That may be the very page wanted now, as when a push is quickly followed by a pop, so
  // this has to come before the page is shown below.
  if (p->slide)
    adw_animation_skip(p->slide);
  p->current = page;
  if (page)
    set_page_shown(page, true);
  // Sliding takes two pages, a direction and a view on screen. The first page of a view, a
  // replaced stack (direction 0) and an unmapped view switch at once.
  const bool slide = old && page && direction != 0 && gtk_widget_get_mapped(GTK_WIDGET(view));
  if (old) {
    if (slide) {
      // The old page stays child-visible so that it is drawn while it slides out, but assistive
      // technologies stop seeing it now, so they never find two pages at a time.
      gtk_accessible_update_state(GTK_ACCESSIBLE(old), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
      p->leaving = old;
      p->direction = direction;
      p->progress = 0;
    } else {
      set_page_shown(old, false);
    }
  }
  gtk_widget_queue_allocate(GTK_WIDGET(view));
  // When the focus was elsewhere in the window it is left there, so a page change does not steal
  // it.
  if (had_focus && page) {
    // For a page that was never left with the focus in it, this creates an empty entry, and the
    // first focusable widget is taken instead.
    Ref<GtkWidget> last = p->last_focus[page].get();
    // Since the page was left, the remembered widget may have been destroyed, moved to another
    // place, made insensitive or made unfocusable, so each of these is checked before it gets the
    // focus.
    if (last && gtk_widget_is_ancestor(last, GTK_WIDGET(page)) && gtk_widget_is_sensitive(last) &&
        gtk_widget_get_focusable(last))
      gtk_widget_grab_focus(last);
    else
      gtk_widget_child_focus(GTK_WIDGET(page), GTK_DIR_TAB_FORWARD);
  }
  if (slide) {
    if (!p->slide) {
      // The callback gets the view as a plain pointer that keeps nothing alive, which is why
      // navigation_view_dispose stops the animation first.
      AdwAnimationTarget* target = adw_callback_animation_target_new(on_slide_value, view, nullptr);
      // Runs from 0 to 1 in 200 ms; on_slide_value stores the eased value as `progress`.
      p->slide = vesk::adopt(adw_timed_animation_new(GTK_WIDGET(view), 0, 1, 200, target));
      adw_timed_animation_set_easing(ADW_TIMED_ANIMATION(p->slide.get()), ADW_EASE_OUT_CUBIC);
      g_signal_connect_object(p->slide.get(), "done", G_CALLBACK(on_slide_done), view,
                              G_CONNECT_DEFAULT);
    }
    // Played last, because it ends at once when animations are turned off in the system: "done"
    // then comes from inside this call and needs `leaving` to be set already. A finished animation
    // starts again from 0.
    adw_animation_play(p->slide);
  }
}

// `direction`: 1 slides a pushed page in, -1 a page popped back to, 0 none.
void update_view(NavigationView* view, int direction = 0);

// Connected for each attached page, not just the visible one. For a page further down it changes
// nothing, and as the visible page stays the same, show_child returns early and a running slide
// goes on undisturbed.
void on_page_can_pop_changed(NavigationView* view) {
  update_view(view);
}

void attach_page(NavigationView* view, NavigationPage* page) {
  // An attached page already has its signal handler; going on would connect a second one and set a
  // parent twice.
  if (is_child(view, page))
    return;
  // Hidden before it is parented, so that a page that only joins the pool is not shown on top of
  // the current one.
  set_page_shown(page, false);
  gtk_widget_set_parent(GTK_WIDGET(page), GTK_WIDGET(view));
  g_signal_connect_object(page, "notify::can-pop", G_CALLBACK(on_page_can_pop_changed), view,
                          G_CONNECT_SWAPPED);
}

// Takes a page out of the stack once it is neither in the pool nor in the
// history.
void detach_if_unused(NavigationView* view, NavigationPage* page) {
  // The caller has to hold a reference to the page, since unparenting may drop the last other one.
  // Calling this for a page still in use is harmless.
  if (!is_child(view, page) || contains(view->p->pool, page) || contains(view->p->history, page))
    return;
  g_signal_handlers_disconnect_by_data(page, view);
  ViewPrivate* p = view->p;
  // `leaving` and `current` are borrowed pointers, so both are cleared before the page goes;
  // otherwise the next allocation could touch a freed widget.
  if (p->leaving == page)
    end_slide(view);
  if (p->current == page)
    p->current = nullptr;
  // The map is keyed by address, and a later page could be given the same one and inherit a stale
  // focus entry.
  p->last_focus.erase(page);
  gtk_widget_unparent(GTK_WIDGET(page));
}

// The first header bar of a page, not looking into nested navigation views
// (their pages have headers of their own).
AdwHeaderBar* find_header_bar(GtkWidget* widget) {
  // Searches depth first in child order, so with several header bars the first one in the tree
  // wins. The page itself may be passed in.
  if (ADW_IS_HEADER_BAR(widget))
    return ADW_HEADER_BAR(widget);
  if (VESK_IS_NAVIGATION_VIEW(widget))
    return nullptr;
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
       child = gtk_widget_get_next_sibling(child))
    if (AdwHeaderBar* bar = find_header_bar(child))
      return bar;
  return nullptr;
}

// The page's back button when it sits in `bar` (borrowed: the bar owns it).
GtkWidget* back_button_in(NavigationPage* page, AdwHeaderBar* bar) {
  Ref<GtkWidget> button = page_slot(page)->p->back_button.get();
  // The ancestor check matters when the page got a new child with another header bar while the old
  // bar, and the button in it, still exists. Null then makes ensure_back_button add a button to
  // the new bar.
  return button && gtk_widget_is_ancestor(button, GTK_WIDGET(bar)) ? button.get() : nullptr;
}

GtkWidget* ensure_back_button(NavigationPage* page, AdwHeaderBar* bar) {
  // Runs at each update of the visible page, so an existing button is reused rather than packed
  // again.
  if (GtkWidget* button = back_button_in(page, bar))
    return button;
  GtkWidget* button = gtk_button_new_from_icon_name("go-previous-symbolic");
  gtk_widget_add_css_class(button, "back");
  gtk_widget_set_tooltip_text(button, _("Back"));
  vesk::name_icon_button(button, _("Back"));
  // The action is looked up from the button upwards through its parents, so in nested views the
  // button pops the innermost view around it. Its sensitivity follows the action's enabled state.
  gtk_actionable_set_action_name(GTK_ACTIONABLE(button), "navigation.pop");
  adw_header_bar_pack_start(bar, button);
  page_slot(page)->p->back_button.reset(button);
  return button;
}

void ensure_page_title(AdwHeaderBar* bar, NavigationPage* page) {
  // After the first call the title widget made below is found here, so it is created once per bar
  // and a title widget set by a template is never replaced.
  if (!header_bar_get_show_title(bar) || adw_header_bar_get_title_widget(bar))
    return;
  GtkWidget* title = adw_window_title_new(navigation_page_get_title(page), nullptr);
  // The widget was just created with the current title, so the binding only needs to carry later
  // changes and no initial sync.
  g_object_bind_property(page, "title", title, "title", G_BINDING_DEFAULT);
  adw_header_bar_set_title_widget(bar, title);
}

void decorate_visible_page(NavigationView* view, NavigationPage* page) {
  AdwHeaderBar* bar = find_header_bar(GTK_WIDGET(page));
  if (!bar)
    return;
  // A root page gets its button too, only invisible. When can-pop or the history changes, the
  // button merely has to be shown or hidden.
  gtk_widget_set_visible(ensure_back_button(page, bar), navigation_view_can_pop(view));
  ensure_page_title(bar, page);
}

// Brings the stack, the actions, the visible page's header and the
// "visible-page" property in line with the history.
void update_view(NavigationView* view, int direction) {
  // Callers change the history first and then call this, which reads the result from the history.
  // It can run any number of times for the same state.
  NavigationPage* visible = navigation_view_get_visible_page(view);
  show_child(view, visible, direction);
  gtk_widget_action_set_enabled(GTK_WIDGET(view), "navigation.pop", navigation_view_can_pop(view));
  if (visible)
    decorate_visible_page(view, visible);
  if (view->p->shown != visible) {
    // Stored before the notification, and the notification comes last, so a handler sees the new
    // page shown and decorated and may itself navigate.
    view->p->shown = visible;
    g_object_notify_by_pspec(G_OBJECT(view), view_props[VIEW_PROP_VISIBLE_PAGE]);
  }
}

void pop_action(GtkWidget* widget, const char*, GVariant*) {
  navigation_view_pop(VESK_NAVIGATION_VIEW(widget));
}

// The tags come from our own templates and code, never from the user.
void push_action(GtkWidget* widget, const char*, GVariant* parameter) {
  // The variant is known to hold a string, as the action was installed with parameter type "s". A
  // tag that no page has stops the program.
  navigation_view_push_by_tag(VESK_NAVIGATION_VIEW(widget),
                              g_variant_get_string(parameter, nullptr));
}

void navigation_view_buildable_add_child(GtkBuildable* buildable, GtkBuilder* builder,
                                         GObject* child, const char* type) {
  // Pages in a template go through navigation_view_add, so they enter the pool in document order
  // and the first one becomes the root. Just parenting them would leave the history empty and
  // nothing visible.
  if (!type && VESK_IS_NAVIGATION_PAGE(child))
    navigation_view_add(VESK_NAVIGATION_VIEW(buildable), VESK_NAVIGATION_PAGE(child));
  else
    view_parent_buildable->add_child(buildable, builder, child, type);
}

void navigation_view_buildable_init(GtkBuildableIface* iface) {
  view_parent_buildable = static_cast<GtkBuildableIface*>(g_type_interface_peek_parent(iface));
  iface->add_child = navigation_view_buildable_add_child;
}

void navigation_view_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  switch (id) {
  case VIEW_PROP_VISIBLE_PAGE:
    g_value_set_object(value, navigation_view_get_visible_page(VESK_NAVIGATION_VIEW(object)));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void navigation_view_dispose(GObject* object) {
  NavigationView* view = VESK_NAVIGATION_VIEW(object);
  ViewPrivate* p = view->p;
  if (p->slide) {
    // "done" is disconnected before the reset, so that no end_slide runs on a view being taken
    // down.
    g_signal_handlers_disconnect_by_data(p->slide.get(), view);
    adw_animation_reset(p->slide);
    p->slide = nullptr;
  }
  // The pages are unparented while the lists still hold references to them, so no page disappears
  // in the middle of the loop. The handlers go first, so a later can-pop change of a surviving
  // page no longer reaches this view.
  while (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(view))) {
    g_signal_handlers_disconnect_by_data(child, view);
    gtk_widget_unparent(child);
  }
  p->history.clear();
  p->pool.clear();
  p->last_focus.clear();
  // The private struct itself stays until finalize. Dispose may run more than once, and with an
  // empty history the getters simply give null.
  p->shown = p->current = p->leaving = nullptr;
  G_OBJECT_CLASS(navigation_view_parent_class)->dispose(object);
}

// As big as the biggest page, so that the view keeps its size from page to
// page (a GtkStack's homogeneous sizing).
void navigation_view_measure(GtkWidget* widget, GtkOrientation orientation, int for_size,
                             int* minimum, int* natural, int* minimum_baseline,
                             int* natural_baseline) {
  *minimum = *natural = 0;
  *minimum_baseline = *natural_baseline = -1;
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
       child = gtk_widget_get_next_sibling(child)) {
    // This is the page's own "visible" property and not the child visibility that set_page_shown
    // changes, so pages not on screen count too. Pages with natural widths of 300 and 450 give the
    // view 450 whichever of them is shown.
    if (!gtk_widget_get_visible(child))
      continue;
    int child_min = 0, child_nat = 0;
    gtk_widget_measure(child, orientation, for_size, &child_min, &child_nat, nullptr, nullptr);
    *minimum = std::max(*minimum, child_min);
    *natural = std::max(*natural, child_nat);
  }
}

void navigation_view_size_allocate(GtkWidget* widget, int width, int height, int baseline) {
  NavigationView* view = VESK_NAVIGATION_VIEW(widget);
  ViewPrivate* p = view->p;
  const auto place = [&](NavigationPage* page, double offset) {
    // Skips a missing page and one that set_page_shown has hidden, which needs no allocation.
    if (!page || !gtk_widget_get_child_visible(GTK_WIDGET(page)))
      return;
    const graphene_point_t at = GRAPHENE_POINT_INIT(static_cast<float>(offset), 0);
    gtk_widget_allocate(GTK_WIDGET(page), width, height, baseline,
                        gsk_transform_translate(nullptr, &at));
  };
  const bool rtl = gtk_widget_get_direction(widget) == GTK_TEXT_DIR_RTL;
  // +1 means that the new page comes from the right. A push does so in left-to-right text, and a
  // right-to-left locale mirrors both directions.
  const double sign = (p->direction >= 0 ? 1 : -1) * (rtl ? -1 : 1);
  // Both pages move by the same amount and stay edge to edge. With a width of 400, a push and
  // progress 0.25, the leaving page is at -100 and the new one at 300; for a pop they are at 100
  // and -300.
  if (p->leaving)
    place(p->leaving, -sign * width * p->progress);
  place(p->current, p->leaving ? sign * width * (1 - p->progress) : 0);
}

void navigation_view_finalize(GObject* object) {
  delete VESK_NAVIGATION_VIEW(object)->p;
  G_OBJECT_CLASS(navigation_view_parent_class)->finalize(object);
}

} // namespace

static void navigation_view_class_init(NavigationViewClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
  object_class->get_property = navigation_view_get_property;
  object_class->dispose = navigation_view_dispose;
  object_class->finalize = navigation_view_finalize;

  view_props[VIEW_PROP_VISIBLE_PAGE] = g_param_spec_object(
      "visible-page", nullptr, nullptr, VESK_TYPE_NAVIGATION_PAGE, vesk::read_only_property_flags);
  g_object_class_install_properties(object_class, VIEW_N_PROPS, view_props);

  // Actions installed on the class are found from any widget inside the view, which is how the
  // back buttons reach them without a pointer to the view.
  gtk_widget_class_install_action(widget_class, "navigation.pop", nullptr, pop_action);
  gtk_widget_class_install_action(widget_class, "navigation.push", "s", push_action);
  gtk_widget_class_add_binding_action(widget_class, GDK_KEY_Left, GDK_ALT_MASK, "navigation.pop",
                                      nullptr);
  // The dedicated Back key found on some keyboards, without a modifier. Like Alt+Left it goes
  // through the action, so it does nothing while popping is disabled.
  gtk_widget_class_add_binding_action(widget_class, GDK_KEY_Back, GdkModifierType(0),
                                      "navigation.pop", nullptr);

  // GTK calls these two functions only for a widget without a layout manager, so none may be set
  // on this class.
  widget_class->measure = navigation_view_measure;
  widget_class->size_allocate = navigation_view_size_allocate;
  gtk_widget_class_set_css_name(widget_class, "navigationview");
  gtk_widget_class_set_accessible_role(widget_class, GTK_ACCESSIBLE_ROLE_GROUP);
}

static void navigation_view_init(NavigationView* view) {
  view->p = new ViewPrivate();
  // A sliding page does not show outside the view.
  gtk_widget_set_overflow(GTK_WIDGET(view), GTK_OVERFLOW_HIDDEN);
  // Class actions start out enabled, while a view without pages has nothing to pop.
  gtk_widget_action_set_enabled(GTK_WIDGET(view), "navigation.pop", FALSE);
}

GtkWidget* navigation_view_new() {
  return GTK_WIDGET(g_object_new(VESK_TYPE_NAVIGATION_VIEW, nullptr));
}

void navigation_view_add(NavigationView* view, NavigationPage* page) {
  if (contains(view->p->pool, page))
    return;
  view->p->pool.push_back(vesk::retain(page));
  attach_page(view, page);
  // Holds for a new view and also after navigation_view_replace emptied the stack: the next page
  // added to the pool then becomes visible.
  if (view->p->history.empty()) {
    view->p->history.push_back(vesk::retain(page));
  }
  update_view(view);
}

void navigation_view_remove(NavigationView* view, NavigationPage* page) {
  auto& pool = view->p->pool;
  const auto it =
      std::find_if(pool.begin(), pool.end(), [&](const auto& p) { return p.get() == page; });
  if (it == pool.end())
    return;
  // The pool may hold the last reference besides the parent's, so this one keeps the page alive
  // until detach_if_unused has finished with it.
  const Ref<NavigationPage> keep = *it;
  pool.erase(it);
  // The history is untouched and a page in it stays attached, so the visible page cannot change
  // and no update_view is needed.
  detach_if_unused(view, page);
}

bool navigation_view_push(NavigationView* view, NavigationPage* page) {
  // The history holds each page at most once. navigation_view_get_previous_page and the pop
  // functions find a page's position by its identity and rely on that.
  if (contains(view->p->history, page))
    return false;
  const Ref<NavigationPage> keep = vesk::retain(page);
  // The page has to be a child before update_view shows it. A pool page is attached already and
  // just stays so.
  attach_page(view, page);
  view->p->history.push_back(keep);
  update_view(view, 1);
  return true;
}

bool navigation_view_push_by_tag(NavigationView* view, std::string_view tag) {
  NavigationPage* page = navigation_view_find_page(view, tag);
  if (!page) {
    std::fputs("navigation push of a tag no page of the view has\n", stderr);
    std::abort();
  }
  return navigation_view_push(view, page);
}

bool navigation_view_pop_to_page(NavigationView* view, NavigationPage* page) {
  auto& history = view->p->history;
  const auto it =
      std::find_if(history.begin(), history.end(), [&](const auto& p) { return p.get() == page; });
  // Fails when the page is not on the stack, is already the visible one, or the visible page
  // refuses to be popped. Only the top page's can-pop counts: pages between it and the target go
  // without being asked.
  if (it == history.end() || it + 1 == history.end() || !navigation_view_can_pop(view))
    return false;
  // Copying keeps the popped pages alive past the erase, as `current` still points to the top one
  // until update_view has run. With A, B, C, D and a pop to B, this holds C and D and the history
  // keeps A and B.
  std::vector<Ref<NavigationPage>> popped(it + 1, history.end());
  history.erase(it + 1, history.end());
  update_view(view, -1);
  // Comes after update_view, which still needs the old page in the tree to find the focus in it.
  // Popped pages that are in the pool remain children, ready to be pushed again.
  for (const auto& gone : popped)
    detach_if_unused(view, gone.get());
  return true;
}

bool navigation_view_pop(NavigationView* view) {
  NavigationPage* visible = navigation_view_get_visible_page(view);
  // Null when the visible page is the only one, so the root page is never popped.
  NavigationPage* previous = visible ? navigation_view_get_previous_page(view, visible) : nullptr;
  return previous && navigation_view_pop_to_page(view, previous);
}

bool navigation_view_pop_to_tag(NavigationView* view, std::string_view tag) {
  NavigationPage* page = navigation_view_find_page(view, tag);
  // The tag may belong to a pool page that is not on the stack; navigation_view_pop_to_page then
  // gives false.
  return page && navigation_view_pop_to_page(view, page);
}

void navigation_view_replace(NavigationView* view, const std::vector<NavigationPage*>& pages) {
  // Null entries and repeats are dropped, the first occurrence keeping its place: A, null, B, A
  // becomes A, B with B visible. This keeps the history free of duplicates.
  std::vector<Ref<NavigationPage>> next;
  for (NavigationPage* page : pages)
    if (page && !contains(next, page))
      next.push_back(vesk::retain(page));
  // The old entries keep their references here until the end, so a page in both lists stays
  // attached throughout, and the others outlive the switch to the new visible page. The pages'
  // can-pop is not asked.
  std::vector<Ref<NavigationPage>> previous = std::move(view->p->history);
  for (const auto& page : next)
    attach_page(view, page.get());
  view->p->history = std::move(next);
  update_view(view);
  for (const auto& gone : previous)
    detach_if_unused(view, gone.get());
}

void navigation_view_replace_with_tags(NavigationView* view, const std::vector<std::string>& tags) {
  std::vector<NavigationPage*> pages;
  for (const std::string& tag : tags)
    if (NavigationPage* page = navigation_view_find_page(view, tag))
      pages.push_back(page);
  // When no tag is known the list is empty, which empties the navigation stack as well.
  navigation_view_replace(view, pages);
}

NavigationPage* navigation_view_find_page(NavigationView* view, std::string_view tag) {
  // The pool is searched first, so when two pages share a tag the one in the pool wins. The
  // history adds the pages that were pushed without being in the pool.
  for (const auto* pages : {&view->p->pool, &view->p->history})
    for (const auto& page : *pages) {
      const char* own = navigation_page_get_tag(page.get());
      if (own && own == tag)
        return page.get();
    }
  return nullptr;
}

NavigationPage* navigation_view_get_visible_page(NavigationView* view) {
  return view->p->history.empty() ? nullptr : view->p->history.back().get();
}

NavigationPage* navigation_view_get_previous_page(NavigationView* view, NavigationPage* page) {
  const auto& history = view->p->history;
  // Starts at 1 because the bottom page has none below it; for that page, and for one not on the
  // stack, the result is null.
  for (std::size_t i = 1; i < history.size(); ++i)
    if (history[i].get() == page)
      return history[i - 1].get();
  return nullptr;
}

std::vector<NavigationPage*> navigation_view_get_navigation_stack(NavigationView* view) {
  // A snapshot: the caller may navigate while going through it, but the pointers hold no
  // references, so a page that leaves the view may be gone.
  std::vector<NavigationPage*> pages;
  for (const auto& page : view->p->history)
    pages.push_back(page.get());
  return pages;
}

bool navigation_view_can_pop(NavigationView* view) {
  const auto& history = view->p->history;
  // The size is checked first, which also keeps back() from being called on an empty history.
  return history.size() >= 2 && navigation_page_get_can_pop(history.back().get());
}

GtkWidget* navigation_page_get_back_button(NavigationPage* page) {
  // The bar is searched anew at each call, so a button left in a header bar the page no longer has
  // is not returned. The button may be invisible, as on a root page.
  AdwHeaderBar* bar = find_header_bar(GTK_WIDGET(page));
  return bar ? back_button_in(page, bar) : nullptr;
}
