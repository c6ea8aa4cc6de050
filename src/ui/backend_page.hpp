// BackendPage: the Model tab's page of one model provider, an
// AdwPreferencesPage of groups that the model views fill and replace.
#pragma once

#include "ui/navigation_view.hpp"

#include <adwaita.h>

#include <string_view>
#include <vector>

G_BEGIN_DECLS

#define VESK_TYPE_BACKEND_PAGE (backend_page_get_type())
G_DECLARE_FINAL_TYPE(BackendPage, backend_page, VESK, BACKEND_PAGE, NavigationPage)

G_END_DECLS

// A new page (floating) with an empty preferences page, no groups and no
// title; registers the resource bundle first. Main thread, as all of this
// file.
BackendPage* backend_page_new();

// The template's preferences page (borrowed).
AdwPreferencesPage* get_backend_page_preferences(BackendPage* page);

// The same text as the navigation page's title and the preferences page's.
void set_backend_page_title(BackendPage* page, std::string_view title);

// Replaces the groups the last call added with `groups`, in order. An old
// group that meanwhile sits in another preferences page (a group that moves
// between providers' pages) is left where it is.
void set_backend_page_groups(BackendPage* page, std::vector<AdwPreferencesGroup*> groups);

// The groups the last call added, in order (borrowed).
std::vector<AdwPreferencesGroup*> backend_page_get_groups(BackendPage* page);
