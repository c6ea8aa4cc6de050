// InstallModelsDialog: the template-built install window.
#include "ui/install_models_dialog.hpp"

#include "platform-core/glib_ptr.hpp"
#include "ui/accessible_rows.hpp"
#include "ui/toolbar_view.hpp"
#include "ui/ui_helpers.hpp"

#include <glib/gi18n-lib.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {
struct Private {
  std::vector<vesk::Ref<AdwActionRow>> rows; // added to `families`, in order
};
} // namespace

struct _InstallModelsDialog {
  AdwWindow parent_instance;
  AdwPreferencesGroup* families; // template child
  Private* p;
};

G_DEFINE_FINAL_TYPE(InstallModelsDialog, install_models_dialog, ADW_TYPE_WINDOW)

namespace {

void install_models_dialog_dispose(GObject* object) {
  VESK_INSTALL_MODELS_DIALOG(object)->p->rows.clear();
  gtk_widget_dispose_template(GTK_WIDGET(object), VESK_TYPE_INSTALL_MODELS_DIALOG);
  G_OBJECT_CLASS(install_models_dialog_parent_class)->dispose(object);
}

void install_models_dialog_finalize(GObject* object) {
  delete VESK_INSTALL_MODELS_DIALOG(object)->p;
  G_OBJECT_CLASS(install_models_dialog_parent_class)->finalize(object);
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
  gtk_widget_class_bind_template_child(widget_class, InstallModelsDialog, families);
  // A dialog closes on Escape, as AdwDialog would.
  gtk_widget_class_add_binding_action(widget_class, GDK_KEY_Escape, GdkModifierType(0),
                                      "window.close", nullptr);
}

static void install_models_dialog_init(InstallModelsDialog* dialog) {
  gtk_widget_init_template(GTK_WIDGET(dialog));
  dialog->p = new Private();
  vesk::require_template_child(dialog, dialog->families, ADW_TYPE_PREFERENCES_GROUP, "families");
  vesk::name_inner_list(GTK_WIDGET(dialog->families), GTK_TYPE_LIST_BOX, _("Models to install"));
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
