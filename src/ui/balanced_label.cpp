// BalancedLabel: measures through its inner label and allocates it at the
// narrowest width that keeps the natural height, centred.
#include "ui/balanced_label.hpp"

#include "ui/properties.hpp"
#include "ui/whole_words.hpp"

#include <algorithm>
#include <utility>

// Keeps no text or size state of its own: the text lives in the inner label, and the "label"
// property and the C functions share one getter and one setter to reach it. GTK first measures,
// and gets the inner label's own figures, so a parent reserves room as for a plain wrapping label.
// Narrowing happens only in size_allocate, which searches afresh on each allocation.
struct _BalancedLabel {
  GtkWidget parent_instance;
  GtkLabel* inner; // our only child, from init to dispose
};

namespace {
// GObject property ids start at 1, so PROP_0 fills the invalid id and props[0] stays null.
enum Property { PROP_0, PROP_LABEL, N_PROPS };
GParamSpec* props[N_PROPS];
} // namespace

G_DEFINE_FINAL_TYPE(BalancedLabel, balanced_label, GTK_TYPE_WIDGET)

namespace {

GtkSizeRequestMode balanced_label_get_request_mode(GtkWidget*) {
  return GTK_SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

void balanced_label_measure(GtkWidget* widget, GtkOrientation orientation, int for_size,
                            int* minimum, int* natural, int* minimum_baseline,
                            int* natural_baseline) {
  gtk_widget_measure(GTK_WIDGET(VESK_BALANCED_LABEL(widget)->inner), orientation, for_size, minimum,
                     natural, minimum_baseline, natural_baseline);
}

int natural_height_at(GtkWidget* label, int width) {
  int natural = 0;
  gtk_widget_measure(label, GTK_ORIENTATION_VERTICAL, width, nullptr, &natural, nullptr, nullptr);
  return natural;
}

void balanced_label_size_allocate(GtkWidget* widget, int width, int height, int baseline) {
  GtkWidget* label = GTK_WIDGET(VESK_BALANCED_LABEL(widget)->inner);
  int min_width = 0;
  gtk_widget_measure(label, GTK_ORIENTATION_HORIZONTAL, -1, &min_width, nullptr, nullptr, nullptr);
  // The target is the label's own natural height, not the allocated `height`: a parent may give
  // more height than the text needs, and the search would then narrow into extra lines.
  const int target = natural_height_at(label, width);
  // Binary search for the narrowest width whose natural height is still
  // the one at the full width (the height only grows as the width shrinks).
  int lo = std::max(min_width, 1);
  int hi = width;
  // `hi` keeps the target height throughout, and widths below `lo` are too tall or under the
  // minimum. With width 300, minimum 60 and text that keeps its height down to 180, mid is 180 (hi
  // = 180), 120 (lo = 121), 150 (lo = 151), and so on until both are 180. A width at or below the
  // minimum skips the loop.
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (natural_height_at(label, mid) > target)
      lo = mid + 1;
    else
      hi = mid;
  }
  GskTransform* transform = nullptr;
  // Half the spare width goes on the left: 180 of 300 gives an offset of 60. The allocate call
  // below takes ownership of the transform, so it is not unreferenced here.
  if (hi < width) {
    const graphene_point_t offset =
        GRAPHENE_POINT_INIT(static_cast<float>(width - hi) * 0.5f, 0.0f);
    transform = gsk_transform_translate(nullptr, &offset);
  } else {
    hi = width;
  }
  gtk_widget_allocate(label, hi, height, baseline, transform);
}

void balanced_label_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  switch (id) {
  case PROP_LABEL:
    g_value_set_string(value, balanced_label_get_label(VESK_BALANCED_LABEL(object)));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void balanced_label_set_property(GObject* object, guint id, const GValue* value,
                                 GParamSpec* pspec) {
  switch (id) {
  case PROP_LABEL:
    balanced_label_set_label(VESK_BALANCED_LABEL(object), g_value_get_string(value));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void balanced_label_constructed(GObject* object) {
  G_OBJECT_CLASS(balanced_label_parent_class)->constructed(object);
  BalancedLabel* self = VESK_BALANCED_LABEL(object);
  // The label is no longer floating, so the parent link takes a second reference; dispose gives up
  // both.
  gtk_widget_set_parent(GTK_WIDGET(self->inner), GTK_WIDGET(self));
}

void balanced_label_dispose(GObject* object) {
  BalancedLabel* self = VESK_BALANCED_LABEL(object);
  // Dispose can run more than once; the emptied field makes later runs skip this. Our reference is
  // dropped last, so the label outlives its unparenting.
  if (self->inner) {
    GtkWidget* inner = GTK_WIDGET(std::exchange(self->inner, nullptr));
    if (gtk_widget_get_parent(inner))
      gtk_widget_unparent(inner);
    g_object_unref(inner);
  }
  G_OBJECT_CLASS(balanced_label_parent_class)->dispose(object);
}

} // namespace

static void balanced_label_class_init(BalancedLabelClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
  object_class->get_property = balanced_label_get_property;
  object_class->set_property = balanced_label_set_property;
  object_class->constructed = balanced_label_constructed;
  object_class->dispose = balanced_label_dispose;
  widget_class->get_request_mode = balanced_label_get_request_mode;
  widget_class->measure = balanced_label_measure;
  widget_class->size_allocate = balanced_label_size_allocate;

  props[PROP_LABEL] = g_param_spec_string("label", nullptr, nullptr, nullptr, vesk::property_flags);
  g_object_class_install_properties(object_class, N_PROPS, props);
  gtk_widget_class_set_css_name(widget_class, "balancedlabel");
}

static void balanced_label_init(BalancedLabel* self) {
  // Created here so "label" can be written during construction; parented in
  // constructed. Our own reference keeps it until dispose.
  self->inner = GTK_LABEL(g_object_ref_sink(gtk_label_new(nullptr)));
  // Only a wrapping label trades width for height, which the search in size_allocate relies on.
  gtk_label_set_wrap(self->inner, TRUE);
  // Centres the lines within the label; size_allocate centres the label itself.
  gtk_label_set_justify(self->inner, GTK_JUSTIFY_CENTER);
  // Narrowed to balance its lines, the label would otherwise end one at
  // the hyphen of a hyphenated word.
  vesk::keep_words_whole(self->inner);
}

GType balanced_label_type() {
  return VESK_TYPE_BALANCED_LABEL;
}

GtkWidget* balanced_label_new(const char* text) {
  return GTK_WIDGET(g_object_new(VESK_TYPE_BALANCED_LABEL, "label", text, nullptr));
}

const char* balanced_label_get_label(BalancedLabel* label) {
  return gtk_label_get_text(label->inner);
}

void balanced_label_set_label(BalancedLabel* label, const char* text) {
  // Null is turned into "" before the comparison, so writing null to an empty label changes and
  // notifies nothing.
  const char* next = text ? text : "";
  if (g_strcmp0(gtk_label_get_text(label->inner), next) == 0)
    return;
  gtk_label_set_text(label->inner, next);
  // Notified after the text is set, so handlers read the new value.
  g_object_notify_by_pspec(G_OBJECT(label), props[PROP_LABEL]);
}

// Text set directly on this label skips the "label" notification.
GtkLabel* balanced_label_get_inner(BalancedLabel* label) {
  return label->inner;
}
