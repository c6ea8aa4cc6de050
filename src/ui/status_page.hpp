// StatusPage: a navigation page with a title, a description, an optional
// icon and, on request, an expandable "Details" section.
#pragma once

#include "ui/navigation_view.hpp"

#include <optional>
#include <string_view>

G_BEGIN_DECLS

#define VESK_TYPE_STATUS_PAGE (status_page_get_type())
G_DECLARE_FINAL_TYPE(StatusPage, status_page, VESK, STATUS_PAGE, NavigationPage)

G_END_DECLS

// A new page (floating) showing its template's texts; registers the resource
// bundle first.
StatusPage* status_page_new();

// Sets the navigation title and the inner status page's title to `title`,
// the description to `description` shown literally (markup characters
// escaped) and the icon (none when empty).
void set_status_page_content(StatusPage* page, std::string_view title, std::string_view description,
                             std::optional<std::string_view> icon_name);

// Puts a collapsed "Details" section with `text` (selectable, wrapping,
// monospace) below the status: a button that shows and hides the text in a
// revealer, and tells assistive technologies whether it is expanded. A
// second call replaces the first section.
void set_status_page_details(StatusPage* page, std::string_view text);

// The section's button and its revealer (borrowed); null before
// set_status_page_details.
GtkButton* status_page_get_details_button(StatusPage* page);
GtkRevealer* status_page_get_details_revealer(StatusPage* page);

// The inner AdwStatusPage (borrowed).
AdwStatusPage* status_page_get_status(StatusPage* page);
