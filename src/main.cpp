// Process entry of vesk-config.
#include "app/application.hpp"
#include "app/entry_point.hpp"
#include "probes/probe_modes.hpp"

// Registers the probes first, then hands the arguments and `run_application` to the entry point.
int main(int argc, char** argv) {
  vesk::register_probes(vesk::probe_entries());
  return vesk::run_entry_point(argc, argv, vesk::run_application);
}
