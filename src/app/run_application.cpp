// Stands in for the settings application until its window exists.
#include "app/run_application.hpp"

#include <cstdio>

namespace vesk {

int run_application() {
  std::fputs("vesk-config: the settings window is not built yet\n", stderr);
  return 1;
}

} // namespace vesk
