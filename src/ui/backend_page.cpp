// BackendPage: the template-built page of one model provider.
#include "ui/backend_page.hpp"

#include "platform-core/glib_ptr.hpp"
#include "ui/ui_helpers.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace {
struct Private {
  // The groups added last, kept alive by the page so that a group taken out
  // of another page is not finalized before it is compared.
  std::vector<vesk::Ref<AdwPreferencesGroup>> groups;
  bool filling = false; // a fill that starts inside a fill is a broken invariant
};
} // namespace

struct _BackendPage {
  NavigationPage parent_instance;
  AdwPreferencesPage* preferences_page; // template child
  Private* p;
};

G_DEFINE_FINAL_TYPE(BackendPage, backend_page, VESK_TYPE_NAVIGATION_PAGE)

namespace {

void backend_page_dispose(GObject* object) {
  BackendPage* page = VESK_BACKEND_PAGE(object);
  page->p->groups.clear();
  gtk_widget_dispose_template(GTK_WIDGET(object), VESK_TYPE_BACKEND_PAGE);
  G_OBJECT_CLASS(backend_page_parent_class)->dispose(object);
}

void backend_page_finalize(GObject* object) {
  delete VESK_BACKEND_PAGE(object)->p;
  G_OBJECT_CLASS(backend_page_parent_class)->finalize(object);
}

} // namespace

static void backend_page_class_init(BackendPageClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
  object_class->dispose = backend_page_dispose;
  object_class->finalize = backend_page_finalize;
  gtk_widget_class_set_template_from_resource(widget_class,
                                              "/com/halvaren/Vesk/Config/ui/backend-page.ui");
  gtk_widget_class_bind_template_child(widget_class, BackendPage, preferences_page);
}

static void backend_page_init(BackendPage* page) {
  // The page's action muxer exists before any child's: GTK 4.8 does not
  // point the muxers its descendants already have at one made later, so a
  // "backend" group inserted on a page filled while shown would stay out of
  // its buttons' reach. The fills replace this empty group.
  GSimpleActionGroup* actions = g_simple_action_group_new();
  gtk_widget_insert_action_group(GTK_WIDGET(page), "backend", G_ACTION_GROUP(actions));
  g_object_unref(actions);
  gtk_widget_init_template(GTK_WIDGET(page));
  page->p = new Private();
  vesk::require_template_child(page, page->preferences_page, ADW_TYPE_PREFERENCES_PAGE,
                               "preferences_page");
}

BackendPage* backend_page_new() {
  vesk::ensure_ui_resources();
  return VESK_BACKEND_PAGE(g_object_new(VESK_TYPE_BACKEND_PAGE, nullptr));
}

AdwPreferencesPage* get_backend_page_preferences(BackendPage* page) {
  return page->preferences_page;
}

void set_backend_page_title(BackendPage* page, std::string_view title) {
  navigation_page_set_title(VESK_NAVIGATION_PAGE(page), title);
  adw_preferences_page_set_title(page->preferences_page, std::string(title).c_str());
}

void set_backend_page_groups(BackendPage* page, std::vector<AdwPreferencesGroup*> groups) {
  if (page->p->filling) {
    std::fputs("a BackendPage's groups were replaced from inside their own replacement\n", stderr);
    std::abort();
  }
  page->p->filling = true;
  std::vector<vesk::Ref<AdwPreferencesGroup>> old = std::exchange(page->p->groups, {});
  for (const vesk::Ref<AdwPreferencesGroup>& group : old) {
    GtkWidget* owner = gtk_widget_get_ancestor(GTK_WIDGET(group.get()), ADW_TYPE_PREFERENCES_PAGE);
    if (owner == GTK_WIDGET(page->preferences_page))
      adw_preferences_page_remove(page->preferences_page, group);
  }
  for (AdwPreferencesGroup* group : groups) {
    // A floating group becomes the page's; a group held elsewhere (a family
    // group) gains a reference.
    page->p->groups.push_back(vesk::adopt(ADW_PREFERENCES_GROUP(g_object_ref_sink(group))));
    adw_preferences_page_add(page->preferences_page, group);
  }
  page->p->filling = false;
}

std::vector<AdwPreferencesGroup*> backend_page_get_groups(BackendPage* page) {
  std::vector<AdwPreferencesGroup*> groups;
  for (const vesk::Ref<AdwPreferencesGroup>& group : page->p->groups)
    groups.push_back(group.get());
  return groups;
}
