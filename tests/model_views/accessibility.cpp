// The test accessibility back-end and its read-back.
#include "accessibility.hpp"

#include "platform-core/glib_ptr.hpp"

#include <cstdlib>

namespace vesk::test {
namespace {

// GTK reads GTK_A11Y once, when it makes its first accessible context:
// setting it before main is early enough, and the harness's "none" would
// make every accessible update a no-op.
const bool test_accessibility = [] {
  setenv("GTK_A11Y", "test", 1);
  return true;
}();

} // namespace

::testing::AssertionResult has_accessible_text(GtkWidget* widget, GtkAccessibleProperty property,
                                               const std::string& expected) {
  (void)test_accessibility;
  GCharPtr actual(
      gtk_test_accessible_check_property(GTK_ACCESSIBLE(widget), property, expected.c_str()));
  if (!actual)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << G_OBJECT_TYPE_NAME(widget) << " reads \"" << actual.get()
                                       << "\", not \"" << expected << "\"";
}

bool has_accessible_property(GtkWidget* widget, GtkAccessibleProperty property) {
  return gtk_test_accessible_has_property(GTK_ACCESSIBLE(widget), property);
}

::testing::AssertionResult has_accessible_state(GtkWidget* widget, GtkAccessibleState state,
                                                bool expected) {
  GCharPtr actual(
      gtk_test_accessible_check_state(GTK_ACCESSIBLE(widget), state, expected ? TRUE : FALSE));
  if (!actual)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << G_OBJECT_TYPE_NAME(widget) << " state reads " << actual.get();
}

} // namespace vesk::test
