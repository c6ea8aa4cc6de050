// Sets up translation as vesk-config does and prints each argument's translation on a line.
#include "app/translation.hpp"

#include <glib/gi18n-lib.h>

#include <cstdio>

int main(int argc, char** argv) {
  vesk::init_translation();
  for (int i = 1; i < argc; ++i)
    std::printf("%s\n", _(argv[i]));
  return 0;
}
