// The one way a test that only root can run leaves itself out for any other user.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

// Skips the running test unless it runs as root, saying why it needs root.
// The message begins with "needs root: ", the phrase scripts/count-results
// looks for: in a run by a user other than root such a skip counts neither
// passed nor failed and is named on a line of its own, while in a run as
// root (CI's) any skip, this one too, counts as failed. Use it only where
// no user namespace can stand in for root (a process of another user, a
// program run as a user the machine does not know); every other skip still
// fails a run. WHY is streamed after the phrase.
#define SKIP_UNLESS_ROOT(why)                                                                      \
  if (::geteuid() == 0) {                                                                          \
  } else                                                                                           \
    GTEST_SKIP() << "needs root: " << why
