// Handlers that are callables: the weak one runs only while its target
// lives, and every handler's state goes with its instance.
#include "platform-core/signal_connect.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vesk {
namespace {

struct Target {
  std::vector<std::string> heard;
};

Ref<GSimpleAction> new_action() {
  return adopt(g_simple_action_new("run", G_VARIANT_TYPE_STRING));
}

// `g_variant_new_string` returns a floating reference and the activation consumes it, so there is
// nothing to unref here. The string type matches the parameter type `new_action` declares; GIO
// refuses an activation whose parameter has another type.
void activate(GSimpleAction* action, const char* text) {
  g_action_activate(G_ACTION(action), g_variant_new_string(text));
}

TEST(ConnectWeak, RunsWithItsTargetOnlyWhileTheTargetLives) {
  Ref<GSimpleAction> action = new_action();
  auto target = std::make_shared<Target>();
  // This lives outside the target, so the test can still tell whether the handler ran after the
  // target and its `heard` list are gone.
  GSimpleAction* seen_instance = nullptr;
  connect_weak(action.get(), "activate", std::weak_ptr<Target>(target),
               [&seen_instance](Target& t, GSimpleAction* instance, GVariant* parameter) {
                 seen_instance = instance;
                 t.heard.emplace_back(g_variant_get_string(parameter, nullptr));
               });
  activate(action, "first");
  EXPECT_EQ(seen_instance, action.get());
  ASSERT_EQ(target->heard, std::vector<std::string>{"first"});

  const std::vector<std::string> heard = target->heard;
  std::weak_ptr<Target> gone = target;
  // This was the only strong reference outside the connection, so `gone` expires here unless the
  // connection itself holds one.
  target.reset();
  ASSERT_TRUE(gone.expired()) << "the connection keeps its target alive";
  // Cleared because the first activation set it; otherwise the last check would see that older
  // value.
  seen_instance = nullptr;
  activate(action, "second");
  EXPECT_EQ(seen_instance, nullptr) << "the handler ran after its target went";
}

TEST(ConnectWeak, AnObjectTargetIsHeldForTheCallAndMissedOnceFinalized) {
  Ref<GSimpleAction> action = new_action();
  Ref<GObject> target = adopt(static_cast<GObject*>(g_object_new(G_TYPE_OBJECT, nullptr)));
  int calls = 0;
  guint refs_during_call = 0;
  connect_weak(action.get(), "activate", WeakRef<GObject>(target.get()),
               [&](GObject* t, GSimpleAction*, GVariant*) {
                 ++calls;
                 // Two references are expected: the test's own `Ref` and one taken for the length
                 // of the call. The count of 1 after the activation shows that the second is given
                 // back.
                 refs_during_call = t->ref_count;
               });
  activate(action, "x");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(refs_during_call, 2u) << "the target is not held strongly while the handler runs";
  EXPECT_EQ(G_OBJECT(target.get())->ref_count, 1u);
  target.reset();
  activate(action, "y");
  EXPECT_EQ(calls, 1);
}

TEST(ConnectWeak, AValueReturningHandlerAnswersZeroOnceItsTargetIsGone) {
  Ref<GApplication> app = adopt(g_application_new(nullptr, G_APPLICATION_DEFAULT_FLAGS));
  auto target = std::make_shared<Target>();
  connect_weak(app.get(), "handle-local-options", std::weak_ptr<Target>(target),
               [](Target&, GApplication*, GVariantDict*) -> gint { return 7; });
  const auto emit = [&app] {
    GVariantDict* options = g_variant_dict_new(nullptr);
    // -1 is neither expected answer. For this signal a negative answer means carry on with default
    // handling and the first non-negative one stops the emission, so the later 0 must come from
    // the connected handler, not from the default one.
    gint answer = -1;
    g_signal_emit_by_name(app.get(), "handle-local-options", options, &answer);
    g_variant_dict_unref(options);
    return answer;
  };
  EXPECT_EQ(emit(), 7);
  target.reset();
  EXPECT_EQ(emit(), 0);
}

TEST(Connect, TheHandlersStateGoesWithTheInstanceOrTheDisconnect) {
  struct Case {
    const char* name;
    bool disconnect; // else: the instance is finalized
  };
  for (const Case& c : {Case{"disconnect", true}, Case{"finalize", false}}) {
    SCOPED_TRACE(c.name);
    Ref<GSimpleAction> action = new_action();
    auto owned = std::make_shared<int>(0);
    auto weak_target = std::make_shared<Target>();
    // Watches the captured integer without owning it, so it expires exactly when the last copy of
    // the capture is destroyed.
    const std::weak_ptr<int> watch = owned;
    const gulong plain =
        connect(action.get(), "activate", [owned](GSimpleAction*, GVariant*) { ++*owned; });
    const gulong weak = connect_weak(action.get(), "activate", std::weak_ptr<Target>(weak_target),
                                     [owned](Target&, GSimpleAction*, GVariant*) { ++*owned; });
    // From here only the two handlers' captures keep the integer alive.
    owned.reset();
    activate(action, "x");
    ASSERT_FALSE(watch.expired());
    // Both handlers increment the same integer, so one activation gives 2. `weak_target` stays
    // alive to the end of the round, so the release checked below cannot be due to a lost target.
    EXPECT_EQ(*watch.lock(), 2);
    if (c.disconnect) {
      g_signal_handler_disconnect(action.get(), plain);
      g_signal_handler_disconnect(action.get(), weak);
    } else {
      // Drops the test's only reference to the action, which finalizes it and with it both
      // connections.
      action.reset();
    }
    EXPECT_TRUE(watch.expired()) << "a handler's captures outlive its connection";
  }
}

} // namespace
} // namespace vesk
