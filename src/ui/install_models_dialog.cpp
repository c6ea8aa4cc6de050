// InstallModelsDialog: the template-built install window.
#include "ui/install_models_dialog.hpp"

#include "platform-core/glib_ptr.hpp"
#include "ui/accessible_rows.hpp"
#include "ui/toolbar_view.hpp"
#include "ui/ui_helpers.hpp"
#include "ui/whole_words.hpp"

#include <glib/gi18n-lib.h>

#include <utility>

namespace {
struct Private {
  std::vector<vesk::Ref<AdwActionRow>> rows; // added to `families`, in order
  // The children of the header bar's window controls, watched so that the
  // buttons GTK builds in them join the Tab cycle (see window_controls_take_focus).
  std::vector<vesk::Ref<GListModel>> controls_children;
};
} // namespace

struct _InstallModelsDialog {
  AdwWindow parent_instance;
  AdwHeaderBar* header_bar; // template children
  AdwPreferencesGroup* families;
  Private* p;
};

G_DEFINE_FINAL_TYPE(InstallModelsDialog, install_models_dialog, ADW_TYPE_WINDOW)

namespace {

// The dialog's width: its template's, or the window's it is over when that
// is narrower (as a dialog over a phone's window fills it).
void fit_width_to_parent(GObject* object, GParamSpec*, gpointer) {
  GtkWindow* dialog = GTK_WINDOW(object);
  GtkWindow* parent = gtk_window_get_transient_for(dialog);
  if (!parent)
    return;
  const int parent_width = vesk::window_size(parent).first;
  int width = 0;
  int height = 0;
  gtk_window_get_default_size(dialog, &width, &height);
  if (parent_width > 0 && (width <= 0 || parent_width < width))
    gtk_window_set_default_size(dialog, parent_width, height);
}

void install_models_dialog_dispose(GObject* object) {
  Private* p = VESK_INSTALL_MODELS_DIALOG(object)->p;
  for (const vesk::Ref<GListModel>& children : p->controls_children)
    g_signal_handlers_disconnect_by_data(children.get(), object);
  p->controls_children.clear();
  p->rows.clear();
  gtk_widget_dispose_template(GTK_WIDGET(object), VESK_TYPE_INSTALL_MODELS_DIALOG);
  G_OBJECT_CLASS(install_models_dialog_parent_class)->dispose(object);
}

void install_models_dialog_finalize(GObject* object) {
  delete VESK_INSTALL_MODELS_DIALOG(object)->p;
  G_OBJECT_CLASS(install_models_dialog_parent_class)->finalize(object);
}

// GTK 4.8 builds the window controls' buttons (here: Close) outside the
// focus chain, so that Tab never reached Close: only the pointer and Escape
// closed the dialog. Each button GTK puts in the controls, now or when it
// builds them again, takes the focus as the dialog's other buttons do.
void on_controls_children_changed(GListModel* children, guint, guint, guint, gpointer) {
  for (guint i = 0; i < g_list_model_get_n_items(children); ++i) {
    vesk::Ref<GObject> child = vesk::adopt(G_OBJECT(g_list_model_get_item(children, i)));
    if (GTK_IS_BUTTON(child.get())) {
      gtk_widget_set_can_focus(GTK_WIDGET(child.get()), TRUE);
      gtk_widget_set_focusable(GTK_WIDGET(child.get()), TRUE);
    }
  }
}

void window_controls_take_focus(InstallModelsDialog* dialog) {
  std::vector<GtkWidget*> controls;
  std::vector<GtkWidget*> pending{GTK_WIDGET(dialog)};
  while (!pending.empty()) {
    GtkWidget* widget = pending.back();
    pending.pop_back();
    if (GTK_IS_WINDOW_CONTROLS(widget))
      controls.push_back(widget);
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
         child = gtk_widget_get_next_sibling(child))
      pending.push_back(child);
  }
  for (GtkWidget* control : controls) {
    gtk_widget_set_can_focus(control, TRUE);
    vesk::Ref<GListModel> children = vesk::adopt(gtk_widget_observe_children(control));
    g_signal_connect(children.get(), "items-changed", G_CALLBACK(on_controls_children_changed),
                     dialog);
    on_controls_children_changed(children, 0, 0, 0, dialog);
    dialog->p->controls_children.push_back(std::move(children));
  }
}

} // namespace

static void install_models_dialog_class_init(InstallModelsDialogClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
  object_class->dispose = install_models_dialog_dispose;
  object_class->finalize = install_models_dialog_finalize;
  g_type_ensure(VESK_TYPE_TOOLBAR_VIEW);
  gtk_widget_class_set_template_from_resource(
      widget_class, "/com/halvaren/Vesk/Config/ui/install-models-dialog.ui");
  gtk_widget_class_bind_template_child(widget_class, InstallModelsDialog, header_bar);
  gtk_widget_class_bind_template_child(widget_class, InstallModelsDialog, families);
  // A dialog closes on Escape, as AdwDialog would.
  gtk_widget_class_add_binding_action(widget_class, GDK_KEY_Escape, GdkModifierType(0),
                                      "window.close", nullptr);
}

static void install_models_dialog_init(InstallModelsDialog* dialog) {
  gtk_widget_init_template(GTK_WIDGET(dialog));
  dialog->p = new Private();
  vesk::require_template_child(dialog, dialog->header_bar, ADW_TYPE_HEADER_BAR, "header_bar");
  vesk::require_template_child(dialog, dialog->families, ADW_TYPE_PREFERENCES_GROUP, "families");
  adw_header_bar_set_title_widget(dialog->header_bar,
                                  vesk::wrapped_window_title_new(GTK_WINDOW(dialog)));
  vesk::name_inner_list(GTK_WIDGET(dialog->families), GTK_TYPE_LIST_BOX, _("Models to install"));
  window_controls_take_focus(dialog);
  g_signal_connect(dialog, "notify::transient-for", G_CALLBACK(fit_width_to_parent), nullptr);
}

InstallModelsDialog* install_models_dialog_new() {
  vesk::ensure_ui_resources();
  return VESK_INSTALL_MODELS_DIALOG(g_object_new(VESK_TYPE_INSTALL_MODELS_DIALOG, nullptr));
}

AdwPreferencesGroup* get_install_dialog_families(InstallModelsDialog* dialog) {
  return dialog->families;
}

void set_install_dialog_rows(InstallModelsDialog* dialog, const std::vector<AdwActionRow*>& rows) {
  std::vector<vesk::Ref<AdwActionRow>> old = std::exchange(dialog->p->rows, {});
  for (const vesk::Ref<AdwActionRow>& row : old)
    if (gtk_widget_get_ancestor(GTK_WIDGET(row.get()), ADW_TYPE_PREFERENCES_GROUP) ==
        GTK_WIDGET(dialog->families))
      adw_preferences_group_remove(dialog->families, GTK_WIDGET(row.get()));
  for (AdwActionRow* row : rows) {
    dialog->p->rows.push_back(vesk::adopt(ADW_ACTION_ROW(g_object_ref_sink(row))));
    adw_preferences_group_add(dialog->families, GTK_WIDGET(row));
  }
}

std::vector<AdwActionRow*> get_install_dialog_rows(InstallModelsDialog* dialog) {
  std::vector<AdwActionRow*> rows;
  for (const vesk::Ref<AdwActionRow>& row : dialog->p->rows)
    rows.push_back(row.get());
  return rows;
}
