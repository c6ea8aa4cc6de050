// Wrapped labels that break their lines between words only.
#include "ui/whole_words.hpp"

#include <memory>
#include <string_view>

namespace vesk {

namespace {

constexpr const char* whole_words_key = "vesk-whole-words";

struct AttrListDeleter {
  void operator()(PangoAttrList* list) const { pango_attr_list_unref(list); }
};
using AttrList = std::unique_ptr<PangoAttrList, AttrListDeleter>;

// A character after which Pango's line breaking (UAX #14) may end a line
// inside a word: the hyphen-minus between a word's parts
// ("speech-to-text") and the slash ("and/or"). Pango 1.50 breaks after
// U+2010 HYPHEN and U+2013 EN DASH whatever the allow-breaks say, so an
// attribute would not keep those words whole; no text of ours has them
// inside a word.
bool joins_a_word(gunichar c) {
  return c == '-' || c == '/';
}

// The label's own attributes (null for none), less any allow-breaks, plus
// one that keeps each word of `text` whole that holds such a character
// between two of its own.
AttrList whole_word_attributes(PangoAttrList* own, std::string_view text) {
  AttrList list(own ? pango_attr_list_copy(own) : pango_attr_list_new());
  if (PangoAttrList* dropped = pango_attr_list_filter(
          list.get(),
          [](PangoAttribute* attribute, gpointer) -> gboolean {
            return attribute->klass->type == PANGO_ATTR_ALLOW_BREAKS;
          },
          nullptr))
    pango_attr_list_unref(dropped);
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* word = nullptr; // the current word's first byte
  bool joined = false;        // a joint with a character of the word on each side
  bool after_joint = false;
  const auto close_word = [&](const char* after) {
    if (word && joined) {
      PangoAttribute* whole = pango_attr_allow_breaks_new(FALSE);
      whole->start_index = static_cast<guint>(word - begin);
      whole->end_index = static_cast<guint>(after - begin);
      pango_attr_list_insert(list.get(), whole);
    }
    word = nullptr;
    joined = after_joint = false;
  };
  for (const char* at = begin; at < end; at = g_utf8_next_char(at)) {
    const gunichar c = g_utf8_get_char(at);
    if (g_unichar_isspace(c)) {
      close_word(at);
      continue;
    }
    if (!word)
      word = at;
    else if (after_joint)
      joined = true;
    after_joint = joins_a_word(c) && at != word;
  }
  close_word(end);
  return list;
}

bool has_attributes(PangoAttrList* list) {
  if (!list)
    return false;
  GSList* attributes = pango_attr_list_get_attributes(list);
  const bool any = attributes != nullptr;
  g_slist_free_full(attributes, reinterpret_cast<GDestroyNotify>(pango_attribute_destroy));
  return any;
}

// Renews the allow-breaks for the label's current text. Setting them
// notifies "attributes" again, which then finds nothing to change.
void renew_whole_words(GtkLabel* label) {
  PangoAttrList* own = gtk_label_get_attributes(label);
  AttrList wanted = whole_word_attributes(own, gtk_label_get_text(label));
  const bool same = own ? pango_attr_list_equal(own, wanted.get()) : !has_attributes(wanted.get());
  if (!same)
    gtk_label_set_attributes(label, wanted.get());
}

void on_label_changed(GtkLabel* label, GParamSpec*, gpointer) {
  renew_whole_words(label);
}

bool has_css_class_within(GtkWidget* widget, const char* css_class, GtkWidget* root) {
  for (GtkWidget* at = widget; at; at = gtk_widget_get_parent(at)) {
    if (gtk_widget_has_css_class(at, css_class))
      return true;
    if (at == root)
      break;
  }
  return false;
}

void visit_labels(GtkWidget* widget, GtkWidget* root) {
  if (GTK_IS_LABEL(widget) && gtk_label_get_wrap(GTK_LABEL(widget)) &&
      !has_css_class_within(widget, "monospace", root))
    keep_words_whole(GTK_LABEL(widget));
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
       child = gtk_widget_get_next_sibling(child))
    visit_labels(child, root);
}

GtkSizeRequestMode title_request_mode(GtkWidget*) {
  return GTK_SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

void title_measure(GtkWidget* bin, GtkOrientation orientation, int for_size, int* minimum,
                   int* natural, int* minimum_baseline, int* natural_baseline) {
  GtkWidget* label = adw_bin_get_child(ADW_BIN(bin));
  *minimum = *natural = 0;
  *minimum_baseline = *natural_baseline = -1;
  if (label)
    gtk_widget_measure(label, orientation,
                       orientation == GTK_ORIENTATION_HORIZONTAL ? -1 : for_size, minimum, natural,
                       minimum_baseline, natural_baseline);
}

void title_allocate(GtkWidget* bin, int width, int height, int baseline) {
  if (GtkWidget* label = adw_bin_get_child(ADW_BIN(bin)))
    gtk_widget_allocate(label, width, height, baseline, nullptr);
}

} // namespace

void keep_words_whole(GtkLabel* label) {
  if (g_object_get_data(G_OBJECT(label), whole_words_key))
    return;
  g_object_set_data(G_OBJECT(label), whole_words_key, GINT_TO_POINTER(1));
  gtk_label_set_wrap_mode(label, PANGO_WRAP_WORD);
  g_signal_connect(label, "notify::label", G_CALLBACK(on_label_changed), nullptr);
  g_signal_connect(label, "notify::attributes", G_CALLBACK(on_label_changed), nullptr);
  renew_whole_words(label);
}

void keep_words_whole_under(GtkWidget* root) {
  visit_labels(root, root);
}

GtkWidget* wrapped_window_title_new(GtkWindow* window) {
  GtkWidget* title = gtk_label_new(nullptr);
  GtkLabel* label = GTK_LABEL(title);
  // As libadwaita's own title: the header bar's "title" style.
  gtk_widget_add_css_class(title, "title");
  gtk_label_set_wrap(label, TRUE);
  gtk_label_set_justify(label, GTK_JUSTIFY_CENTER);
  keep_words_whole(label);
  g_object_bind_property(window, "title", title, "label", G_BINDING_SYNC_CREATE);
  // The header bar's centre box asks its title how narrow it could be at
  // the bar's height, and a wrapping label answers with as many lines as
  // fit there: two short ones where one line has room. The bin answers
  // with the label's widths for any height, and its height for the width.
  GtkWidget* bin = adw_bin_new();
  adw_bin_set_child(ADW_BIN(bin), title);
  gtk_widget_set_layout_manager(
      bin, gtk_custom_layout_new(title_request_mode, title_measure, title_allocate));
  return bin;
}

} // namespace vesk
