// The failure reports of settings writes.
#include "settings/setting_failure.hpp"

#include "platform-core/text.hpp"

#include <glib/gi18n-lib.h>

#include <cerrno>
#include <system_error>

namespace vesk {

// Turns the error of a failed settings write into the texts of a failure report.
// setting_failure_report picks cause and summary by the kind of error; for an unwritable file it
// passes one error number through both settings_file_write functions, the short form for the
// heading and the sentence for the summary. Their switches list the same numbers, so words added
// to one are needed in the other, or heading and summary explain one failure differently.
std::string settings_file_write_reason(int os_error) {
  switch (os_error) {
  case ENOSPC:
  case EDQUOT:
    return _("the disk is full");
  case EROFS:
    return _("the disk is read-only");
  case EPERM:
    // chattr +i on the file or on its folder: even root may not change it.
    return _("the file is locked");
  case EACCES:
    return _("no permission to change the file");
  case EIO:
    return _("the disk reported an error");
  default:
    return std::system_category().message(os_error);
  }
}

std::string settings_file_write_failure(int os_error) {
  switch (os_error) {
  case ENOSPC:
  case EDQUOT:
    return _("the settings file could not be written because the disk is full");
  case EROFS:
    return _("the settings file could not be written because its folder is read-only");
  case EPERM:
    return _("the settings file could not be written because it or its folder is locked "
             "against changes");
  case EACCES:
    return _("the settings file could not be written because you may not change it or its "
             "folder");
  case EIO:
    return _("the settings file could not be written because the disk reported an error");
  default:
    // Filled in after the translation lookup, so the looked-up text stays constant and a
    // translation may place {error} where its grammar wants it.
    return replace_placeholder(_("the settings file could not be written: {error}"), "{error}",
                               std::system_category().message(os_error));
  }
}

FailureReport setting_failure_report(std::string_view heading, std::string_view key,
                                     const SettingsStoreError& error) {
  std::string cause;
  std::string summary;
  // Each case sets both texts; a kind without a case would leave the summary empty and the heading
  // ending in a bare colon.
  switch (error.kind) {
  case SettingsStoreError::Kind::Unwritable:
    cause = settings_file_write_reason(error.os_error);
    // For ENOSPC, untranslated, this reads "The setting keeps its stored value: the settings file
    // could not be written because the disk is full. Nothing in the file changed."
    summary = replace_placeholder(
        _("The setting keeps its stored value: {cause}. Nothing in the file changed."), "{cause}",
        settings_file_write_failure(error.os_error));
    break;
  case SettingsStoreError::Kind::Unreadable:
    cause = error.message();
    summary = _("Nothing was written to the settings file, and the setting keeps its stored "
                "value.");
    break;
  case SettingsStoreError::Kind::SchemaUnavailable:
  case SettingsStoreError::Kind::UnknownKey:
  case SettingsStoreError::Kind::NotWritable:
  case SettingsStoreError::Kind::InvalidValue:
  case SettingsStoreError::Kind::Open:
    cause = error.message();
    summary = _("The setting keeps its stored value.");
    break;
  }
  return FailureReport{
      .heading = std::string(heading) + ": " + cause,
      .summary = std::move(summary),
      .details = format_failure_details(FailedSetting{std::string(key)}, error.message()),
  };
}

} // namespace vesk
