// Language labels, the languages popover and its button, and the pill.
#include "ui/language_widgets.hpp"

#include "platform-core/glib_ptr.hpp"
#include "ui/accessible_announce.hpp"
#include "platform-core/signal_connect.hpp"
#include "ui/accessible_rows.hpp"

#include <glib/gi18n-lib.h>

#include <memory>

namespace vesk {

// Replaces both text and attributes, so a reused label keeps no language ranges from its earlier
// text. With markup off, the label shows exactly the bytes of `text.text`, which the span offsets
// index.
void set_label_language_text(GtkLabel* label, const LanguageText& text) {
  gtk_label_set_use_markup(label, FALSE);
  gtk_label_set_label(label, text.text.c_str());
  PangoAttrList* attributes = pango_attr_list_new();
  for (const LanguageSpan& span : text.spans) {
    const std::optional<std::string> language = span_pango_language(span);
    // A span without a Pango language gets no attribute and renders in the label's own language.
    if (!language)
      continue;
    PangoAttribute* attribute =
        pango_attr_language_new(pango_language_from_string(language->c_str()));
    // A new attribute covers the whole text, so its range must be narrowed. Pango counts these
    // indices in bytes, not characters, with the end exclusive.
    attribute->start_index = static_cast<guint>(span.start);
    attribute->end_index = static_cast<guint>(span.end);
    // The list takes ownership of the attribute, so it is not freed here.
    pango_attr_list_insert(attributes, attribute);
  }
  gtk_label_set_attributes(label, attributes);
  // The label holds its own reference to the list; this drops the one from pango_attr_list_new.
  pango_attr_list_unref(attributes);
}

GtkPopover* build_language_popover(const LanguageList& list) {
  // The shape depends only on the number of languages. An empty list never enters the loop below,
  // so `shape.rows` is not used as a divisor then.
  const LanguageGridShape shape = language_grid_shape(list.all.size());
  GtkWidget* grid = gtk_grid_new();
  gtk_widget_add_css_class(grid, "language-columns");
  gtk_grid_set_row_homogeneous(GTK_GRID(grid), TRUE);
  gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 24);
  for (std::size_t i = 0; i < list.all.size(); ++i) {
    const LanguageList::Entry& entry = list.all[i];
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_widget_set_halign(label, GTK_ALIGN_START);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    set_label_language_text(GTK_LABEL(label), single_language_text(entry.code, entry.name));
    // Relies on the list placing the user's language at index 0 whenever `includes_user` is set.
    // The description puts into words what the accent colour shows only visually.
    if (i == 0 && list.includes_user) {
      gtk_widget_add_css_class(label, "heading");
      gtk_widget_add_css_class(label, "accent");
      set_accessible_description(GTK_WIDGET(label), _("Your language"));
    }
    // Fills column by column: the quotient is the column, the remainder the row. With 4 rows,
    // entry 5 lands in column 1, row 1, directly below entry 4.
    gtk_grid_attach(GTK_GRID(grid), label, static_cast<int>(i / shape.rows),
                    static_cast<int>(i % shape.rows), 1, 1);
  }

  GtkWidget* heading = gtk_label_new(language_count_text(list).c_str());
  gtk_widget_set_halign(heading, GTK_ALIGN_START);
  gtk_widget_add_css_class(heading, "heading");

  GtkWidget* scrolled = gtk_scrolled_window_new();
  // Without horizontal scrolling the popover must be as wide as the grid; only the height may
  // scroll.
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  // A short list gets just the height it needs, and a long one grows to 320 pixels before it
  // scrolls. The heading sits outside the scrolled area and stays in view.
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scrolled), TRUE);
  gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scrolled), 320);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), grid);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_margin_start(box, 6);
  gtk_widget_set_margin_end(box, 6);
  gtk_widget_set_margin_top(box, 6);
  gtk_widget_set_margin_bottom(box, 6);
  gtk_box_append(GTK_BOX(box), heading);
  gtk_box_append(GTK_BOX(box), scrolled);

  GtkWidget* popover = gtk_popover_new();
  gtk_popover_set_child(GTK_POPOVER(popover), box);
  return GTK_POPOVER(popover);
}

namespace {

// The heap-allocated data of the create-popup callback. It is kept for every opening and freed
// through the destroy notify that attach_language_popover passes.
struct PopoverSource {
  ModelFamily family;
  LanguageCodeSource code;
};

void create_language_popup(GtkMenuButton* button, gpointer data) {
  const auto* source = static_cast<const PopoverSource*>(data);
  // An empty std::function would throw when called, so it counts as an unknown language. `code`
  // owns the string that the view passed below points into, so it must outlive that call.
  const std::optional<std::string> code = source->code ? source->code() : std::nullopt;
  const LanguageList list = family_language_list(
      source->family, code ? std::optional<std::string_view>(*code) : std::nullopt);
  // The button takes the new popover and drops the one it had.
  gtk_menu_button_set_popover(button, GTK_WIDGET(build_language_popover(list)));
}

} // namespace

// The button owns the PopoverSource. Attaching again replaces the callback, and GTK then frees the
// earlier source.
void attach_language_popover(GtkMenuButton* button, ModelFamily family, LanguageCodeSource code) {
  gtk_menu_button_set_create_popup_func(button, create_language_popup,
                                        new PopoverSource{family, std::move(code)},
                                        &destroy_owned<PopoverSource>);
}

GtkMenuButton* build_language_button(ModelFamily family, LanguageCodeSource code) {
  GtkWidget* button = gtk_menu_button_new();
  gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
  gtk_widget_add_css_class(button, "flat");
  gtk_widget_add_css_class(button, "circular");
  // Debian 12's icon theme lacks the first name; the second one shows there.
  const char* names[] = {"info-outline-symbolic", "dialog-information-symbolic"};
  Ref<GIcon> icon = adopt(g_themed_icon_new_from_names(const_cast<char**>(names), 2));
  // The button's icon-name property takes a single name, so the fallback needs a themed icon in an
  // image set as the child. The image holds its own reference to the icon.
  gtk_menu_button_set_child(GTK_MENU_BUTTON(button), gtk_image_new_from_gicon(icon.get()));
  hide_icons_from_assistive_technologies(button);
  describe_language_button(button);
  attach_language_popover(GTK_MENU_BUTTON(button), family, std::move(code));
  return GTK_MENU_BUTTON(button);
}

// Can be called again whenever the user's language changes; tooltip and label are replaced
// together from one summary.
void set_language_tooltip(GtkWidget* widget, ModelFamily family,
                          std::optional<std::string_view> code) {
  const LanguageText summary = language_summary(family_language_list(family, code));
  gtk_widget_set_tooltip_markup(widget, language_text_markup(summary).c_str());
  // Takes the plain text, not the markup, since an accessible label would have its tags read out.
  // The -1 ends the argument list.
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 summary.text.c_str(), -1);
  // The tooltip became the accessible description; a button's own one stays.
  describe_language_button(widget);
}

GtkLabel* build_recommended_pill() {
  GtkWidget* pill = gtk_label_new(_("Recommended"));
  gtk_widget_set_valign(pill, GTK_ALIGN_CENTER);
  gtk_widget_add_css_class(pill, "recommended-pill");
  return GTK_LABEL(pill);
}

// Called when the button is built and again after each tooltip, so the description holds with or
// without one.
void describe_language_button(GtkWidget* button) {
  set_accessible_description(GTK_WIDGET(button), _("Languages"));
}

} // namespace vesk
