// What a screen reader meets in the windows and states the self-checks
// build, read over AT-SPI as an assistive tool reads them: the main window's
// three tabs, a failure toast, the failure report, the install dialog, the
// wizard's three steps and a status page with details. Names that are class
// names or say words twice, controls that cannot be pressed and Tab stops
// that do nothing fail; so does a Tab press on the Model tab that leaves no
// focused element in the tree, and a failure toast that a reader keeping its
// own copy of the tree never gains, or never loses once it is dismissed.
#include "accessibility_tree.hpp"
#include "log_checks.hpp"

#include "adapters/drup_backend.hpp"
#include "app/application.hpp"
#include "app/main_window.hpp"
#include "platform-core/product.hpp"
#include "probes/onboarding_control.hpp"
#include "platform-core/dictation_daemon.hpp"
#include "probes/probe_adapters.hpp"
#include "probes/probe_desktop_shortcuts.hpp"
#include "probes/probe_harness.hpp"
#include "probes/probe_setup_wizards.hpp"
#include "setup/setup_wizard.hpp"
#include "ui/backend_page.hpp"
#include "ui/info_row.hpp"
#include "ui/status_page.hpp"
#include "ui/toast_overlay.hpp"
#include "ui/shortcut_controller.hpp"
#include "ui/vesk_page.hpp"
#include "ui/visible_dialog.hpp"
#include "ui_test_support.hpp"

#include <gmock/gmock.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vesk::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// ---- The checks on trees made here ---------------------------------------

constexpr std::uint64_t shown = 1ULL << static_cast<unsigned>(AccessibleState::Visible);
constexpr std::uint64_t focusable = 1ULL << static_cast<unsigned>(AccessibleState::Focusable);

AccessibleNode element(std::string role, std::string name, std::uint64_t states = shown,
                       std::vector<std::string> actions = {},
                       std::vector<AccessibleNode> children = {}) {
  AccessibleNode node;
  node.role = std::move(role);
  node.name = std::move(name);
  node.states = states;
  node.actions = std::move(actions);
  node.children = std::move(children);
  for (std::size_t at = 0; at < node.children.size(); ++at)
    node.children[at].index_in_parent = static_cast<int>(at);
  node.extents = {0, 0, 100, 20};
  return node;
}

// What each fault line says, without the path.
std::vector<std::string> fault_kinds(const AccessibleNode& inside_window) {
  std::vector<std::string> kinds;
  for (const std::string& fault :
       accessibility_faults(element("frame", "Window", shown, {}, {inside_window})))
    kinds.push_back(fault.substr(0, fault.find(':')));
  return kinds;
}

TEST(AccessibilityFaults, AreFoundWhereAUserMeetsThemAndOnlyThere) {
  g_type_ensure(GTK_TYPE_EXPANDER);
  g_type_ensure(GTK_TYPE_STACK_PAGE);
  g_type_ensure(GTK_TYPE_LIST_BOX);
  g_type_ensure(GTK_TYPE_LABEL);
  g_type_ensure(GTK_TYPE_IMAGE);
  g_type_ensure(GTK_TYPE_POPOVER_MENU);
  g_type_ensure(VESK_TYPE_TOAST_WIDGET);
  AccessibleNode hidden = element("push button", "GtkExpander", 0, {"activate"});
  AccessibleNode no_area = element("push button", "GtkExpander", shown, {"activate"});
  no_area.extents = {0, 0, 0, 0};
  // A Tab stop, and a child that says it is second in a parent of one.
  const AccessibleNode stop = element("push button", "Copy", shown | focusable, {"click"});
  AccessibleNode misplaced =
      element("panel", "General", shown, {}, {element("panel", "", shown, {}, {stop})});
  misplaced.children[0].index_in_parent = 1;
  const AccessibleNode title = element("label", "Connection");
  // A button and the menu it has open, which reaches far beyond it.
  AccessibleNode menu_button =
      element("push button", "Main Menu", shown | focusable, {"click"},
              {element("menu", "GtkPopoverMenu", shown, {},
                       {element("menu item", "About", shown | focusable, {"click"})})});
  menu_button.children[0].extents = {0, 0, 200, 180};
  const struct {
    const char* name;
    AccessibleNode node;
    std::vector<std::string> faults;
  } cases[] = {
      {"an expander named by its class",
       element("push button", "GtkExpander", shown, {"activate"}),
       {"a class name is announced"}},
      {"a toast named by its class",
       element("status bar", "VeskToastWidget"),
       {"a class name is announced"}},
      {"a filler keeps its class name", element("filler", "GtkRange"), {}},
      {"a panel on the way named by its class",
       element("panel", "GtkStackPage", shown, {}, {stop}),
       {"a class name is passed on the way"}},
      {"a list on the way named by its class",
       element("list", "GtkListBox", shown, {}, {stop}),
       {"a class name is passed on the way"}},
      {"a focusable label named by its class",
       element("label", "GtkLabel", shown | focusable),
       {"a class name is passed on the way"}},
      {"a panel off the way keeps its class name", element("panel", "GtkStackPage"), {}},
      {"an icon inside a named button is the button's",
       element("push button", "Copy", shown | focusable, {"click"}, {element("image", "GtkImage")}),
       {}},
      {"an icon inside a button without a name names it",
       element("toggle button", "", shown | focusable, {"click"}, {element("image", "GtkImage")}),
       {"a class name is announced"}},
      {"a menu a button opens is a place of its own",
       menu_button,
       {"a class name is passed on the way"}},
      {"a child whose index is not its place", misplaced, {"the index in its parent is 1, not 0"}},
      {"a button said twice",
       element("push button", "Details Details", shown, {"click"}),
       {"the name says words twice"}},
      {"a run of words said twice",
       element("push button", "Set up Set up shortcut", shown, {"click"}),
       {"the name says words twice"}},
      {"a text may repeat itself", element("label", "very very"), {}},
      {"a radio without an action",
       element("radio button", "Parakeet", shown | focusable),
       {"it cannot be pressed"}},
      {"a combo box whose list only selects in itself",
       element("combo box", "Model", shown | focusable, {},
               {element("list", "", shown, {"list.select-all"})}),
       {"it cannot be pressed"}},
      {"a row that is a Tab stop and does nothing",
       element("list item", "Connection", shown | focusable, {}, {title}),
       {"a Tab stop that does nothing"}},
      {"a row whose switch toggles",
       element("list item", "Sounds", shown | focusable, {},
               {element("check box", "Sounds", shown | focusable, {"Toggle"})}),
       {}},
      {"a row with a value to set",
       element("list item", "Seconds", shown | focusable, {},
               {element("spin button", "Seconds", shown | focusable)}),
       {}},
      {"a row that takes no focus", element("list item", "Connection", shown, {}, {title}), {}},
      {"a scroll pane passes the focus on", element("scroll pane", "", shown | focusable), {}},
      {"an element not shown", hidden, {}},
      {"an element without area", no_area, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fault_kinds(c.node), c.faults);
  }
}

// ---- The windows ----------------------------------------------------------

std::string current_test_id() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(application_id) + ".Test.Tree." + info->name() + ".p" +
         std::to_string(getpid());
}

// The faults of every visible window, read afresh.
std::vector<std::string> faults_now() {
  settle();
  std::optional<std::vector<AccessibleNode>> windows = read_accessible_windows();
  if (!windows)
    return {"the accessibility bus did not answer"};
  std::vector<std::string> faults;
  for (const AccessibleNode& window : *windows)
    for (std::string& fault : accessibility_faults(window))
      faults.push_back(std::move(fault));
  return faults;
}

bool shows_label(GtkWidget* root, const std::string& text) {
  return find_widget(root, [&](GtkWidget* widget) {
    return GTK_IS_LABEL(widget) && text == gtk_label_get_text(GTK_LABEL(widget));
  });
}

class AccessibilityTreeTest : public UiTest {
protected:
  AccessibilityTreeTest() : application_(build_application(current_test_id().c_str())) {
    g_application_register(G_APPLICATION(application_.get()), nullptr, nullptr);
    // The Model and Diagnostics tabs read a probe machine, never the system.
    StartupHooks hooks;
    hooks.build_window_adapters = [machine = machine] { return probe_machine_adapters(machine); };
    set_startup_hooks(G_APPLICATION(application_.get()), std::move(hooks));
  }

  GtkApplication* app() const { return GTK_APPLICATION(application_.get()); }

  // The main window as the program shows it, once the Model tab shows the
  // connected model's page.
  MainWindow* open_main_window() {
    show_main_window(app(), main_window_services(G_APPLICATION(app())));
    GList* windows = gtk_application_get_windows(app());
    MainWindow* window = windows ? VESK_MAIN_WINDOW(windows->data) : nullptr;
    EXPECT_NE(window, nullptr);
    if (!window)
      return nullptr;
    EXPECT_TRUE(iterate_until([&] {
      return VESK_IS_BACKEND_PAGE(
          navigation_view_get_visible_page(main_window_get_backend_nav(window)));
    }));
    settle();
    return window;
  }

  // Asks for a switch to Whisper that the machine refuses, and waits for the
  // failure toast; its Details button then holds the focus, so that the
  // toast waits while it is read.
  GtkWidget* show_failure_toast(MainWindow* window) {
    machine->refuse_switch = true;
    GtkWidget* whisper = find_widget(GTK_WIDGET(window), [](GtkWidget* widget) {
      return ADW_IS_ACTION_ROW(widget) &&
             g_strcmp0(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(widget)), "Whisper") == 0;
    });
    EXPECT_NE(whisper, nullptr);
    if (!whisper)
      return nullptr;
    adw_action_row_activate(ADW_ACTION_ROW(whisper));
    VeskToastOverlay* overlay = main_window_get_overlay(window);
    GtkWidget* details = nullptr;
    EXPECT_TRUE(iterate_until([&] {
      details = find_button_labelled(GTK_WIDGET(overlay), "Details");
      return details && gtk_widget_get_mapped(details) &&
             shows_label(GTK_WIDGET(overlay), "Changing to Whisper failed");
    }));
    if (details)
      gtk_widget_grab_focus(details);
    settle();
    return details;
  }

  std::shared_ptr<ProbeMachine> machine = new_probe_machine();

private:
  Ref<AdwApplication> application_;
};

TEST_F(AccessibilityTreeTest, TheMainWindowsTabsToastAndDialogsHaveNoFault) {
  MainWindow* window = open_main_window();
  ASSERT_NE(window, nullptr);
  for (const char* tab : {"general", "model", "diagnostics"}) {
    SCOPED_TRACE(tab);
    adw_view_stack_set_visible_child_name(main_window_get_view_stack(window), tab);
    EXPECT_THAT(faults_now(), IsEmpty());
  }
  adw_view_stack_set_visible_child_name(main_window_get_view_stack(window), "general");
  GtkWidget* details = show_failure_toast(window);
  ASSERT_NE(details, nullptr);
  {
    SCOPED_TRACE("a failure toast");
    EXPECT_THAT(faults_now(), IsEmpty());
  }

  g_signal_emit_by_name(details, "clicked");
  ASSERT_TRUE(iterate_until([&] { return window_visible_dialog(GTK_WINDOW(window)); }));
  {
    SCOPED_TRACE("the failure report");
    EXPECT_THAT(faults_now(), IsEmpty());
  }
  gtk_window_destroy(window_visible_dialog(GTK_WINDOW(window)));
  ASSERT_TRUE(iterate_until([&] { return !window_visible_dialog(GTK_WINDOW(window)); }));

  GtkWidget* install = find_widget(GTK_WIDGET(window), [](GtkWidget* widget) {
    return GTK_IS_BUTTON(widget) && shows_label(widget, "Install more models");
  });
  ASSERT_NE(install, nullptr);
  g_signal_emit_by_name(install, "clicked");
  ASSERT_TRUE(iterate_until([&] { return window_visible_dialog(GTK_WINDOW(window)); }));
  SCOPED_TRACE("the install dialog");
  EXPECT_THAT(faults_now(), IsEmpty());
}

// What a reader passes on the way into the windows' inner places: the
// vocabulary editor's page, the open main menu, an open combo row's list
// and the shortcut capture.
TEST_F(AccessibilityTreeTest, TheVocabularyPageMenusListsAndCaptureHaveNoFault) {
  MainWindow* window = open_main_window();
  ASSERT_NE(window, nullptr);
  adw_view_stack_set_visible_child_name(main_window_get_view_stack(window), "general");
  const auto popover_shown = [&] {
    return find_widget(GTK_WIDGET(window), [](GtkWidget* widget) {
      return GTK_IS_POPOVER(widget) && gtk_widget_get_mapped(widget);
    });
  };
  const auto row_titled = [&](const char* title) {
    return find_widget(GTK_WIDGET(window), [&](GtkWidget* widget) {
      return ADW_IS_PREFERENCES_ROW(widget) && gtk_widget_get_mapped(widget) &&
             g_strcmp0(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(widget)), title) == 0;
    });
  };
  {
    SCOPED_TRACE("the open main menu");
    auto* menu = GTK_MENU_BUTTON(main_window_get_template_object(window, "menu_button"));
    gtk_menu_button_popup(menu);
    ASSERT_TRUE(iterate_until([&] { return popover_shown() != nullptr; }));
    EXPECT_THAT(faults_now(), IsEmpty());
    gtk_menu_button_popdown(menu);
    ASSERT_TRUE(iterate_until([&] { return popover_shown() == nullptr; }));
  }
  {
    SCOPED_TRACE("an open combo list");
    GtkWidget* combo = row_titled("When to transcribe");
    ASSERT_NE(combo, nullptr);
    gtk_widget_activate(combo);
    ASSERT_TRUE(iterate_until([&] { return popover_shown() != nullptr; }));
    EXPECT_THAT(faults_now(), IsEmpty());
    // A tool chooses the other choice as Enter does: the row takes it and
    // its list closes. (The window's settings may not keep it.)
    const guint before = adw_combo_row_get_selected(ADW_COMBO_ROW(combo));
    std::vector<guint> chosen;
    const gulong watch = g_signal_connect(
        combo, "notify::selected", G_CALLBACK(+[](AdwComboRow* row, GParamSpec*, gpointer data) {
          static_cast<std::vector<guint>*>(data)->push_back(adw_combo_row_get_selected(row));
        }),
        &chosen);
    std::optional<AccessibleNode> tree = read_accessible_window("Vesk Settings");
    ASSERT_TRUE(tree);
    const std::vector<const AccessibleNode*> choices =
        find_accessible(*tree, [](const AccessibleNode& node) {
          return node.role == "list item" && std::find(node.actions.begin(), node.actions.end(),
                                                       "choice.select") != node.actions.end();
        });
    ASSERT_EQ(choices.size(), 2u);
    ASSERT_TRUE(press_accessible(*choices[before == 0 ? 1 : 0], "choice.select"));
    EXPECT_TRUE(iterate_until([&] { return !chosen.empty() && !popover_shown(); }));
    EXPECT_THAT(chosen, ::testing::Contains(before == 0 ? 1u : 0u));
    g_signal_handler_disconnect(combo, watch);
    if (GtkWidget* still = popover_shown())
      gtk_popover_popdown(GTK_POPOVER(still));
    ASSERT_TRUE(iterate_until([&] { return popover_shown() == nullptr; }));
  }
  {
    SCOPED_TRACE("the shortcut capture");
    // The General tab's shortcut row, on a desktop that binds shortcuts.
    GtkWindow* rows = GTK_WINDOW(adw_window_new());
    gtk_window_set_title(rows, "Shortcut");
    gtk_window_set_default_size(rows, 640, 480);
    GtkWidget* overlay = vesk_toast_overlay_new();
    VeskPage* page = vesk_page_new();
    vesk_toast_overlay_set_child(VESK_TOAST_OVERLAY(overlay), GTK_WIDGET(page));
    adw_window_set_content(ADW_WINDOW(rows), overlay);
    ASSERT_TRUE(present_and_wait(rows));
    // The dictation daemon's name, owned here: the row captures only while
    // the daemon runs.
    bool owned = false;
    const guint name = g_bus_own_name(
        G_BUS_TYPE_SESSION, dictation_daemon::bus_name, G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
        +[](GDBusConnection*, const char*, gpointer data) { *static_cast<bool*>(data) = true; },
        nullptr, &owned, nullptr);
    ASSERT_TRUE(iterate_until([&] { return owned; }));
    const VeskPageCaptureWidgets capture = vesk_page_capture_widgets(page);
    const Ref<GtkButton> set_up = vesk_page_shortcut_button(page);
    const ShortcutDesktop desktop{std::make_shared<ProbeDesktopShortcuts>(),
                                  DaemonWatch::SessionBus};
    const std::shared_ptr<ShortcutController> controller = new_shortcut_controller_on(
        desktop, vesk_page_shortcut_keys(page), set_up, VESK_TOAST_OVERLAY(overlay), true,
        ShortcutCaptureWidgets{capture.stack, capture.field, capture.cancel}, nullptr);
    ASSERT_TRUE(iterate_until([&] { return gtk_widget_is_sensitive(GTK_WIDGET(set_up.get())); }));
    g_signal_emit_by_name(set_up.get(), "clicked");
    ASSERT_TRUE(
        iterate_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(capture.cancel.get())); }));
    EXPECT_THAT(faults_now(), IsEmpty());
    g_signal_emit_by_name(capture.cancel.get(), "clicked");
    gtk_window_destroy(rows);
    g_bus_unown_name(name);
    settle();
  }
  {
    SCOPED_TRACE("the vocabulary editor's page");
    GtkWidget* vocabulary = row_titled("Vocabulary");
    ASSERT_NE(vocabulary, nullptr);
    gtk_widget_activate(vocabulary);
    ASSERT_TRUE(iterate_until([&] {
      NavigationPage* page = navigation_view_get_visible_page(main_window_get_general_nav(window));
      return page && g_strcmp0(navigation_page_get_title(page), "Vocabulary") == 0;
    }));
    EXPECT_THAT(faults_now(), IsEmpty());
  }
}

TEST_F(AccessibilityTreeTest, TheWizardsStepsAndAStatusPagesDetailsHaveNoFault) {
  SetupWizardPorts ports{std::make_shared<DrupBackend>(machine, machine), machine,
                         new_probe_desktop_components(
                             DesktopComponentStatus::of(DesktopComponentStatus::Kind::Active)),
                         nullptr};
  std::shared_ptr<SetupWizard> wizard = open_setup_wizard_on_probe_machine(
      app(), probe_component_states(probe_fake_setup_status({}, false)), ports);
  Ref<OnboardingWindow> window = retain(wizard->onboarding_window());
  wizard.reset(); // the window owns it
  ASSERT_TRUE(present_and_wait(GTK_WINDOW(window.get())));
  {
    SCOPED_TRACE("welcome");
    EXPECT_THAT(faults_now(), IsEmpty());
  }
  g_signal_emit_by_name(get_onboarding_forward_button(window).get(), "clicked");
  ASSERT_TRUE(iterate_until([&] { return onboarding_visible_page_tag(window) == "components"; }));
  {
    SCOPED_TRACE("components");
    EXPECT_THAT(faults_now(), IsEmpty());
  }
  gtk_window_destroy(GTK_WINDOW(window.get()));
  window.reset();

  // On a desktop without a shortcut service: the command to bind by hand.
  ShortcutStepWizard step = open_wizard_at_shortcut_step(app(), {});
  ASSERT_EQ(onboarding_visible_page_tag(step.window), "shortcut");
  {
    SCOPED_TRACE("shortcut");
    EXPECT_THAT(faults_now(), IsEmpty());
  }
  gtk_window_destroy(GTK_WINDOW(step.window.get()));

  // The General tab's unavailable page shows its error under "Details".
  GtkWindow* plain = GTK_WINDOW(adw_window_new());
  gtk_window_set_title(plain, "Vesk Settings");
  Ref<StatusPage> page = sink(status_page_new());
  set_status_page_details(page, "the schema is not installed");
  adw_window_set_content(ADW_WINDOW(plain), GTK_WIDGET(page.get()));
  ASSERT_TRUE(present_and_wait(plain));
  SCOPED_TRACE("a status page with details");
  EXPECT_THAT(faults_now(), IsEmpty());
}

// A tool presses what a user presses: the chooser's rows and radios choose
// the model, the vocabulary's row opens its page, a combo row its list.
TEST_F(AccessibilityTreeTest, AToolPressesTheRowsThatChooseOrOpen) {
  MainWindow* window = open_main_window();
  ASSERT_NE(window, nullptr);
  const auto chooser_idle = [&] {
    GtkWidget* row = find_widget(GTK_WIDGET(window), [](GtkWidget* widget) {
      return ADW_IS_ACTION_ROW(widget) &&
             g_strcmp0(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(widget)), "Whisper") == 0;
    });
    return row && gtk_widget_is_sensitive(row);
  };
  const auto popover_shown = [&] {
    return find_widget(GTK_WIDGET(window), [](GtkWidget* widget) {
      return GTK_IS_POPOVER(widget) && gtk_widget_get_mapped(widget);
    });
  };
  const struct {
    const char* role;
    const char* name;
    const char* action;
    std::function<bool()> done;
  } cases[] = {
      // A chooser row is a group of its radio and controls, not a list
      // item a reader would say as not selected.
      {"panel", "Whisper", "row.select", [&] { return machine->switch_plans == 1; }},
      {"radio button", "Parakeet", "radio.select", [&] { return machine->switch_plans == 2; }},
      {"combo box", "When to transcribe", "row.open", [&] { return popover_shown() != nullptr; }},
      {"list item", "Vocabulary", "row.open",
       [&] {
         NavigationPage* page =
             navigation_view_get_visible_page(main_window_get_general_nav(window));
         return page && g_strcmp0(navigation_page_get_title(page), "Vocabulary") == 0;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.role) + " '" + c.name + "'");
    ASSERT_TRUE(iterate_until(chooser_idle));
    if (GtkWidget* popover = popover_shown())
      gtk_popover_popdown(GTK_POPOVER(popover));
    settle();
    std::optional<AccessibleNode> tree = read_accessible_window("Vesk Settings");
    ASSERT_TRUE(tree);
    const std::vector<const AccessibleNode*> found =
        find_accessible(*tree, [&](const AccessibleNode& node) {
          return node.role == c.role && node.name == c.name;
        });
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(press_accessible(*found.front(), c.action));
    EXPECT_TRUE(iterate_until(c.done));
  }
}

// Tab from the window's first stop round to it again: each press leaves
// an element the tree reports focused, never a row that only shows a value,
// and the walk reaches the settings past the read-only overview.
TEST_F(AccessibilityTreeTest, EveryTabStopOfTheModelTabIsAFocusedElementAndNoneIsReadOnly) {
  MainWindow* window = open_main_window();
  ASSERT_NE(window, nullptr);
  adw_view_stack_set_visible_child_name(main_window_get_view_stack(window), "model");
  settle();
  std::vector<std::string> reached;
  GtkWidget* first = nullptr;
  for (int press = 0; press < 40; ++press) {
    g_signal_emit_by_name(window, "move-focus", GTK_DIR_TAB_FORWARD);
    settle();
    GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window));
    ASSERT_NE(focus, nullptr) << "press " << press;
    if (focus == first)
      break;
    if (!first)
      first = focus;
    SCOPED_TRACE("press " + std::to_string(press) + " on " + G_OBJECT_TYPE_NAME(focus));
    for (GtkWidget* widget = focus; widget; widget = gtk_widget_get_parent(widget))
      EXPECT_FALSE(VESK_IS_INFO_ROW(widget));
    std::optional<std::vector<AccessibleNode>> windows = read_accessible_windows();
    ASSERT_TRUE(windows);
    const AccessibleNode* focused = nullptr;
    for (const AccessibleNode& read : *windows)
      if (!focused)
        focused = focused_accessible(read);
    ASSERT_NE(focused, nullptr) << "the tree reports nothing focused";
    EXPECT_THAT(accessibility_faults(*focused), IsEmpty());
    reached.push_back(focused->describe());
  }
  EXPECT_NE(first, nullptr);
  EXPECT_THAT(reached, Contains("combo box 'Engine'"));
  EXPECT_THAT(reached, Contains("text 'Unload when idle (seconds)'"));
  EXPECT_THAT(reached, Not(Contains("list item 'Connection'")));
}

// The element the tree reports focused in any window, read afresh; none
// when nothing is.
std::optional<AccessibleNode> focused_now() {
  settle();
  std::optional<std::vector<AccessibleNode>> windows = read_accessible_windows();
  if (!windows)
    return std::nullopt;
  for (const AccessibleNode& read : *windows)
    if (const AccessibleNode* focused = focused_accessible(read))
      return *focused;
  return std::nullopt;
}

// Tab round a window's stops from where the focus is: each press leaves a
// focused element in the tree without a fault. The elements reached, in
// order.
std::vector<std::string> tab_walk(GtkWidget* window, int limit = 30) {
  std::vector<std::string> reached;
  GtkWidget* first = nullptr;
  for (int press = 0; press < limit; ++press) {
    g_signal_emit_by_name(window, "move-focus", GTK_DIR_TAB_FORWARD);
    settle();
    GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window));
    EXPECT_NE(focus, nullptr) << "press " << press;
    if (!focus || focus == first)
      break;
    if (!first)
      first = focus;
    std::optional<AccessibleNode> focused = focused_now();
    EXPECT_TRUE(focused) << "press " << press << " on " << G_OBJECT_TYPE_NAME(focus)
                         << ": the tree reports nothing focused";
    if (!focused)
      break;
    EXPECT_THAT(accessibility_faults(*focused), IsEmpty());
    reached.push_back(focused->describe());
  }
  return reached;
}

// The wizard by Tab: the welcome step's stops, then Next, after which the
// focus is on the components step's install button (not nowhere, with Next
// insensitive), and that step's stops.
TEST_F(AccessibilityTreeTest, TheWizardsTabStopsAreFocusedElementsAndNextLeavesTheFocusOnTheStep) {
  machine->nothing_installed = true;
  SetupWizardPorts ports{std::make_shared<DrupBackend>(machine, machine), machine,
                         new_probe_desktop_components(
                             DesktopComponentStatus::of(DesktopComponentStatus::Kind::Active)),
                         nullptr};
  std::shared_ptr<SetupWizard> wizard = open_setup_wizard_on_probe_machine(
      app(), probe_component_states(probe_fake_setup_status({}, false)), ports);
  Ref<OnboardingWindow> window = retain(wizard->onboarding_window());
  wizard.reset(); // the window owns it
  ASSERT_TRUE(present_and_wait(GTK_WINDOW(window.get())));
  GtkWidget* widget = GTK_WIDGET(window.get());
  {
    SCOPED_TRACE("welcome");
    // The step's first focus is Next, not the unnamed pane it scrolls in.
    std::optional<AccessibleNode> first = focused_now();
    ASSERT_TRUE(first) << "nothing focused on the welcome step";
    EXPECT_EQ(first->describe(), "push button 'Next'");
    const std::vector<std::string> reached = tab_walk(widget);
    EXPECT_THAT(reached, Contains("push button 'Next'"));
    EXPECT_THAT(reached, Not(Contains(HasSubstr("scroll pane"))));
  }
  Ref<GtkButton> forward = get_onboarding_forward_button(window);
  gtk_widget_grab_focus(GTK_WIDGET(forward.get()));
  gtk_widget_activate(GTK_WIDGET(forward.get()));
  ASSERT_TRUE(iterate_until([&] { return onboarding_visible_page_tag(window) == "components"; }));
  std::optional<AccessibleNode> focused = focused_now();
  ASSERT_TRUE(focused) << "nothing focused after Next";
  EXPECT_EQ(focused->describe(), "push button 'Install all components'");
  {
    SCOPED_TRACE("components");
    EXPECT_THAT(tab_walk(widget), Contains("push button 'Install all components'"));
  }
  gtk_window_destroy(GTK_WINDOW(window.get()));
}

// The General tab without the dictation settings, by Tab: each press moves
// on, round to where the walk began, past "Details" once, whether its text
// is hidden or shown (then the text is a stop of its own, after it).
TEST_F(AccessibilityTreeTest, TheSettingsUnavailablePageIsWalkedRoundByTab) {
  expect_log(G_LOG_LEVEL_WARNING, "settings unavailable: *");
  MainWindowServices services = main_window_services(G_APPLICATION(app()));
  services.open_settings = [] {
    return vesk::expected<WindowSettings, SettingsStoreError>(
        vesk::unexpected(SettingsStoreError::schema_unavailable()));
  };
  show_main_window(app(), std::move(services));
  GList* windows = gtk_application_get_windows(app());
  ASSERT_NE(windows, nullptr);
  MainWindow* window = VESK_MAIN_WINDOW(windows->data);
  // The placeholder, a status page without details, shows first.
  StatusPage* page = nullptr;
  ASSERT_TRUE(iterate_until([&] {
    NavigationPage* shown = navigation_view_get_visible_page(main_window_get_general_nav(window));
    page = VESK_IS_STATUS_PAGE(shown) ? VESK_STATUS_PAGE(shown) : nullptr;
    return page && status_page_get_details_button(page);
  }));
  settle();
  constexpr int limit = 30;
  for (const bool expanded : {false, true}) {
    SCOPED_TRACE(expanded ? "Details expanded" : "Details collapsed");
    if (expanded) {
      g_signal_emit_by_name(status_page_get_details_button(page), "clicked");
      ASSERT_TRUE(iterate_until(
          [&] { return gtk_revealer_get_child_revealed(status_page_get_details_revealer(page)); }));
    }
    shoot_each_look(GTK_WINDOW(window),
                    expanded ? "settings-unavailable-expanded" : "settings-unavailable-collapsed");
    gtk_widget_grab_focus(GTK_WIDGET(status_page_get_details_button(page)));
    const std::vector<std::string> reached = tab_walk(GTK_WIDGET(window), limit);
    EXPECT_LT(reached.size(), static_cast<std::size_t>(limit)) << "the walk never came round";
    EXPECT_GT(reached.size(), 2u) << "the walk met no other stop";
    EXPECT_EQ(std::count(reached.begin(), reached.end(), "push button 'Details'"), 1);
    // The walk is a round: the stop after the last is the first.
    const auto details = std::find(reached.begin(), reached.end(), "push button 'Details'");
    ASSERT_NE(details, reached.end());
    const std::string& after = details + 1 == reached.end() ? reached.front() : *(details + 1);
    EXPECT_EQ(after.starts_with("label 'GSettings schema"), expanded) << "after Details: " << after;
  }
}

// A tool that reads the tree while a failure toast is up finds it named by
// what it says, with a Details button it can press.
TEST_F(AccessibilityTreeTest, AShownFailureToastIsInTheTreeNamedByItsText) {
  MainWindow* window = open_main_window();
  ASSERT_NE(window, nullptr);
  ASSERT_NE(show_failure_toast(window), nullptr);
  std::optional<AccessibleNode> tree = read_accessible_window("Vesk Settings");
  ASSERT_TRUE(tree);
  const std::vector<const AccessibleNode*> toasts =
      find_accessible(*tree, [](const AccessibleNode& node) { return node.role == "status bar"; });
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts.front()->name, "Changing to Whisper failed");
  EXPECT_THAT(accessibility_faults(*toasts.front()), IsEmpty());
  const std::vector<const AccessibleNode*> buttons =
      find_accessible(*toasts.front(), [](const AccessibleNode& node) {
        return node.role == "push button" && node.name == "Details";
      });
  ASSERT_EQ(buttons.size(), 1u);
  EXPECT_THAT(buttons.front()->actions, Contains("Click"));
}

// A screen reader keeps its own copy of the tree and follows the toolkit's
// events: a failure toast it was never told of cannot be reached, and one it
// was never told has gone stays in its way. The copy is taken before the
// toast and then only follows the events; each check waits until the copy
// has applied every event sent by then.
TEST_F(AccessibilityTreeTest, AReaderThatKeepsACopyGainsTheShownToastAndLosesItWhenDismissed) {
  MainWindow* window = open_main_window();
  ASSERT_NE(window, nullptr);
  const auto toasts_in = [](const AccessibleTreeCopy& copy) {
    std::vector<const AccessibleNode*> toasts;
    for (const AccessibleNode& read : copy.windows())
      for (const AccessibleNode* toast : find_accessible(
               read, [](const AccessibleNode& node) { return node.role == "status bar"; }))
        toasts.push_back(toast);
    return toasts;
  };
  std::unique_ptr<AccessibleTreeCopy> copy = AccessibleTreeCopy::take();
  ASSERT_TRUE(copy);
  ASSERT_THAT(toasts_in(*copy), IsEmpty());

  ASSERT_NE(show_failure_toast(window), nullptr);
  ASSERT_TRUE(copy->catch_up());
  const std::vector<const AccessibleNode*> toasts = toasts_in(*copy);
  ASSERT_EQ(toasts.size(), 1u) << copy->journal();
  EXPECT_EQ(toasts.front()->name, "Changing to Whisper failed") << copy->journal();
  EXPECT_THAT(accessibility_faults(*toasts.front()), IsEmpty());
  const std::vector<const AccessibleNode*> buttons =
      find_accessible(*toasts.front(), [](const AccessibleNode& node) {
        return node.role == "push button" && node.name == "Details";
      });
  ASSERT_EQ(buttons.size(), 1u) << copy->journal();
  EXPECT_THAT(buttons.front()->actions, Contains("Click"));

  // Pressed where the copy has it, Details opens the report and dismisses
  // the toast, which is gone from the copy at once, while its widget still
  // hides, and stays gone once the widget has gone.
  ASSERT_TRUE(press_accessible(*buttons.front(), "Click"));
  ASSERT_TRUE(iterate_until([&] { return window_visible_dialog(GTK_WINDOW(window)); }));
  ASSERT_TRUE(copy->catch_up());
  EXPECT_THAT(toasts_in(*copy), IsEmpty()) << copy->journal();
  gtk_window_destroy(window_visible_dialog(GTK_WINDOW(window)));
  VeskToastOverlay* overlay = main_window_get_overlay(window);
  ASSERT_TRUE(iterate_until([&] { return !find_widget(GTK_WIDGET(overlay), is_toast_widget); }));
  settle();
  ASSERT_TRUE(copy->catch_up());
  EXPECT_THAT(toasts_in(*copy), IsEmpty()) << copy->journal();
}

} // namespace
} // namespace vesk::test
