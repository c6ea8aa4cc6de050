// The lines a full run of each probe that builds the General tab's page
// prints, in order.
#pragma once

namespace vesk::test {

// The expected output is compared whole, so the final line end belongs to it and a further line
// printed by the probe would fail the test.
inline constexpr const char* typing_probe_lines = "typing-focus: retained\n";
// The adjacent literals join into one string of six lines, each with its own line end; a line
// added here without one would run into the next. The backends list below is different: its reader
// appends the line end to each entry, so a line end written there would show up as an empty line
// in the expected text.
inline constexpr const char* vocabulary_probe_lines = "vocabulary-link: opens the list\n"
                                                      "vocabulary-add: persisted\n"
                                                      "vocabulary-duplicate: refused\n"
                                                      "vocabulary-length: refused\n"
                                                      "vocabulary-full: refused\n"
                                                      "vocabulary-remove: persisted\n";
// One line each, without its line end.
inline constexpr const char* backends_probe_lines[] = {
    "backends-discovered: 2",
    "general-order: ok",
    "model-group: lists the installed models",
    "model-group: a dismissed prompt reverts silently",
    "model-group: a pending switch spins on its target",
    "model-group: choosing a model switches to it",
    "mode: shows the active backend's default",
    "mode: a choice is stored as the user's",
    "sounds: the switch writes the setting",
    "sounds: Sound style offers the three sets and previews while on",
    "model-group: a refused switch reverts with a toast",
    "backend-snapshot: read",
    "general-vocabulary: shown whatever the model",
    "backend-apply: read back",
    "backend-apply: a refused change reverts with a toast",
    "diagnostics-report: lists backends",
    "refresh-accelerator: refreshes the tab",
    "setup: reopens the wizard",
    "diagnostics-onboarding: leads to setup",
};

} // namespace vesk::test
