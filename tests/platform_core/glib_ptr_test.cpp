// The weak reference: it follows its object through copies, moves and
// resets, never keeps it alive, and empties when the object goes.
#include "platform-core/glib_ptr.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace vesk {
namespace {

Ref<GObject> new_object() {
  return adopt(static_cast<GObject*>(g_object_new(G_TYPE_OBJECT, nullptr)));
}

TEST(WeakRef, FollowsItsObjectThroughCopiesMovesAndResets) {
  Ref<GObject> object = new_object();
  Ref<GObject> other = new_object();
  WeakRef<GObject> first(object.get());
  WeakRef<GObject> copy = first;
  WeakRef<GObject> moved = std::move(first);
  EXPECT_FALSE(first.get()) << "a moved-from reference still points somewhere";
  EXPECT_EQ(copy.get(), object);
  EXPECT_EQ(moved.get(), object);

  WeakRef<GObject> assigned(other.get());
  assigned = copy;
  EXPECT_EQ(assigned.get(), object);
  WeakRef<GObject> move_assigned;
  move_assigned = std::move(assigned);
  EXPECT_FALSE(assigned.get());
  EXPECT_EQ(move_assigned.get(), object);
  moved.reset(other.get());
  EXPECT_EQ(moved.get(), other);

  // Only strong references count: three weak ones and a finished `get`
  // leave the object with its one reference.
  EXPECT_EQ(object->ref_count, 1u);
  object.reset();
  EXPECT_FALSE(copy.get());
  EXPECT_FALSE(move_assigned.get());
  EXPECT_EQ(moved.get(), other);
}

} // namespace
} // namespace vesk
