// The switch row: an action row with a GtkSwitch suffix.
#include "ui/switch_row.hpp"

#include "ui/accessible_rows.hpp"
#include "ui/properties.hpp"
#include "ui/row_layout.hpp"

struct _SwitchRow {
  AdwActionRow parent_instance;
  GtkSwitch* toggle; // borrowed: the row's suffix
};

namespace {
enum Property { PROP_0, PROP_ACTIVE, N_PROPS };
GParamSpec* props[N_PROPS];
} // namespace

G_DEFINE_FINAL_TYPE(SwitchRow, switch_row, ADW_TYPE_ACTION_ROW)

namespace {

void on_switch_active(SwitchRow* row) {
  gtk_accessible_update_state(GTK_ACCESSIBLE(row), GTK_ACCESSIBLE_STATE_CHECKED,
                              gtk_switch_get_active(row->toggle), -1);
  g_object_notify_by_pspec(G_OBJECT(row), props[PROP_ACTIVE]);
}

void switch_row_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  switch (id) {
  case PROP_ACTIVE:
    g_value_set_boolean(value, switch_row_get_active(VESK_SWITCH_ROW(object)));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void switch_row_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  switch (id) {
  case PROP_ACTIVE:
    switch_row_set_active(VESK_SWITCH_ROW(object), g_value_get_boolean(value));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

} // namespace

static void switch_row_class_init(SwitchRowClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  object_class->get_property = switch_row_get_property;
  object_class->set_property = switch_row_set_property;
  props[PROP_ACTIVE] =
      g_param_spec_boolean("active", nullptr, nullptr, FALSE, vesk::property_flags);
  g_object_class_install_properties(object_class, N_PROPS, props);
  // The row is the setting's one Tab stop, as libadwaita's own switch row
  // (1.4) has it: it tells assistive technologies that it is a switch and
  // whether it is on, and Space or Enter on it toggles the switch.
  gtk_widget_class_set_accessible_role(GTK_WIDGET_CLASS(klass), GTK_ACCESSIBLE_ROLE_SWITCH);
}

static void switch_row_init(SwitchRow* row) {
  row->toggle = GTK_SWITCH(gtk_switch_new());
  gtk_widget_set_valign(GTK_WIDGET(row->toggle), GTK_ALIGN_CENTER);
  // Clicked, not focused: the row holds the focus for it.
  gtk_widget_set_can_focus(GTK_WIDGET(row->toggle), FALSE);
  gtk_accessible_update_state(GTK_ACCESSIBLE(row), GTK_ACCESSIBLE_STATE_CHECKED, FALSE, -1);
  adw_action_row_add_suffix(ADW_ACTION_ROW(row), GTK_WIDGET(row->toggle));
  adw_action_row_set_activatable_widget(ADW_ACTION_ROW(row), GTK_WIDGET(row->toggle));
  vesk::fit_row_to_width(ADW_ACTION_ROW(row));
  vesk::expose_activation(GTK_WIDGET(row), "row", "toggle");
  // The switch is a child of the row, so it never outlives the handler.
  g_signal_connect_swapped(row->toggle, "notify::active", G_CALLBACK(on_switch_active), row);
}

GtkWidget* switch_row_new() {
  return GTK_WIDGET(g_object_new(VESK_TYPE_SWITCH_ROW, nullptr));
}

bool switch_row_get_active(SwitchRow* row) {
  return gtk_switch_get_active(row->toggle);
}

void switch_row_set_active(SwitchRow* row, bool active) {
  gtk_switch_set_active(row->toggle, active);
}

GtkSwitch* switch_row_get_switch(SwitchRow* row) {
  return row->toggle;
}
