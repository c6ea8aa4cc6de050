// SettingsFileBackend: the GSettings backend that every keyfile setting of
// this program goes through, in place of GLib's keyfile backend, which
// replaces its file with whatever part of the new text reached the disk
// (GLib 2.74 renames its half-written copy over the file on a full disk).
// A write here replaces the file only once the whole new text is on the
// disk, so a full disk, a read-only or immutable folder or an I/O error
// leave the file byte for byte as it was, and the write fails with the
// system's reason.
#pragma once

#include "platform-core/glib_ptr.hpp"

#ifndef G_SETTINGS_ENABLE_BACKEND
#define G_SETTINGS_ENABLE_BACKEND
#endif
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include <optional>
#include <string>

G_BEGIN_DECLS

#define VESK_TYPE_SETTINGS_FILE_BACKEND (settings_file_backend_get_type())
G_DECLARE_FINAL_TYPE(SettingsFileBackend, settings_file_backend, VESK, SETTINGS_FILE_BACKEND,
                     GSettingsBackend)

G_END_DECLS

namespace vesk {

// Why a setting did not reach its keyfile. Nothing of the file changed.
struct SettingsFileError {
  enum class Kind {
    // The file is there but does not read (or cannot be read): writing it
    // would drop what follows the faulty line, so nothing is written.
    Unreadable,
    // The new text could not be stored whole: no room, a read-only or
    // immutable file or folder, an I/O error.
    Unwritable,
  };

  Kind kind = Kind::Unwritable;
  std::string path; // the file written, links followed
  int code = 0;     // Unwritable: the system's error number (errno)
  // Unreadable: the file, the line and what to do, as check_settings_keyfile
  // gives it.
  std::string detail;

  static SettingsFileError unreadable(std::string path, std::string detail);
  static SettingsFileError unwritable(std::string path, int code);

  // Unwritable: "the settings file {path} could not be written: {system
  // text} (os error {code})"; Unreadable: "cannot read the settings file:
  // {detail}". Not translated: it is shown after a translated lead-in.
  std::string message() const;

  bool operator==(const SettingsFileError&) const = default;
};

// A backend on the keyfile at `path` (UTF-8; keys at "/{group}/{key}", as
// GLib's keyfile backend with root path "/" keeps them), with the
// administrator's defaults and locks read once from `defaults_dir`'s
// "defaults" and "locks" files (none: GLib's own place on this system,
// /etc/glib-2.0/settings). Reads give what GLib's keyfile backend gives for
// the same file. Each write or reset reads the file again first, so that
// every group another program wrote since stays, and writes the whole new
// text to a new file in the same folder, flushed to the disk, which then
// replaces the file in one rename; the file's own mode becomes 0600, as
// GLib's backend leaves it. A failure leaves the file as it was, fails the
// write (g_settings_set_* gives false) and is noted where the writing
// thread asks (SettingsFileWrites); a locked key is refused without a note.
// A change of the file by anyone else reaches this backend's settings
// objects as change notices on the main context that was the creating
// thread's default. Any thread.
Ref<GSettingsBackend> settings_file_backend_new(const std::string& path,
                                                std::optional<std::string> defaults_dir = {});

// Reads the file of `backend` (null: the default backend) again now, when
// it is a SettingsFileBackend, and tells of every key whose stored text
// changed, as the file's monitor would once the main context runs: a caller
// about to change a value it reads (a list less one entry) reads what the
// file holds now, another program's write or the file's deletion included.
// Blocks on the file system. Any thread; the change notices reach each
// settings object on its own main context.
void settings_file_backend_catch_up(GSettingsBackend* backend);

// Makes GSettings take SettingsFileBackend wherever it would take GLib's
// keyfile backend: when GSETTINGS_BACKEND is "keyfile", and when it is unset
// and no backend GSettings prefers (dconf) is installed. The default
// instance works on $XDG_CONFIG_HOME/glib-2.0/settings/keyfile, as GLib's
// does. Leaves GSETTINGS_BACKEND alone, so the programs this process starts
// choose as the user's environment says. Call it before anything in the
// process uses GSettings: GLib picks its default backend once. Idempotent.
void use_settings_file_backend();

// Collects, on the calling thread while it lives, the failures of the
// writes and resets that SettingsFileBackend could not store: GSettings'
// writes say only that they failed, and its resets not even that. Records
// nest; each sees the failures of its own lifetime. Main thread or any
// other, one thread per record.
class SettingsFileWrites {
public:
  SettingsFileWrites();
  ~SettingsFileWrites();
  SettingsFileWrites(const SettingsFileWrites&) = delete;
  SettingsFileWrites& operator=(const SettingsFileWrites&) = delete;

  // The first failure since this record began, or none.
  const std::optional<SettingsFileError>& failure() const { return failure_; }

  // Notes `error` in every record of the calling thread that has none yet.
  static void note(const SettingsFileError& error);

private:
  SettingsFileWrites* outer_;
  std::optional<SettingsFileError> failure_;
};

} // namespace vesk
