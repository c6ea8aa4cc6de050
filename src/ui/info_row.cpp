// The read-only row: no focus of its own, the focus handed to its neighbours.
#include "ui/info_row.hpp"

#include "ui/row_layout.hpp"

struct _InfoRow {
  AdwActionRow parent_instance;
};

G_DEFINE_FINAL_TYPE(InfoRow, info_row, ADW_TYPE_ACTION_ROW)

namespace {

bool moves_forward(GtkDirectionType direction) {
  return direction == GTK_DIR_TAB_FORWARD || direction == GTK_DIR_DOWN;
}

bool moves_backward(GtkDirectionType direction) {
  return direction == GTK_DIR_TAB_BACKWARD || direction == GTK_DIR_UP;
}

// The first row after (or before) this one that takes the focus.
gboolean pass_focus_on(GtkWidget* widget, GtkDirectionType direction) {
  const bool forward = moves_forward(direction);
  if (!forward && !moves_backward(direction))
    return FALSE;
  for (GtkWidget* row = forward ? gtk_widget_get_next_sibling(widget)
                                : gtk_widget_get_prev_sibling(widget);
       row; row = forward ? gtk_widget_get_next_sibling(row) : gtk_widget_get_prev_sibling(row))
    if (GTK_IS_LIST_BOX_ROW(row) && gtk_widget_child_focus(row, direction))
      return TRUE;
  return FALSE;
}

// The list box's cursor keys grab the focus for the row they reach: the
// focus goes on in the direction the cursor came from, which is where the
// focused row sits.
gboolean info_row_grab_focus(GtkWidget* widget) {
  GtkRoot* root = gtk_widget_get_root(widget);
  GtkWidget* focus = root ? gtk_root_get_focus(root) : nullptr;
  GtkWidget* parent = gtk_widget_get_parent(widget);
  while (focus && gtk_widget_get_parent(focus) != parent)
    focus = gtk_widget_get_parent(focus);
  bool after = false;
  for (GtkWidget* row = gtk_widget_get_next_sibling(widget); row && focus && !after;
       row = gtk_widget_get_next_sibling(row))
    after = row == focus;
  return pass_focus_on(widget, after ? GTK_DIR_UP : GTK_DIR_DOWN);
}

} // namespace

static void info_row_class_init(InfoRowClass* klass) {
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->focus = pass_focus_on;
  widget_class->grab_focus = info_row_grab_focus;
}

static void info_row_init(InfoRow* row) {
  gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), FALSE);
  gtk_widget_set_focusable(GTK_WIDGET(row), FALSE);
  vesk::fit_row_to_width(ADW_ACTION_ROW(row));
}

GtkWidget* info_row_new() {
  return GTK_WIDGET(g_object_new(VESK_TYPE_INFO_ROW, nullptr));
}
