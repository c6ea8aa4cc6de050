// The interface helpers: the resource bundle, markup escaping and owning
// copies of object lists.
#include "ui/ui_helpers.hpp"
#include "ui_test_support.hpp"

namespace vesk::test {
namespace {

// Registration is called twice because a repeated call must leave the resources usable. The
// lookups below go through GLib's process-wide registry, so they need only a path and no handle to
// the bundle.
TEST(UiResources, TheBundleHoldsTemplatesStyleSheetAndIconOnceRegistered) {
  ensure_ui_resources();
  ensure_ui_resources();
  for (const char* path :
       {"/com/halvaren/Vesk/Config/ui/status-page.ui",
        "/com/halvaren/Vesk/Config/ui/operation-error-dialog.ui",
        "/com/halvaren/Vesk/Config/ui/appearance.css",
        "/com/halvaren/Vesk/Config/icons/scalable/apps/com.halvaren.Vesk.Config.svg"}) {
    SCOPED_TRACE(path);
    ErrorSlot error;
    GBytes* data = g_resources_lookup_data(path, G_RESOURCE_LOOKUP_FLAGS_NONE, error.out());
    // A failed lookup ends the test here, before the size is read from a null pointer. A
    // successful one returns a reference that the loop releases itself.
    ASSERT_NE(data, nullptr);
    EXPECT_GT(g_bytes_get_size(data), 0u);
    g_bytes_unref(data);
  }
  // The icon is a drawable picture.
  auto texture = adopt(gdk_texture_new_from_resource(
      "/com/halvaren/Vesk/Config/icons/scalable/apps/com.halvaren.Vesk.Config.svg"));
  ASSERT_TRUE(texture);
  EXPECT_GT(gdk_texture_get_width(texture), 0);
}

TEST(EscapeMarkup, ReplacesMarkupCharactersOnly) {
  struct Case {
    const char* input;
    const char* expected;
  };
  // The case "&amp;" fixes that escaping is not idempotent: its ampersand is escaped again, giving
  // "&amp;amp;", so text must pass through once only. Characters outside ASCII stay as they are.
  const Case cases[] = {
      {"a < b & c > d", "a &lt; b &amp; c &gt; d"},
      {"\"quoted\" and 'single'", "&quot;quoted&quot; and &apos;single&apos;"},
      {"<b>bold</b>", "&lt;b&gt;bold&lt;/b&gt;"},
      {"&amp;", "&amp;amp;"},
      {"plain – Ünïcode ✓", "plain – Ünïcode ✓"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(escape_markup(c.input), c.expected);
  }
}

TEST(CollectObjectList, OwnsEveryObjectInOrderAndSkipsEmptyEntries) {
  GObject* first = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  GObject* second = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  GList* list = nullptr;
  list = g_list_append(list, first);
  // A null entry still takes a node, so the list has three nodes while two objects are expected
  // from it.
  list = g_list_append(list, nullptr);
  list = g_list_append(list, second);
  std::vector<Ref<GObject>> objects = collect_object_list<GObject>(list);
  // This frees the nodes only; both objects still have the reference they were created with.
  g_list_free(list);
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0].get(), first);
  EXPECT_EQ(objects[1].get(), second);
  // The copies hold references of their own.
  g_object_unref(first);
  g_object_unref(second);
  // The count was 1 at creation, 2 once collected, and is 1 again after the unref above, so the
  // vector's reference alone keeps the object alive.
  EXPECT_EQ(G_OBJECT(objects[0].get())->ref_count, 1u);
  // A null pointer is GLib's empty list, so it gives an empty vector.
  EXPECT_TRUE(collect_object_list<GObject>(nullptr).empty());
}

} // namespace
} // namespace vesk::test
