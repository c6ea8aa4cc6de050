// Opening the set-up wizard at start-up.
#include "app/setup_wizard_entry.hpp"

#include "ui/main_window.hpp"

namespace vesk {

void open_setup_wizard(GtkApplication* application, SetupAssessment) {
  show_main_window(application);
}

} // namespace vesk
