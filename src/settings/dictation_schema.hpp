// The dictation daemon's settings schema: its id and the keys this program
// knows by name. The daemon owns the schema; everything else about a key
// (its type, range and texts) is read from the schema itself.
#pragma once

namespace vesk::dictation_schema {

inline constexpr const char* schema_id = "com.halvaren.Vesk.Dictation";

// The keys of the General tab's fixed order, first to last.
inline constexpr const char* streaming_mode = "streaming-mode";
inline constexpr const char* hud_style = "hud-style";
inline constexpr const char* sounds = "sounds";
inline constexpr const char* sound_set = "sound-set";
inline constexpr const char* silence_timeout = "silence-timeout";
inline constexpr const char* vocabulary = "vocabulary";
// The spoken language, shown in the Language group instead.
inline constexpr const char* language = "language";

// The choices of streaming-mode that the active model's streaming support
// picks between while the user has chosen neither.
inline constexpr const char* streaming_choice = "streaming";
inline constexpr const char* batch_choice = "batch";

} // namespace vesk::dictation_schema
