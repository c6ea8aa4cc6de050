// Process entry of vesk-hud-host; it reads no command-line arguments.
#include "hud_host/hud_host.hpp"

int main() {
  return vesk::run_hud_host();
}
