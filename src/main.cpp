// Process entry of vesk-config.
#include "app/entry_point.hpp"
#include "app/run_application.hpp"

int main(int argc, char** argv) {
  return vesk::run_entry_point(argc, argv, vesk::run_application);
}
