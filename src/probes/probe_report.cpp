// The probes' report lines and their shared failure sentences.
#include "probes/probe_report.hpp"

#include <glib.h>

#include <cstdio>

namespace vesk {
namespace {

// Turns the probes' results into text and sends them out: verdicts to standard output, failures to
// standard error, both through this one writer. It takes a view that need not end in a null, so it
// copies the text, adds the line feed and passes an explicit length. The sentence builders only
// return text; a caller hands it on, for instance to fail_probe, whose 1 can serve directly as the
// probe's exit status. Failed put-backs also raise a process-wide count.
void write_line(std::FILE* stream, std::string_view text) {
  std::string line(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

} // namespace

void write_probe_line(std::string_view key, std::string_view verdict) {
  std::string line(key);
  line += ": ";
  line += verdict;
  write_line(stdout, line);
}

int fail_probe(std::string_view sentence) {
  write_line(stderr, sentence);
  return 1;
}

namespace {

// Main thread: the probes put back on it.
int failed_put_backs = 0;

} // namespace

void fail_put_back(std::string_view sentence) {
  write_line(stderr, sentence);
  // The count is not reset between probes: failing_put_backs reads it before and after a run and
  // compares, so one increment is enough to turn a status of 0 into 1.
  ++failed_put_backs;
}

int put_back_failures() {
  return failed_put_backs;
}

std::string probe_sentence(std::string_view probe, std::string_view problem) {
  std::string sentence = "vesk-config ";
  sentence += probe;
  sentence += " probe ";
  sentence += problem;
  return sentence;
}

std::string probe_gtk_failure(std::string_view probe, std::string_view error) {
  return probe_sentence(probe, "could not initialize GTK: " + std::string(error));
}

std::string probe_store_failure(std::string_view probe, std::string_view error) {
  return probe_sentence(probe, "could not open the settings store: " + std::string(error));
}

std::string probe_bus_missing(std::string_view probe) {
  return probe_sentence(probe, "needs a session bus");
}

std::string probe_rows_missing(std::string_view probe) {
  return probe_sentence(probe, "found no settings rows");
}

std::string probe_record_failure(std::string_view probe, std::string_view error) {
  return probe_sentence(probe, "could not record the desktop's shortcuts: " + std::string(error));
}

int report_probe_not_built(std::string_view probe) {
  return fail_probe(probe_sentence(probe, "is not built yet"));
}

std::string probe_truth(bool value) {
  return value ? "true" : "false";
}

std::string probe_display_error() {
  // An empty variable counts as unset: with WAYLAND_DISPLAY empty and DISPLAY ":0", the answer is
  // "cannot open the display :0". When both are filled, only the Wayland name is given.
  if (const char* display = g_getenv("WAYLAND_DISPLAY"); display && *display)
    return std::string("cannot open the display ") + display;
  if (const char* display = g_getenv("DISPLAY"); display && *display)
    return std::string("cannot open the display ") + display;
  return "no display is set";
}

} // namespace vesk
