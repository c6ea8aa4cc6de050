// The spoken-language rule after a Whisper model's install.
#include "plans/model_family.hpp"
#include "settings/setting_failure.hpp"
#include "settings/setting_value.hpp"
#include "settings/settings_store.hpp"
#include "setup/setup_wizard_state.hpp"

#include <glib/gi18n-lib.h>

#include <algorithm>

namespace vesk {

void apply_spoken_language(SetupWizard& wizard, const ModelOffer& offer) {
  if (!wizard_state(wizard).languages)
    return;
  const std::optional<std::string> code = preferred_language_code(*wizard_state(wizard).languages);
  if (!code || offer.family != ModelFamily::Whisper)
    return;
  const auto whisper = family_languages(ModelFamily::Whisper);
  if (std::find(whisper.begin(), whisper.end(), *code) == whisper.end())
    return;
  if (!wizard_state(wizard).settings)
    return;
  std::shared_ptr<SettingsStore> store = wizard_state(wizard).settings;
  vesk::expected<bool, SettingsStoreError> chosen = store->setting_has_user_value("language");
  if (!chosen) {
    log_onboarding(wizard, "spoken language: not set: " + chosen.error().message());
    return;
  }
  if (*chosen) {
    log_onboarding(wizard, "spoken language: kept the user's choice");
    return;
  }
  vesk::expected<void, SettingsStoreError> written =
      store->set_setting("language", SettingValue::text(*code));
  if (written) {
    log_onboarding(wizard, "spoken language: set to " + *code);
    return;
  }
  log_onboarding(wizard, "spoken language: not set: " + written.error().message());
  // The settings file could not take the write: the user, who may count on
  // the language being set, hears of it. A store that refuses the key keeps
  // to the log, as the question above does.
  const SettingsStoreError::Kind kind = written.error().kind;
  if (kind == SettingsStoreError::Kind::Unwritable || kind == SettingsStoreError::Kind::Unreadable)
    show_onboarding_failure_toast(wizard,
                                  setting_failure_report(_("Could not save the spoken language"),
                                                         "language", written.error()));
}

} // namespace vesk
