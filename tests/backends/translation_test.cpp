// The texts of the model backends go through the catalogue each time they are made.
#include "backends/backend_error.hpp"
#include "backends/known_model_settings.hpp"
#include "plans/model_family.hpp"
#include "backends/model_setting_apply.hpp"
#include "backends/modelctl_outputs.hpp"
#include "backends/model_setting_commands.hpp"
#include "child_process.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <libintl.h>

#include <clocale>

namespace vesk {
namespace {

// Each English text must match the one the code looks up byte for byte, or the lookup gives back
// the English. Placeholders such as {choices} stay as they are in the German, since the values are
// put in after translation. SetUp writes the entries between quotes without escaping, so none may
// hold a double quote, a backslash or a line break.
constexpr std::pair<const char*, const char*> german_texts[] = {
    {"Streaming output", "Streaming-Ausgabe"},
    {"Emit partial transcription results while speech is being processed.",
     "Teilergebnisse ausgeben, während gesprochen wird."},
    {"This model provides no description for this setting.",
     "Dieses Modell beschreibt diese Einstellung nicht."},
    {"Active", "Aktiv"},
    {"Inactive", "Inaktiv"},
    {"Failed", "Fehlgeschlagen"},
    {"Unknown", "Unbekannt"},
    {"Best for Hindi", "Am besten für Hindi"},
    {"Model control command", "Modellsteuerbefehl"},
    {"value must be one of {choices}", "Wert muss einer von {choices} sein"},
    {"The model did not restart.", "Das Modell wurde nicht neu gestartet."},
    {"{key}: asked for {requested}, read back {actual}",
     "{key}: {requested} verlangt, {actual} gelesen"},
    {"missing", "fehlt"},
};

// Texts translated in a message context: {context, English, German}.
constexpr const char* german_in_context[][3] = {
    {"service state", "failed", "fehlgeschlagen"},
    {"service state", "inactive", "inaktiv"},
};

// Binds the text domain to a catalogue compiled with msgfmt from german_texts.
class GermanCatalogue : public ::testing::Test {
protected:
  void SetUp() override {
    // The entry with the empty msgid is the catalogue's header; its charset tells gettext how to
    // read the umlauts.
    std::string po = "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n";
    for (const auto& [english, german] : german_texts)
      po += std::string("msgid \"") + english + "\"\nmsgstr \"" + german + "\"\n\n";
    // A text with a context is looked up apart from the same text without one, so the lower-case
    // states inside a sentence have their own entries beside the labels "Failed" and "Inactive".
    for (const auto& [context, english, german] : german_in_context)
      po += std::string("msgctxt \"") + context + "\"\nmsgid \"" + english + "\"\nmsgstr \"" +
            german + "\"\n\n";
    test::write_file(dir / "de.po", po);
    // gettext builds this path itself from the bound directory, the language, LC_MESSAGES and the
    // domain. So "de" must be the value the test gives LANGUAGE, and "vesk-config" the domain
    // bound below.
    const auto mo = dir / "locale" / "de" / "LC_MESSAGES" / "vesk-config.mo";
    std::filesystem::create_directories(mo.parent_path());
    const test::ChildRun run =
        test::run_child({"/usr/bin/msgfmt", "-o", mo.string(), (dir / "de.po").string()});
    // Without a catalogue each lookup would give English, so a failed msgfmt stops here with its
    // own message.
    ASSERT_EQ(run.exit_status, 0) << run.err;
    // LANGUAGE counts only once the program's locale is not "C".
    std::setlocale(LC_ALL, "");
    bindtextdomain("vesk-config", (dir / "locale").c_str());
    // Translations come back as UTF-8 whatever the locale's charset is, as the expected texts are
    // written.
    bind_textdomain_codeset("vesk-config", "UTF-8");
  }

  // glibc keeps the translations it found until the locale or a binding
  // changes; setting the locale again drops them, so that later tests see
  // the texts as they are.
  void TearDown() override { std::setlocale(LC_ALL, "C"); }

  static void forget_found_translations() { std::setlocale(LC_ALL, ""); }

  test::TempDir dir;
};

TEST_F(GermanCatalogue, TranslatesEachTimeATextIsMade) {
  ProviderInspection inspection;
  inspection.status = std::vector<ServiceStatus>{{"server", ServiceState::from_report("failed")},
                                                 {"worker", ServiceState::from_report("inactive")}};
  // Makes all the texts anew at each call; a text kept from an earlier call would show up in the
  // wrong language. Both expected lists follow the order of this one.
  const auto texts = [&] {
    const ModelSettingInfo known = describe_model_setting("streaming", std::nullopt);
    // "shared" is no known setting, so its label is the key itself, which is not translated, and
    // its description is the general one.
    const ModelSettingInfo unknown = describe_model_setting("shared", ConfigValue(true));
    return std::vector<std::string>{
        known.label,
        known.description,
        unknown.label,
        unknown.description,
        service_state_label(ServiceState::from_report("active")),
        service_state_label(ServiceState::from_report("inactive")),
        service_state_label(ServiceState::from_report("failed")),
        service_state_label(ServiceState::from_report("activating")),
        model_family_display("vesk-indicconformer").tagline.value_or(""),
        model_family_display("vesk-indicconformer").name,
        format_redacted_failure_line(new_backend_error(BackendSurface::modelctl_app,
                                                       "probe failed: token=abc", "secret stderr")),
        validate_model_setting_value(ModelSettingKind::one_of({"a", "b"}), ConfigValue(true))
            .value_or(""),
        check_model_restart(inspection).value_or(""),
        format_setting_mismatch({"beam-size", std::int64_t{5}, std::nullopt}),
    };
  };
  // Some parts must stay the same in both languages: the key "shared", the name IndicConformer,
  // the reported word "activating" and the message after the surface's label. The secret is
  // redacted in both, and the standard error appears in neither.
  const std::vector<std::string> english = {
      "Streaming output",
      "Emit partial transcription results while speech is being processed.",
      "shared",
      "This model provides no description for this setting.",
      "Active",
      "Inactive",
      "Failed",
      "Unknown (activating)",
      "Best for Hindi",
      "IndicConformer",
      "Model control command: probe failed: token=[redacted]",
      "value must be one of a, b",
      "The model did not restart.\nserver (failed), worker (inactive)",
      "beam-size: asked for 5, read back missing",
  };
  EXPECT_EQ(texts(), english);
  {
    // Holds for this block only, so that the last check runs without it.
    test::ScopedEnv language("LANGUAGE", "de");
    // The mismatch line takes two lookups: "missing" becomes "fehlt" and then fills {actual} in
    // the translated sentence.
    EXPECT_EQ(texts(), (std::vector<std::string>{
                           "Streaming-Ausgabe",
                           "Teilergebnisse ausgeben, während gesprochen wird.",
                           "shared",
                           "Dieses Modell beschreibt diese Einstellung nicht.",
                           "Aktiv",
                           "Inaktiv",
                           "Fehlgeschlagen",
                           "Unbekannt (activating)",
                           "Am besten für Hindi",
                           "IndicConformer",
                           "Modellsteuerbefehl: probe failed: token=[redacted]",
                           "Wert muss einer von a, b sein",
                           "Das Modell wurde nicht neu gestartet.\nserver (fehlgeschlagen), "
                           "worker (inaktiv)",
                           "beam-size: 5 verlangt, fehlt gelesen",
                       }));
  }
  // The first English pass found no translations, so nothing had to be dropped before the German
  // one. That pass did find some, and without this call they could still be returned below.
  forget_found_translations();
  EXPECT_EQ(texts(), english);
}

} // namespace
} // namespace vesk
