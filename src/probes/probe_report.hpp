// How every probe reports: one line per passed check on standard output,
// one sentence for the first failure on standard error, and the sentences
// the probes share for what they need before their first check.
#pragma once

#include <string>
#include <string_view>

namespace vesk {

// Writes "{key}: {verdict}" and a line feed on standard output, flushed at
// once so that the lines of a probe that later stops are all there.
void write_probe_line(std::string_view key, std::string_view verdict);

// Writes `sentence` and a line feed on standard error and gives the exit
// status of a failed probe, 1.
int fail_probe(std::string_view sentence);

// A put-back of the user's settings or desktop keys that did not land
// (run once the probe's checks are over, often from a destructor): writes
// `sentence` and a line feed on standard error at once and counts it, so
// that the probe's run fails however its checks ended (probe_modes).
void fail_put_back(std::string_view sentence);
// The put-backs that failed in this process so far.
int put_back_failures();

// "true" or "false": a boolean as the sentences write it.
std::string probe_truth(bool value);

// "vesk-config {probe} probe {problem}": the form of every probe's own
// set-up sentence. `probe` is the probe's name as the sentences write it:
// template, accessibility, typing, vocabulary, onboarding, onboarding
// control, shortcut, unsupported shortcut or backends.
std::string probe_sentence(std::string_view probe, std::string_view problem);

// "vesk-config {probe} probe could not initialize GTK: {error}".
std::string probe_gtk_failure(std::string_view probe, std::string_view error);
// Why gtk_init_check failed, which it does not tell: "cannot open the
// display {name}" with WAYLAND_DISPLAY or DISPLAY, or "no display is set".
std::string probe_display_error();
// "vesk-config {probe} probe could not open the settings store: {error}".
std::string probe_store_failure(std::string_view probe, std::string_view error);
// "vesk-config {probe} probe needs a session bus".
std::string probe_bus_missing(std::string_view probe);
// "vesk-config {probe} probe found no settings rows".
std::string probe_rows_missing(std::string_view probe);
// "vesk-config {probe} probe could not record the desktop's shortcuts:
// {error}": a probe that could not record what it may write writes nothing.
std::string probe_record_failure(std::string_view probe, std::string_view error);

// The answer of a probe whose checks are not part of this build: writes
// "vesk-config {probe} probe is not built yet" on standard error and gives
// 1. Starts no toolkit and connects to no bus.
int report_probe_not_built(std::string_view probe);

} // namespace vesk
