// The rows of the General tab's model chooser and the two marks its render
// sets while it works on them. Main thread only.
#pragma once

#include "backends/provider_slot.hpp"
#include "platform-core/glib_ptr.hpp"
#include "model_views/install_control.hpp"

#include <adwaita.h>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace vesk {

// One row of the General tab's model chooser. The widgets other than `row`
// are borrowed from it (the row holds them as its children).
struct ModelRow {
  ProviderSlot slot; // a copy of one of the active backend's providers
  Ref<AdwActionRow> row;
  GtkLabel* pill = nullptr;
  GtkSpinner* spinner = nullptr;
  InstallControl* install_control = nullptr;
  GtkCheckButton* radio = nullptr;      // radio mode only
  GtkMenuButton* info_button = nullptr; // the four known families only
};

// It starts no task of its own: the switch a row asks for runs in the
// application's scope, and the renders are synchronous. The radios' toggles
// reach the hub through connect_weak on it.
class ChooserController {
public:
  // Sets a mark for its length and clears it after.
  class Mark {
  public:
    Mark(const Mark&) = delete;
    Mark& operator=(const Mark&) = delete;
    ~Mark() { mark_ = false; }

  private:
    friend class ChooserController;
    explicit Mark(bool& mark) : mark_(mark) { mark_ = true; }
    bool& mark_;
  };

  ChooserController();
  ChooserController(const ChooserController&) = delete;
  ChooserController& operator=(const ChooserController&) = delete;

  // The rows as the last render left them, in the chooser's order.
  const std::vector<ModelRow>& rows() const { return rows_; }
  // The hidden radio every row's radio joins: it takes the active state when
  // no row may show it.
  GtkCheckButton* radio_group() const { return radio_group_; }

  // Marks the chooser as being rendered. A render that starts while another
  // runs (from a handler the first one set off) would rebuild rows the first
  // is still walking: a broken invariant that stops the program.
  [[nodiscard]] Mark begin_render();
  // Marks the rows' states as being set, so that the radios' handlers
  // ignore what the render sets.
  [[nodiscard]] Mark begin_row_update() { return Mark(updating_rows_); }
  bool updating_rows() const { return updating_rows_; }

  // Whether the rows show `slots` in their order, all with radios in radio
  // mode and not all of them otherwise.
  bool rows_fit(const std::vector<ProviderSlot>& slots, bool radio_mode) const;
  // The old rows leave `group` (their radios leave the radio group first);
  // then each slot's `build` row is added to `group` as it is built.
  void rebuild_rows(AdwPreferencesGroup* group, const std::vector<ProviderSlot>& slots,
                    const std::function<ModelRow(const ProviderSlot&)>& build);

  // Where the focus was when the rows turned insensitive (GTK then leaves
  // the window with no focus): the row of `slot`, its radio or the row
  // itself. Kept until the rows take input again, when the render gives the
  // focus back unless the user has put it elsewhere meanwhile.
  struct HeldFocus {
    ProviderSlot slot;
    bool on_radio = false;
  };
  void focus_held(HeldFocus held) { held_focus_ = std::move(held); }
  std::optional<HeldFocus> take_held_focus() { return std::exchange(held_focus_, std::nullopt); }

private:
  std::vector<ModelRow> rows_;
  Ref<GtkCheckButton> radio_group_;
  bool updating_rows_ = false;
  bool rendering_ = false;
  std::optional<HeldFocus> held_focus_;
};

} // namespace vesk
