// Message translation of vesk-config: the text domain and where its catalogues lie.
#pragma once

namespace vesk {

// Binds the text domain "vesk-config" (UTF-8) to the first data directory
// whose "locale" subdirectory holds a catalogue for one of the user's
// languages: VESK_CONFIG_LOCALEDIR when set, non-empty and UTF-8, then each
// of XDG_DATA_DIRS. Every failure is ignored silently: the texts then stay
// untranslated. Call once on the main thread before any text is translated.
void init_translation();

} // namespace vesk
