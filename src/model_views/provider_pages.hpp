// What the Model tab's provider pages need of the views that own them: the
// groups that move onto a provider's page, and where the rows' edits go.
// Main thread only.
#pragma once

#include "backends/modelctl_outputs.hpp"
#include "plans/model_family.hpp"
#include "platform-core/glib_ptr.hpp"

#include <adwaita.h>

#include <functional>
#include <string>

namespace vesk {

// A group that moves onto the shown provider's page when `accepts` its family.
struct FamilyGroup {
  Ref<AdwPreferencesGroup> group;
  std::function<bool(ModelFamily)> accepts;
};

// The owner of the pages, as their setting rows reach it: a row hears its
// widget through a weak handle on it, so that an edit after the owner went
// does nothing.
class ProviderPageOwner {
public:
  virtual ~ProviderPageOwner() = default;
  // The user changed the package's setting `key` to `value` on its row.
  virtual void change_model_setting(const std::string& package, const std::string& key,
                                    ConfigValue value) = 0;
};

} // namespace vesk
