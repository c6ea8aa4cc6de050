// The spin row: an action row with a GtkSpinButton suffix.
#include "ui/spin_row.hpp"

#include "ui/properties.hpp"
#include "ui/row_layout.hpp"

#include <algorithm>
#include <cmath>

struct _SpinRow {
  AdwActionRow parent_instance;
  GtkSpinButton* spin; // borrowed: the row's suffix
};

namespace {
enum Property { PROP_0, PROP_VALUE, N_PROPS };
GParamSpec* props[N_PROPS];
} // namespace

G_DEFINE_FINAL_TYPE(SpinRow, spin_row, ADW_TYPE_ACTION_ROW)

namespace {

void on_spin_value(SpinRow* row) {
  g_object_notify_by_pspec(G_OBJECT(row), props[PROP_VALUE]);
}

void spin_row_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  switch (id) {
  case PROP_VALUE:
    g_value_set_double(value, spin_row_get_value(VESK_SPIN_ROW(object)));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void spin_row_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  switch (id) {
  case PROP_VALUE:
    spin_row_set_value(VESK_SPIN_ROW(object), g_value_get_double(value));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

} // namespace

static void spin_row_class_init(SpinRowClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  object_class->get_property = spin_row_get_property;
  object_class->set_property = spin_row_set_property;
  props[PROP_VALUE] = g_param_spec_double("value", nullptr, nullptr, -G_MAXDOUBLE, G_MAXDOUBLE, 0,
                                          vesk::property_flags);
  g_object_class_install_properties(object_class, N_PROPS, props);
}

static void spin_row_init(SpinRow* row) {
  row->spin = GTK_SPIN_BUTTON(gtk_spin_button_new_with_range(0, 100, 1));
  gtk_spin_button_set_numeric(row->spin, TRUE);
  gtk_widget_set_valign(GTK_WIDGET(row->spin), GTK_ALIGN_CENTER);
  adw_action_row_add_suffix(ADW_ACTION_ROW(row), GTK_WIDGET(row->spin));
  adw_action_row_set_activatable_widget(ADW_ACTION_ROW(row), GTK_WIDGET(row->spin));
  vesk::fit_row_to_width(ADW_ACTION_ROW(row));
  // Not a stop of its own before its spin button's: Tab goes straight to
  // the value, and activating the row (a click) focuses it there.
  gtk_widget_set_focusable(GTK_WIDGET(row), FALSE);
  // The spin button is a child of the row, so it never outlives the handler.
  g_signal_connect_swapped(row->spin, "notify::value", G_CALLBACK(on_spin_value), row);
}

GtkWidget* spin_row_new_with_range(double minimum, double maximum, double step) {
  auto* row = VESK_SPIN_ROW(g_object_new(VESK_TYPE_SPIN_ROW, nullptr));
  // The digits rule of gtk_spin_button_new_with_range: enough for the step.
  guint digits = 0;
  if (step != 0 && std::fabs(step) < 1.0)
    digits = std::min(20u, static_cast<guint>(std::abs(std::floor(std::log10(std::fabs(step))))));
  gtk_spin_button_set_digits(row->spin, digits);
  gtk_spin_button_set_increments(row->spin, step, step * 10);
  gtk_spin_button_set_range(row->spin, minimum, maximum);
  gtk_spin_button_set_value(row->spin, minimum);
  return GTK_WIDGET(row);
}

double spin_row_get_value(SpinRow* row) {
  return gtk_spin_button_get_value(row->spin);
}

void spin_row_set_value(SpinRow* row, double value) {
  gtk_spin_button_set_value(row->spin, value);
}

void spin_row_set_range(SpinRow* row, double minimum, double maximum) {
  gtk_spin_button_set_range(row->spin, minimum, maximum);
}

GtkAdjustment* spin_row_get_adjustment(SpinRow* row) {
  return gtk_spin_button_get_adjustment(row->spin);
}

GtkSpinButton* spin_row_get_spin_button(SpinRow* row) {
  return row->spin;
}
