// What the user is shown of a setting that was not saved: the failure report
// of a store error, saying why in plain words (a full disk, a read-only or
// locked file or folder) and keeping the store's own text in the details.
#pragma once

#include "failures/failure_report.hpp"
#include "settings/settings_store.hpp"

#include <string>
#include <string_view>

namespace vesk {

// The report of a failed write of `key`. The heading is `heading` (the
// caller's translated "Could not save the setting"), ": " and the cause:
// for a settings file that could not be written, why in a few words that
// a narrow window's toast shows whole (settings_file_write_reason);
// otherwise the error's display text. The summary says that the setting
// keeps its stored value, and for the file why in a whole sentence
// (settings_file_write_failure); the details name the setting and carry the
// error's display text, with the file and the system's error number.
// Translated; any thread once translation is set up.
FailureReport setting_failure_report(std::string_view heading, std::string_view key,
                                     const SettingsStoreError& error);

// Why the settings file could not be written, in a few words: "the disk is
// full" for ENOSPC, and so on; the system's own text for a number without
// words of ours. Translated.
std::string settings_file_write_reason(int os_error);

// The same as the end of a sentence: "the settings file could not be
// written because the disk is full", and so on. Translated.
std::string settings_file_write_failure(int os_error);

} // namespace vesk
