// The model views' window fixture.
#include "model_views_fixture.hpp"

#include "platform-core/debug_format.hpp"
#include "ui/toast_slots.hpp"
#include "ui/vesk_page.hpp"

#include <algorithm>

namespace vesk::test {

BackendConnections connections_of(std::vector<ProviderSlot> providers,
                                  std::vector<ProviderSlot> connected) {
  std::sort(providers.begin(), providers.end());
  std::sort(connected.begin(), connected.end());
  BackendConnections connections;
  connections.providers = std::move(providers);
  if (connected.size() == 1)
    connections.active.value = ActiveConnection::One{connected.front()};
  else if (!connected.empty())
    connections.active.value = ActiveConnection::Several{connected};
  return connections;
}

std::vector<InstalledDrup> packages_of(const BackendConnections& connections) {
  std::vector<InstalledDrup> packages = {{"vesk", "0.3.3"}};
  for (const ProviderSlot& slot : connections.providers)
    packages.push_back({slot.package, "1.0"});
  return packages;
}

void PrintTo(const ShownRow& row, std::ostream* out) {
  *out << quote_literal(row.title) << " " << quote_literal(row.subtitle)
       << (row.radio ? (row.active ? " (*)" : " ( )") : "") << (row.pill ? " pill " : "")
       << (row.pill ? quote_literal(row.pill_text) : "") << (row.spinning ? " spinning" : "");
}

ModelViewsTest::ModelViewsTest() {
  application =
      g_application_new("com.halvaren.Vesk.Config.ModelViewsTest", G_APPLICATION_NON_UNIQUE);
  g_application_set_default(application);

  window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_default_size(window, 720, 640);
  overlay = VESK_TOAST_OVERLAY(vesk_toast_overlay_new());
  gtk_window_set_child(window, GTK_WIDGET(overlay));
  view_stack = ADW_VIEW_STACK(adw_view_stack_new());
  vesk_toast_overlay_set_child(overlay, GTK_WIDGET(view_stack));

  // The General tab's page; the chooser fills its model group.
  VeskPage* page = vesk_page_new();
  general = *general_model_group_of(VESK_NAVIGATION_PAGE(page));
  adw_view_stack_add_titled(view_stack, GTK_WIDGET(page), "general", "General");

  model_nav = VESK_NAVIGATION_VIEW(navigation_view_new());
  adw_view_stack_add_titled(view_stack, GTK_WIDGET(model_nav), "model", "Model");
  diagnostics_nav = VESK_NAVIGATION_VIEW(navigation_view_new());
  adw_view_stack_add_titled(view_stack, GTK_WIDGET(diagnostics_nav), "diagnostics",
                            "About and Diagnostics");
  placeholder = status_page_new();
  // Held here: the first render of the Diagnostics page takes it out of its
  // view, and a second build in the same test puts it back.
  placeholder_held = adopt(VESK_STATUS_PAGE(g_object_ref_sink(placeholder)));
  set_status_page_content(placeholder, "About and Diagnostics", "", "dialog-information-symbolic");
  adw_view_stack_set_visible_child_name(view_stack, "general");

  // Every applied refresh looks for installs drupd runs; none does.
  configurator->changes_fallback = std::vector<ChangeInProgress>{};
  port->inspect = [](const ProviderSlot& slot, std::size_t) {
    ProviderInspection inspection;
    inspection.provider = slot;
    return inspection;
  };
}

ModelViewsTest::~ModelViewsTest() {
  ui.reset();
  if (application) {
    // Cancels what is still waiting in the application's scope.
    g_object_unref(application);
  }
}

void ModelViewsTest::TearDown() {
  ui.reset();
  UiTest::TearDown();
}

void ModelViewsTest::script_refresh(const BackendConnections& connections) {
  port->package_answers.push_back(packages_of(connections));
  port->refresh_answers.push_back(connections);
}

void ModelViewsTest::build(const BackendConnections& connections) {
  script_refresh(connections);
  build_over(port, configurator);
  EXPECT_TRUE(wait_for_refresh());
  // The look for running installs that follows the refresh reads drupd's
  // changes before the test scripts any of its own.
  EXPECT_TRUE(iterate_until([&] { return ui->tasks_idle(); }));
}

void ModelViewsTest::build_over(std::shared_ptr<BackendPort> backend,
                                std::shared_ptr<SystemConfiguratorPort> configurator_port) {
  ui = build_model_views(
      std::move(backend), std::move(configurator_port), view_stack, model_nav, diagnostics_nav,
      overlay, general, language_group, placeholder, [this] { return clock_now; }, {}, {}, options);
}

bool ModelViewsTest::wait_for_refresh() {
  return iterate_until([&] { return !ui->controller->refresh_pending(); });
}

std::vector<ShownRow> ModelViewsTest::rows() const {
  std::vector<ShownRow> shown;
  for (const ModelRow& row : ui->chooser().rows()) {
    ShownRow out;
    out.title = adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row.row.get()));
    const char* subtitle = adw_action_row_get_subtitle(row.row);
    out.subtitle = subtitle ? subtitle : "";
    out.radio = row.radio != nullptr;
    out.active = row.radio && gtk_check_button_get_active(row.radio);
    out.pill = gtk_widget_get_visible(GTK_WIDGET(row.pill));
    out.pill_text = out.pill ? gtk_label_get_text(row.pill) : "";
    out.spinning =
        gtk_widget_get_visible(GTK_WIDGET(row.spinner)) && gtk_spinner_get_spinning(row.spinner);
    shown.push_back(out);
  }
  return shown;
}

GtkCheckButton* ModelViewsTest::radio_of(const std::string& title) const {
  for (const ModelRow& row : ui->chooser().rows())
    if (title == adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row.row.get())))
      return row.radio;
  return nullptr;
}

std::vector<std::string> ModelViewsTest::toast_texts() const {
  std::vector<std::string> texts;
  for (GtkWidget* toast : find_widgets(GTK_WIDGET(overlay), [](GtkWidget* w) {
         return std::string_view(G_OBJECT_TYPE_NAME(w)) == "VeskToastWidget";
       }))
    for (GtkWidget* label : find_widgets(
             toast, [](GtkWidget* w) { return GTK_IS_LABEL(w) && gtk_widget_get_visible(w); }))
      if (*gtk_label_get_text(GTK_LABEL(label)))
        texts.push_back(gtk_label_get_text(GTK_LABEL(label)));
  return texts;
}

std::string ModelViewsTest::model_page_title() const {
  NavigationPage* page = navigation_view_get_visible_page(model_nav);
  if (!VESK_IS_STATUS_PAGE(page))
    return {};
  const char* title = adw_status_page_get_title(status_page_get_status(VESK_STATUS_PAGE(page)));
  return title ? title : "";
}

std::string ModelViewsTest::group_description() const {
  const char* text = adw_preferences_group_get_description(general.model_group);
  return text ? text : "";
}

bool ModelViewsTest::group_sensitive() const {
  return gtk_widget_get_sensitive(GTK_WIDGET(general.model_group.get()));
}

} // namespace vesk::test
