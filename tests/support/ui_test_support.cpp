// UI test helpers: GTK set-up, the leak check, clipboard, toast reports and screenshots.
#include "ui_test_support.hpp"

#include "log_checks.hpp"
#include "adapters/settings_file_backend.hpp"
#include "ui/operation_error_dialog.hpp"
#include "ui/toast_slots.hpp"
#include "ui/ui_helpers.hpp"
#include "ui/visible_dialog.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace vesk::test {

// Runs in a fixed order: the settings backend, log checks, report names and accessibility variable
// are all in place before GTK starts, and the tests run only once GTK, Adwaita and the resources
// are up. The result of RUN_ALL_TESTS passes through finish_log_checks, which gives the exit code.
int run_ui_tests(int argc, char** argv, const char* accessibility) {
  ::testing::InitGoogleTest(&argc, argv);
  // As the program does, before anything uses GSettings.
  use_settings_file_backend();
  install_log_checks();
  pin_report_names();
  // The test accessibility backend keeps what widgets tell assistive
  // technologies, so that tests can read it; like "none", it needs no bus.
  g_setenv("GTK_A11Y", accessibility, TRUE);
  // gtk_init_check reports a missing display by returning false. It has to come before adw_init,
  // which initializes GTK itself and would abort the process without a display.
  if (!gtk_init_check()) {
    std::fputs("cannot open the display: UI tests run under tests/harness/run-isolated\n", stderr);
    return 1;
  }
  adw_init();
  ensure_ui_resources();
  return finish_log_checks(RUN_ALL_TESTS());
}

// Connected in the constructor, so windows that a derived fixture's SetUp opens are recorded too.
// The windows recorded here are the ones expect_destroyed_windows_finalized looks at later.
UiTest::UiTest() {
  // GTK adds every window to this list as it is created.
  toplevels_handler_ = g_signal_connect(gtk_window_get_toplevels(), "items-changed",
                                        G_CALLBACK(on_toplevels_changed), this);
}

// The list of toplevels outlives the fixture and the handler was given a plain `this`, so without
// this disconnect the next window created would call into a destroyed object.
UiTest::~UiTest() {
  g_signal_handler_disconnect(gtk_window_get_toplevels(), toplevels_handler_);
}

// Records each newly listed window by weak reference, so that the record itself never keeps a
// window alive. Removals arrive with `added` 0 and leave the records alone: a destroyed window has
// to stay recorded to be checked.
void UiTest::on_toplevels_changed(GListModel* toplevels, guint position, guint, guint added,
                                  UiTest* self) {
  // Only the inserted range is looked at: with position 2 and added 1, just item 2.
  for (guint i = position; i < position + added; ++i) {
    auto window = adopt(static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i)));
    // The weak reference of a finalized window gives null, so a new window that happens to get the
    // same address is not taken for the old one.
    const bool known =
        std::any_of(self->created_.begin(), self->created_.end(),
                    [&](const CreatedWindow& seen) { return seen.window.get() == window; });
    if (!known)
      self->created_.push_back({WeakRef<GtkWindow>(window), G_OBJECT_TYPE_NAME(window.get())});
  }
}

// Destroys what the test left open, then applies the leak check to every recorded window, those
// the test closed itself included.
void UiTest::TearDown() {
  GListModel* toplevels = gtk_window_get_toplevels();
  // The windows are gathered with strong references first, because destroying one shrinks GTK's
  // list, and may take others with it, while the pointers here must stay valid.
  std::vector<Ref<GtkWindow>> open;
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i)
    open.push_back(adopt(static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i))));
  // Newest first, so dialogs go before the windows they are transient for.
  while (!open.empty()) {
    gtk_window_destroy(open.back());
    // Lets go of the window at once: a reference kept here would make the check below report it as
    // a leak.
    open.pop_back();
  }
  settle();
  expect_destroyed_windows_finalized();
}

// A recorded window counts as leaked when its weak reference still gives an object but GTK's list
// no longer has it. Finalization may need a few turns of the main loop, hence the deadline.
void UiTest::expect_destroyed_windows_finalized(std::chrono::milliseconds deadline) {
  // A window still in GTK's list is open, not leaked.
  auto leaked = [this] {
    // These point into created_, which grows when a window is created, so a result must not be
    // kept while the main loop turns.
    std::vector<const CreatedWindow*> alive;
    GListModel* toplevels = gtk_window_get_toplevels();
    for (const CreatedWindow& created : created_) {
      // This strong reference lasts for one pass of the loop only, so looking at a window does not
      // delay its finalization.
      Ref<GtkWindow> window = created.window.get();
      if (!window)
        continue;
      bool open = false;
      for (guint i = 0; i < g_list_model_get_n_items(toplevels) && !open; ++i)
        open = adopt(static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i))) == window;
      if (!open)
        alive.push_back(&created);
    }
    return alive;
  };
  // Whether the wait succeeded is not looked at: the list is worked out afresh below, and each
  // window still in it adds its own failure.
  iterate_until([&] { return leaked().empty(); }, deadline);
  for (const CreatedWindow* created : leaked())
    ADD_FAILURE() << "a window the test created (" << created->type
                  << ") is destroyed but still alive: something holds a strong reference to it";
}

std::optional<std::string> read_clipboard_text(std::chrono::milliseconds deadline) {
  struct Read {
    bool done = false;
    std::optional<std::string> text;
  };
  // Shared between this call and the callback: if the deadline passes first, a later callback
  // still writes to live memory, not to a stack frame that is gone.
  auto read = std::make_shared<Read>();
  GdkClipboard* clipboard = gdk_display_get_clipboard(gdk_display_get_default());
  gdk_clipboard_read_text_async(
      clipboard, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // The callback owns this heap-allocated pointer and deletes it once done. A failed read
        // gives null text, so the result stays empty although the read is done.
        auto* state = static_cast<std::shared_ptr<Read>*>(data);
        char* text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, nullptr);
        if (text)
          (*state)->text = text;
        g_free(text);
        (*state)->done = true;
        delete state;
      },
      new std::shared_ptr<Read>(read));
  iterate_until([&] { return read->done; }, deadline);
  return read->text;
}

namespace {

// The part of `widget` that shows within the scrolled windows around it,
// in `root`'s coordinates; false when none does.
bool part_in_view(GtkWidget* widget, GtkWidget* root, graphene_rect_t& part) {
  if (!gtk_widget_compute_bounds(widget, root, &part))
    return false;
  // Cuts the rectangle by each scrolled window or viewport on the way up to `root`. A row at y
  // 380, 40 high, in a view 400 high keeps a part 20 high; one scrolled out entirely has no
  // intersection and gives false.
  for (GtkWidget* around = gtk_widget_get_parent(widget); around && around != root;
       around = gtk_widget_get_parent(around)) {
    if (!GTK_IS_SCROLLED_WINDOW(around) && !GTK_IS_VIEWPORT(around))
      continue;
    graphene_rect_t view;
    if (!gtk_widget_compute_bounds(around, root, &view) ||
        !graphene_rect_intersection(&part, &view, &part))
      return false;
  }
  return part.size.width >= 1 && part.size.height >= 1;
}

// What a person sees of `widget`: its class and its text.
std::string describe_widget(GtkWidget* widget) {
  std::string text;
  // A label gives its own text, another widget the first label text found in it, and one without
  // any its tooltip, as for an icon button. With none of these the quotes stay empty.
  if (GTK_IS_LABEL(widget))
    text = gtk_label_get_text(GTK_LABEL(widget));
  else if (const std::vector<std::string> texts = label_texts(widget); !texts.empty())
    text = texts.front();
  else if (const char* tooltip = gtk_widget_get_tooltip_text(widget))
    text = tooltip;
  return std::string(G_OBJECT_TYPE_NAME(widget)) + " '" + text + "'";
}

void collect_under(GtkWidget* widget, GtkWidget* root, const std::vector<graphene_rect_t>& toasts,
                   std::vector<std::string>& under) {
  // A toast is skipped with all it contains, since its own label and buttons would always lie
  // under its rectangle.
  if (!gtk_widget_get_mapped(widget) || is_toast_widget(widget))
    return;
  const bool text = GTK_IS_LABEL(widget) && *gtk_label_get_text(GTK_LABEL(widget));
  // A scrolled window is a frame: what it shows is checked child by child.
  const bool control = gtk_widget_get_focusable(widget) && !GTK_IS_SCROLLED_WINDOW(widget) &&
                       !GTK_IS_VIEWPORT(widget);
  graphene_rect_t part;
  if ((text || control) && part_in_view(widget, root, part))
    for (const graphene_rect_t& toast : toasts) {
      // An overlap thinner than one pixel either way does not count, so widgets that merely touch
      // a toast's edge are not listed.
      graphene_rect_t both;
      if (graphene_rect_intersection(&part, &toast, &both) && both.size.width >= 1 &&
          both.size.height >= 1) {
        under.push_back(describe_widget(widget));
        // One entry is enough for a widget, even when several toasts cover it.
        break;
      }
    }
  // The children are visited even when the widget itself was listed, so a covered button and the
  // label inside it can both appear.
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
       child = gtk_widget_get_next_sibling(child))
    collect_under(child, root, toasts, under);
}

} // namespace

std::vector<std::string> widgets_under_toasts(GtkWidget* root) {
  std::vector<graphene_rect_t> toasts;
  // Toast rectangles are taken in `root`'s coordinates, the same that part_in_view uses, so the
  // two can be intersected directly.
  for (GtkWidget* toast : find_widgets(root, is_toast_widget)) {
    graphene_rect_t bounds;
    if (gtk_widget_get_mapped(toast) && gtk_widget_compute_bounds(toast, root, &bounds))
      toasts.push_back(bounds);
  }
  std::vector<std::string> under;
  if (!toasts.empty())
    collect_under(root, root, toasts, under);
  return under;
}

// Renders the widget with its own window's renderer into a texture, without reading the screen.
// Gives false when the widget is unrealized, has no size or draws nothing, or when the file cannot
// be written.
bool save_screenshot(GtkWidget* widget, const std::filesystem::path& png) {
  GtkNative* native = gtk_widget_get_native(widget);
  if (!native || !gtk_widget_get_realized(widget))
    return false;
  const int width = gtk_widget_get_width(widget);
  const int height = gtk_widget_get_height(widget);
  if (width <= 0 || height <= 0)
    return false;
  auto paintable = adopt(gtk_widget_paintable_new(widget));
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(GDK_PAINTABLE(paintable.get()), snapshot, width, height);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  if (!node)
    return false;
  // Fixes the picture to the widget's size; without a viewport the texture would take the bounds
  // of whatever was drawn.
  const graphene_rect_t bounds =
      GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
  GdkTexture* texture = gsk_renderer_render_texture(gtk_native_get_renderer(native), node, &bounds);
  gsk_render_node_unref(node);
  const bool saved = texture && gdk_texture_save_to_png(texture, png.c_str());
  if (texture)
    g_object_unref(texture);
  return saved;
}

// Does nothing unless VESK_SHOTS_DIR is set. For the name "page" it writes four pictures:
// page-900-light.png, page-900-dark.png, page-360-light.png and page-360-dark.png. A picture that
// fails to save does not fail the test.
void shoot_each_look(GtkWindow* window, const std::string& name) {
  const char* dir = std::getenv("VESK_SHOTS_DIR");
  if (!dir || !*dir)
    return;
  AdwStyleManager* style = adw_style_manager_get_default();
  int width_before = 0;
  int height_before = 0;
  gtk_window_get_default_size(window, &width_before, &height_before);
  for (const int width : {900, 360}) {
    // Without a window manager the display takes the new size as asked. The
    // window stays mapped and is not presented again: a wizard keeps its
    // flow, and its window is not activated anew (which rechecks the
    // components).
    gtk_window_set_default_size(window, width, 600);
    for (const bool dark : {false, true}) {
      adw_style_manager_set_color_scheme(style, dark ? ADW_COLOR_SCHEME_FORCE_DARK
                                                     : ADW_COLOR_SCHEME_FORCE_LIGHT);
      settle(std::chrono::milliseconds(50), std::chrono::milliseconds(300));
      save_screenshot(GTK_WIDGET(window),
                      std::filesystem::path(dir) / (name + "-" + std::to_string(width) +
                                                    (dark ? "-dark" : "-light") + ".png"));
    }
  }
  // The style manager is shared by the whole process, so a forced scheme would carry over into
  // later tests.
  adw_style_manager_set_color_scheme(style, ADW_COLOR_SCHEME_DEFAULT);
  // The test goes on at the size it had: a narrow window lays some pages out
  // otherwise.
  gtk_window_set_default_size(window, width_before, height_before);
  settle(std::chrono::milliseconds(50), std::chrono::milliseconds(300));
}

void shoot_each_scheme(GtkWidget* window, const std::string& name) {
  const char* dir = std::getenv("VESK_SHOTS_DIR");
  if (!dir || !*dir)
    return;
  AdwStyleManager* style = adw_style_manager_get_default();
  for (const bool dark : {false, true}) {
    adw_style_manager_set_color_scheme(style, dark ? ADW_COLOR_SCHEME_FORCE_DARK
                                                   : ADW_COLOR_SCHEME_FORCE_LIGHT);
    settle(std::chrono::milliseconds(50), std::chrono::milliseconds(300));
    save_screenshot(window,
                    std::filesystem::path(dir) / (name + (dark ? "-dark" : "-light") + ".png"));
  }
  adw_style_manager_set_color_scheme(style, ADW_COLOR_SCHEME_DEFAULT);
  settle(std::chrono::milliseconds(50), std::chrono::milliseconds(300));
}

namespace {

// The "Details" button of the first toast under `root` that has one.
GtkWidget* find_toast_details(GtkWidget* root) {
  // Toasts without the button are passed over, so the first toast need not be the one that
  // matches.
  for (GtkWidget* toast : find_widgets(root, is_toast_widget))
    if (GtkWidget* details = find_button_labelled(toast, "Details"))
      return details;
  return nullptr;
}

} // namespace

// Clicks "Details", reads the report from the error dialog and closes that dialog again. Failure
// comes back as text: "no Details" without a button, "no report" when no error dialog appeared.
std::string open_toast_report(GtkWidget* root) {
  GtkWidget* details = find_toast_details(root);
  if (!details)
    details = find_widget(root, [](GtkWidget* w) {
      // g_strcmp0 accepts the null label of a button that shows an icon or another child.
      return GTK_IS_BUTTON(w) && gtk_widget_get_mapped(w) &&
             g_strcmp0(gtk_button_get_label(GTK_BUTTON(w)), "Details") == 0;
    });
  if (!details)
    return "no Details";
  g_signal_emit_by_name(details, "clicked");
  settle();
  std::string text = "no report";
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    // The list hands out a reference, which keeps the dialog valid through gtk_window_destroy
    // until the unref at the end of the pass.
    auto* item = static_cast<GtkWidget*>(g_list_model_get_item(toplevels, i));
    if (VESK_IS_OPERATION_ERROR_DIALOG(item)) {
      text = get_error_dialog_details(VESK_OPERATION_ERROR_DIALOG(item));
      gtk_window_destroy(GTK_WINDOW(item));
    }
    g_object_unref(item);
  }
  settle();
  return text;
}

// Unlike open_toast_report, this leaves the dialog open for the caller and gives nothing when the
// button or the dialog is not found.
std::optional<OpenedFailureReport> open_failure_details(GtkWidget* root, GtkWindow* window) {
  GtkWidget* details = find_toast_details(root);
  if (!details)
    details = find_button_labelled(root, "Details");
  if (!details)
    return std::nullopt;
  g_signal_emit_by_name(details, "clicked");
  Ref<GtkWindow> dialog;
  // The dialog is looked up afresh at each turn, so another kind of dialog showing first does not
  // end the wait.
  if (!iterate_until([&] {
        dialog = window_visible_dialog(window);
        return dialog && VESK_IS_OPERATION_ERROR_DIALOG(dialog.get());
      }))
    return std::nullopt;
  AdwMessageDialog* message = ADW_MESSAGE_DIALOG(dialog.get());
  const auto text = [](const char* shown) { return std::string(shown ? shown : ""); };
  OpenedFailureReport report{dialog, text(adw_message_dialog_get_heading(message)),
                             text(adw_message_dialog_get_body(message)),
                             get_error_dialog_details(VESK_OPERATION_ERROR_DIALOG(dialog.get()))};
  return report;
}

} // namespace vesk::test
