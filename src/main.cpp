// Process entry of vesk-config.
#include "app/application.hpp"
#include "app/entry_point.hpp"

int main(int argc, char** argv) {
  return vesk::run_entry_point(argc, argv, vesk::run_application);
}
