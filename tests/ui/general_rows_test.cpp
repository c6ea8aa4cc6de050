// The General tab on a real keyfile store: its rows in order, what each
// kind writes, the 250 ms text debounce, refused writes, changes made
// elsewhere, the unavailable page and a text edit that outlives its window.
#include "accessible_checks.hpp"
#include "child_process.hpp"
#include "no_bus_child.hpp"
#include "fake_settings_store.hpp"
#include "general_tab_fixture.hpp"
#include "ui/switch_row.hpp"
#include "ui/spin_row.hpp"

#include "layout_checks.hpp"
#include "log_checks.hpp"
#include "small_filesystem.hpp"
#include "stall_meter.hpp"

#include <gmock/gmock.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <iostream>
#include <map>
#include <system_error>
#include <thread>

#include <unistd.h>

namespace vesk::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using namespace std::chrono_literals;

class GeneralRowsTest : public UiTest {
protected:
  GeneralTab tab_;
};

bool has_description(GtkWidget* widget, const char* text) {
  return has_accessible_text(widget, GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, text);
}

TEST_F(GeneralRowsTest, ShowsTheSixSettingsInOrderAndTheLanguageInItsOwnGroup) {
  tab_.show();
  EXPECT_THAT(tab_.titles(), ElementsAre("When to transcribe", "Indicator style",
                                         "Sounds on start, stop and error", "Sound style",
                                         "Stop after silence (seconds)", "Vocabulary"));
  EXPECT_TRUE(ADW_IS_COMBO_ROW(tab_.row("When to transcribe")));
  EXPECT_TRUE(VESK_IS_SWITCH_ROW(tab_.row("Sounds on start, stop and error")));
  EXPECT_TRUE(VESK_IS_SPIN_ROW(tab_.row("Stop after silence (seconds)")));
  EXPECT_STREQ(gtk_widget_get_name(tab_.row("Vocabulary")), "vocabulary-link");

  const auto language = tab_.rows(GTK_WIDGET(tab_.language_group_));
  ASSERT_EQ(language.size(), 1u);
  EXPECT_TRUE(ADW_IS_ENTRY_ROW(language[0]));
  EXPECT_STREQ(adw_preferences_row_get_title(language[0]), "Spoken language");
  EXPECT_STREQ(gtk_widget_get_name(GTK_WIDGET(language[0])), "vesk-setting-client-language");
  EXPECT_EQ(find_widget(GTK_WIDGET(tab_.page_), [](GtkWidget* w) { return ADW_IS_ENTRY_ROW(w); }),
            nullptr)
      << "the language row is not on the General page";
  EXPECT_STREQ(adw_preferences_group_get_title(tab_.language_group_), "Language");

  // Rows show their title only; the vocabulary's link row tells its count.
  for (AdwPreferencesRow* row : tab_.rows()) {
    const char* subtitle =
        ADW_IS_ACTION_ROW(row) ? adw_action_row_get_subtitle(ADW_ACTION_ROW(row)) : nullptr;
    if (GTK_WIDGET(row) == tab_.row("Vocabulary"))
      EXPECT_STREQ(subtitle, "0 words or phrases");
    else
      EXPECT_TRUE(!subtitle || !*subtitle) << adw_preferences_row_get_title(row);
  }
  // A write asked for would be in flight (its row pending) or recorded, and
  // a text row's write would have started its pause.
  drain();
  EXPECT_TRUE(tab_.settled());
  EXPECT_THAT(tab_.debounce_->pauses, IsEmpty());
  EXPECT_THAT(tab_.record_->copy(), IsEmpty()) << "building the page wrote";
}

TEST_F(GeneralRowsTest, TheSchemaDescriptionIsTheAccessibleDescription) {
  GeneralTab tab("extended");
  tab.show();
  GtkWidget* streaming = tab.row("When to transcribe");
  EXPECT_TRUE(has_description(streaming, "Show words as you speak, or all at once when you stop."));
  const char* subtitle = adw_action_row_get_subtitle(ADW_ACTION_ROW(streaming));
  EXPECT_TRUE(!subtitle || !*subtitle) << subtitle;
  EXPECT_TRUE(has_description(tab.row("Vocabulary"), "Names & words the model should <b>know</b>."))
      << "trimmed and kept literally";
  EXPECT_FALSE(gtk_test_accessible_has_property(GTK_ACCESSIBLE(tab.row("Indicator style")),
                                                GTK_ACCESSIBLE_PROPERTY_DESCRIPTION))
      << "a key without a description tells none";
}

TEST_F(GeneralRowsTest, EachKindWritesItsSchemaType) {
  tab_.show();
  switch_row_set_active(VESK_SWITCH_ROW(tab_.row("Sounds on start, stop and error")), false);
  spin_row_set_value(VESK_SPIN_ROW(tab_.row("Stop after silence (seconds)")), 7.5);
  // The sound style's choices list the default first: Chime, Bird, Voice...
  AdwComboRow* style = ADW_COMBO_ROW(tab_.row("Sound style"));
  adw_combo_row_set_selected(style, 6);
  AdwComboRow* hud = ADW_COMBO_ROW(tab_.row("Indicator style"));
  adw_combo_row_set_selected(hud, 2);
  GtkWidget* language = tab_.row("Spoken language");
  gtk_editable_set_text(GTK_EDITABLE(language), "fr");
  g_signal_emit_by_name(language, "apply");
  g_signal_emit_by_name(tab_.row("Vocabulary"), "activated");
  settle();
  GtkWidget* add = find_widget(GTK_WIDGET(tab_.view_), [](GtkWidget* w) {
    return ADW_IS_ENTRY_ROW(w) && g_strcmp0(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(w)),
                                            "Add a word or phrase") == 0;
  });
  ASSERT_NE(add, nullptr);
  gtk_editable_set_text(GTK_EDITABLE(add), "Halvaren");
  g_signal_emit_by_name(add, "entry-activated");
  const bool done =
      iterate_until([&] { return tab_.settled() && tab_.record_->copy().size() == 6; });
  if (!done) {
    for (const auto& write : tab_.record_->copy())
      ADD_FAILURE() << "wrote " << write.key << " " << debug_repr(write.value);
    for (const auto& row : tab_.model_->settings_state_copy().rows)
      ADD_FAILURE() << row.descriptor.key.str() << " " << debug_repr(row.shown)
                    << (row.pending ? " pending" : "");
  }
  ASSERT_TRUE(done);
  const std::string keyfile = tab_.keyfile();
  for (const char* line : {"sounds=false", "silence-timeout=8", "sound-set='koto'",
                           "hud-style='vumeter'", "language='fr'", "vocabulary=['Halvaren']"})
    EXPECT_THAT(keyfile, HasSubstr(line));
  // (silence-timeout=8: 7.5 rounds half away from zero.)
}

TEST_F(GeneralRowsTest, ATextRowWritesOnce250msAfterItsLastChange) {
  tab_.debounce_->hold = true;
  tab_.show();
  GtkWidget* language = tab_.row("Spoken language");
  for (const char* text : {"e", "es", "es-", "es-M", "es-MX"}) {
    gtk_editable_set_text(GTK_EDITABLE(language), text);
    drain();
    EXPECT_THAT(tab_.writes_of("language"), IsEmpty()) << "written before its pause ended";
  }
  EXPECT_EQ(tab_.debounce_->pauses,
            std::vector<std::chrono::nanoseconds>(5, std::chrono::milliseconds(250)))
      << "each change starts the pause again";
  ASSERT_TRUE(tab_.end_pause());
  ASSERT_TRUE(iterate_until([&] { return !tab_.writes_of("language").empty(); }));
  ASSERT_TRUE(iterate_until([&] { return tab_.settled(); }));
  drain();
  const auto writes = tab_.writes_of("language");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].value, SettingValue::text("es-MX"));
  EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(language)), "es-MX");
  EXPECT_TRUE(gtk_widget_get_sensitive(language));

  // Typing a character and deleting it again writes nothing, even once
  // every pause has ended.
  gtk_editable_set_text(GTK_EDITABLE(language), "es-MXx");
  gtk_editable_set_text(GTK_EDITABLE(language), "es-MX");
  tab_.debounce_->hold = false;
  tab_.end_pause();
  drain();
  EXPECT_TRUE(tab_.settled());
  EXPECT_EQ(tab_.writes_of("language").size(), 1u);
}

TEST_F(GeneralRowsTest, ApplyingWritesAtOnceAndOnlyAChangedText) {
  // The pause never ends by itself: a write comes from the apply.
  tab_.debounce_->hold = true;
  tab_.show();
  GtkWidget* language = tab_.row("Spoken language");
  gtk_editable_set_text(GTK_EDITABLE(language), "de");
  g_signal_emit_by_name(language, "apply");
  ASSERT_TRUE(iterate_until([&] { return !tab_.writes_of("language").empty(); }));
  ASSERT_TRUE(iterate_until([&] { return tab_.settled(); }));
  g_signal_emit_by_name(language, "apply");
  // The pause the change started, were it still running, would write now.
  tab_.debounce_->hold = false;
  tab_.end_pause();
  drain();
  EXPECT_TRUE(tab_.settled());
  EXPECT_EQ(tab_.writes_of("language").size(), 1u) << "the timeout was cancelled, and an "
                                                      "unchanged text is not written";
}

// The answer for the text last written arrives while the user has typed on.
TEST_F(GeneralRowsTest, ALateAnswerKeepsWhatTheUserTypedSince) {
  tab_.debounce_->hold = true;
  tab_.show();
  auto gate = std::make_shared<Gate>();
  {
    std::lock_guard lock(tab_.record_->mutex);
    tab_.record_->gate = gate;
  }
  GtkWidget* language = tab_.row("Spoken language");
  gtk_editable_set_text(GTK_EDITABLE(language), "ab");
  drain();
  ASSERT_TRUE(tab_.end_pause());
  ASSERT_TRUE(iterate_until([&] { return tab_.record_->arrivals() == 1; }));
  // The newer text's pause runs until the older text's answer is in.
  gtk_editable_set_text(GTK_EDITABLE(language), "abc");
  drain();
  gate->open();
  ASSERT_TRUE(iterate_until([&] {
    auto row = tab_.model_->find_setting("language");
    return row->shown == SettingValue::text("ab") && !row->pending;
  }));
  EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(language)), "abc");
  ASSERT_TRUE(tab_.end_pause()) << "the newer text's pause is still running";
  ASSERT_TRUE(iterate_until([&] {
    return tab_.model_->find_setting("language")->shown == SettingValue::text("abc") &&
           tab_.settled();
  }));
  EXPECT_THAT(tab_.keyfile(), HasSubstr("language='abc'"));
  EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(language)), "abc");
}

// The user breaks the settings file by hand while the tab is open, then
// turns a switch: GLib has reloaded the file as the lines above the broken
// one, and writing would replace the file with them. The write is refused
// with the file's line, the switch goes back, and the file stays byte for
// byte as the user left it.
TEST_F(GeneralRowsTest, AnEditWhileTheSettingsFileDoesNotParseWritesNothing) {
  tab_.show();
  const std::filesystem::path path = tab_.home_.path() / "config/glib-2.0/settings/keyfile";
  const std::string broken = "[com/halvaren/Vesk/Dictation]\n"
                             "vocabulary=['Halvaren']\n"
                             "sounds false\n"
                             "language='fr'\n"
                             "[org/gnome/desktop/interface]\n"
                             "color-scheme='prefer-dark'\n";
  write_file(path, broken);
  GtkWidget* sounds = tab_.row("Sounds on start, stop and error");
  switch_row_set_active(VESK_SWITCH_ROW(sounds), false);
  ASSERT_TRUE(iterate_until([&] { return tab_.settled() && !tab_.toasts().empty(); }));
  settle();
  const std::string cause = "cannot read the settings file: " + path.string() +
                            ", line 3: it is not a [group] line, a key=value line or a comment: "
                            "\"sounds false\". Correct or delete that line";
  ASSERT_EQ(tab_.toasts().size(), 2u);
  EXPECT_THAT(tab_.toasts()[0], HasSubstr("Could not save the setting: " + cause));
  EXPECT_EQ(tab_.toasts()[1], "Details");
  EXPECT_TRUE(switch_row_get_active(VESK_SWITCH_ROW(sounds)));
  EXPECT_EQ(tab_.keyfile(), broken);
  auto report = open_failure_details(GTK_WIDGET(tab_.overlay_), tab_.window_);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->summary,
            "Nothing was written to the settings file, and the setting keeps its stored value.");
  EXPECT_THAT(report->details, HasSubstr("Setting: sounds"));
  EXPECT_THAT(report->details, HasSubstr(cause));
  gtk_window_destroy(report->dialog);
  report.reset();
}

// The user deletes the settings file while the tab is open, then turns a
// switch. The file that comes back holds that switch alone: not the values
// the tab had read, nor the other programs' groups that shared the file.
// The rows then show what the file holds.
TEST_F(GeneralRowsTest, AnEditAfterTheSettingsFileWasDeletedWritesOnlyItsOwnKey) {
  const std::filesystem::path path = tab_.home_.path() / "config/glib-2.0/settings/keyfile";
  write_file(path, "[com/halvaren/Vesk/Dictation]\n"
                   "vocabulary=['Halvaren']\n"
                   "language='fr'\n"
                   "[org/gnome/desktop/interface]\n"
                   "color-scheme='prefer-dark'\n");
  tab_.show();
  GtkWidget* language = tab_.row("Spoken language");
  ASSERT_STREQ(gtk_editable_get_text(GTK_EDITABLE(language)), "fr");
  std::filesystem::remove(path);
  switch_row_set_active(VESK_SWITCH_ROW(tab_.row("Sounds on start, stop and error")), false);
  ASSERT_TRUE(iterate_until([&] { return tab_.settled(); }));
  EXPECT_EQ(tab_.keyfile(), "[com/halvaren/Vesk/Dictation]\nsounds=false\n");
  EXPECT_TRUE(
      iterate_until([&] { return *gtk_editable_get_text(GTK_EDITABLE(language)) == '\0'; }));
  EXPECT_STREQ(adw_action_row_get_subtitle(ADW_ACTION_ROW(tab_.row("Vocabulary"))),
               "0 words or phrases");
  EXPECT_FALSE(switch_row_get_active(VESK_SWITCH_ROW(tab_.row("Sounds on start, stop and error"))));
  EXPECT_THAT(tab_.toasts(), IsEmpty());
}

TEST_F(GeneralRowsTest, ARefusedWriteIsToldOnceAndPutBackWithoutWritingAgain) {
  tab_.record_->refusals.emplace(
      "sounds", SettingsStoreError::invalid_value("sounds", "value is outside the schema range"));
  tab_.show();
  GtkWidget* sounds = tab_.row("Sounds on start, stop and error");
  switch_row_set_active(VESK_SWITCH_ROW(sounds), false);
  ASSERT_TRUE(iterate_until([&] { return tab_.settled() && !tab_.toasts().empty(); }));
  settle();
  EXPECT_THAT(tab_.toasts(), ElementsAre("Could not save the setting: invalid value for sounds: "
                                         "value is outside the schema range",
                                         "Details"));
  EXPECT_TRUE(switch_row_get_active(VESK_SWITCH_ROW(sounds)));
  // Putting the switch back wrote nothing: no write is in flight.
  drain();
  EXPECT_TRUE(tab_.settled());
  EXPECT_EQ(tab_.writes_of("sounds").size(), 1u);
  EXPECT_THAT(tab_.keyfile(), Not(HasSubstr("sounds=")));
}

// The settings file, shared with other programs, on a small file system
// that cannot take the write: turning a switch leaves the file byte for
// byte as it was, the switch goes back to the stored value, and the failure
// toast says the setting was not saved and why, with the file and the
// system's error in its Details.
TEST_F(GeneralRowsTest, ASwitchTheDiskCannotStoreGoesBackAndTheToastSaysWhy) {
  const std::string before =
      keyfile_among_others("[com/halvaren/Vesk/Dictation]\nsounds=true\nlanguage='fr'\n", 12177);
  // The few words of the toast, and the sentence of its report.
  const std::map<int, std::pair<std::string, std::string>> causes{
      {ENOSPC,
       {"the disk is full", "the settings file could not be written because the disk is full"}},
      {EROFS,
       {"the disk is read-only",
        "the settings file could not be written because its folder is read-only"}},
      {EPERM,
       {"the file is locked", "the settings file could not be written because it or its folder "
                              "is locked against changes"}},
  };
  for (const DiskFault& fault : disk_faults()) {
    SCOPED_TRACE(fault.name);
    std::unique_ptr<SmallFilesystem> disk;
    GeneralTab tab;
    const std::filesystem::path folder = tab.home_.path() / "config/glib-2.0/settings";
    const std::filesystem::path path = folder / "keyfile";
    auto mounted = SmallFilesystem::mount(folder.parent_path(), 8);
    if (!mounted)
      GTEST_SKIP() << mounted.error();
    disk = std::move(*mounted);
    std::filesystem::create_directories(folder);
    write_file(path, before);
    tab.show();
    if (auto made = fault.apply(*disk, folder); !made) {
      std::cout << "skipped " << fault.name << ": " << made.error() << "\n";
      gtk_window_destroy(tab.window_);
      continue;
    }
    GtkWidget* sounds = tab.row("Sounds on start, stop and error");
    switch_row_set_active(VESK_SWITCH_ROW(sounds), false);
    ASSERT_TRUE(iterate_until([&] { return tab.settled() && !tab.toasts().empty(); }));
    EXPECT_EQ(tab.keyfile(), before);
    EXPECT_TRUE(switch_row_get_active(VESK_SWITCH_ROW(sounds)));
    const std::string heading = "Could not save the setting: " + causes.at(fault.code).first;
    EXPECT_THAT(tab.toasts(), ElementsAre(heading, "Details"));
    // The reason shows whole in a narrow window too.
    gtk_window_set_default_size(tab.window_, 360, 900);
    settle();
    GtkWidget* title = find_widget(GTK_WIDGET(tab.overlay_), [&](GtkWidget* w) {
      return GTK_IS_LABEL(w) && heading == gtk_label_get_text(GTK_LABEL(w));
    });
    ASSERT_NE(title, nullptr);
    EXPECT_FALSE(pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(title))))
        << "the toast's title is cut short";
    if (&fault == &disk_faults().front())
      shoot_each_look(tab.window_, "general-setting-not-saved");
    auto report = open_failure_details(GTK_WIDGET(tab.overlay_), tab.window_);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->heading, heading);
    EXPECT_EQ(report->summary, "The setting keeps its stored value: " +
                                   causes.at(fault.code).second + ". Nothing in the file changed.");
    EXPECT_EQ(report->details,
              "Setting: sounds\nMessage: the settings file " + path.string() +
                  " could not be written: " + std::system_category().message(fault.code) +
                  " (os error " + std::to_string(fault.code) + ")");
    if (&fault == &disk_faults().front())
      shoot_each_look(report->dialog, "general-setting-not-saved-details");
    gtk_window_destroy(report->dialog);
    report.reset();
    EXPECT_EQ(tab.keyfile(), before);
    gtk_window_destroy(tab.window_);
    drain();
  }
}

TEST_F(GeneralRowsTest, ChangesMadeElsewhereShowWithoutBeingWrittenBack) {
  tab_.show();
  auto other = tab_.open_store();
  ASSERT_TRUE(other->set_setting("sound-set", SettingValue::choice("drop")));
  ASSERT_TRUE(other->set_setting("sounds", SettingValue::boolean(false)));
  ASSERT_TRUE(other->set_setting("silence-timeout", SettingValue::integer(30)));
  ASSERT_TRUE(other->set_setting("language", SettingValue::text("pt")));
  ASSERT_TRUE(other->set_setting("vocabulary", SettingValue::list({"Halvaren"})));
  ASSERT_TRUE(iterate_until([&] {
    return std::string(gtk_editable_get_text(GTK_EDITABLE(tab_.row("Spoken language")))) == "pt" &&
           adw_combo_row_get_selected(ADW_COMBO_ROW(tab_.row("Sound style"))) == 4;
  }));
  EXPECT_FALSE(switch_row_get_active(VESK_SWITCH_ROW(tab_.row("Sounds on start, stop and error"))));
  EXPECT_EQ(spin_row_get_value(VESK_SPIN_ROW(tab_.row("Stop after silence (seconds)"))), 30);
  EXPECT_STREQ(adw_action_row_get_subtitle(ADW_ACTION_ROW(tab_.row("Vocabulary"))),
               "1 word or phrase");
  // A write back would be in flight, recorded, or (for the text) pausing.
  drain();
  EXPECT_TRUE(tab_.settled());
  EXPECT_THAT(tab_.debounce_->pauses, IsEmpty());
  EXPECT_THAT(tab_.record_->copy(), IsEmpty());
}

// Another program stores a vocabulary of 20 000 words while its page is
// open: the window keeps answering (a 10 ms timer of its main loop never
// waits a second) while the list arrives and while a word of it is removed,
// and the list written then holds every other word.
TEST_F(GeneralRowsTest, TheWindowKeepsAnsweringWhileALongVocabularyArrivesAndIsEdited) {
  tab_.show();
  GtkWidget* link = tab_.row("Vocabulary");
  g_signal_emit_by_name(link, "activated");
  settle();
  std::vector<std::string> words;
  std::string list;
  for (int i = 1; i <= 20'000; ++i) {
    words.push_back("word" + std::to_string(i));
    list += (i > 1 ? ", '" : "'") + words.back() + "'";
  }
  const std::filesystem::path path = tab_.home_.path() / "config/glib-2.0/settings/keyfile";
  const std::string contents = "[com/halvaren/Vesk/Dictation]\nvocabulary=[" + list + "]\n";
  auto subtitle = [&] { return std::string(adw_action_row_get_subtitle(ADW_ACTION_ROW(link))); };
  {
    StallMeter meter;
    // Written as another program writes it, on a thread of its own: the
    // file's own write (a sync on a busy disk) is not the window's wait.
    std::atomic<bool> written = false;
    std::thread writer([&] {
      g_file_set_contents(path.c_str(), contents.c_str(), static_cast<gssize>(contents.size()),
                          nullptr);
      written = true;
    });
    const bool shown =
        iterate_until([&] { return written && subtitle() == "20000 words or phrases"; }, 120s);
    writer.join();
    ASSERT_TRUE(shown);
    settle();
    EXPECT_LT(meter.longest(), 1s) << "while the list arrived";
  }
  GtkWidget* remove = find_widget(GTK_WIDGET(tab_.view_), [](GtkWidget* w) {
    return GTK_IS_BUTTON(w) && g_strcmp0(gtk_widget_get_tooltip_text(w), "Remove") == 0;
  });
  ASSERT_NE(remove, nullptr);
  {
    StallMeter meter;
    g_signal_emit_by_name(remove, "clicked");
    ASSERT_TRUE(iterate_until(
        [&] { return tab_.settled() && subtitle() == "19999 words or phrases"; }, 120s));
    settle();
    EXPECT_LT(meter.longest(), 1s) << "while a word was removed";
  }
  words.erase(words.begin());
  auto stored = tab_.open_store()->get_setting("vocabulary");
  ASSERT_TRUE(stored && stored->if_list());
  EXPECT_EQ(stored->if_list()->size(), words.size());
  EXPECT_TRUE(*stored->if_list() == words) << "the stored list is not the rest in order";
}

TEST_F(GeneralRowsTest, PreviewCanBeUsedOnlyWhileSoundsAreOn) {
  tab_.show();
  GtkWidget* style = tab_.row("Sound style");
  GtkWidget* preview = find_widget(style, [](GtkWidget* w) {
    return GTK_IS_BUTTON(w) && g_strcmp0(gtk_widget_get_tooltip_text(w), "Preview") == 0;
  });
  ASSERT_NE(preview, nullptr);
  EXPECT_TRUE(has_accessible_text(preview, GTK_ACCESSIBLE_PROPERTY_LABEL, "Preview sound style"));
  EXPECT_TRUE(gtk_widget_get_sensitive(preview));
  SwitchRow* sounds = VESK_SWITCH_ROW(tab_.row("Sounds on start, stop and error"));
  switch_row_set_active(sounds, false);
  EXPECT_FALSE(gtk_widget_get_sensitive(preview));
  switch_row_set_active(sounds, true);
  EXPECT_TRUE(gtk_widget_get_sensitive(preview));
  ASSERT_TRUE(iterate_until([&] { return tab_.settled(); }));
}

// The Preview button needs a sound style; without a Sounds switch it can
// always be used.
TEST_F(GeneralRowsTest, PreviewIsThereOnlyWithASoundStyleAndFreeWithoutASwitch) {
  auto rows_of = [](std::vector<SettingDescriptor> descriptors) {
    auto store = std::make_shared<FakeSettingsStore>();
    for (auto& d : descriptors)
      store->add(std::move(d));
    return SettingsModel::load_settings_model(store);
  };
  auto preview_of = [](GtkWidget* page) {
    return find_widget(page, [](GtkWidget* w) {
      return GTK_IS_BUTTON(w) && g_strcmp0(gtk_widget_get_tooltip_text(w), "Preview") == 0;
    });
  };
  const SettingRange styles = SettingRange::choices({"tine", "koto"});
  auto only_style = rows_of({descriptor("sound-set", SettingValue::choice("tine"), styles)});
  Ref<AdwPreferencesGroup> language =
      adopt(ADW_PREFERENCES_GROUP(g_object_ref_sink(build_language_row())));
  Ref<VeskPage> page = adopt(VESK_VESK_PAGE(g_object_ref_sink(build_setting_rows(
      only_style, nullptr, only_style->settings_state_copy().rows, nullptr, language))));
  GtkWidget* preview = preview_of(GTK_WIDGET(page.get()));
  ASSERT_NE(preview, nullptr);
  EXPECT_TRUE(gtk_widget_get_sensitive(preview));

  auto no_style = rows_of({descriptor("sounds", SettingValue::boolean(true)),
                           descriptor("hud-style", SettingValue::choice("bar"),
                                      SettingRange::choices({"bar", "ribbon"}))});
  Ref<VeskPage> other = adopt(VESK_VESK_PAGE(g_object_ref_sink(build_setting_rows(
      no_style, nullptr, no_style->settings_state_copy().rows, nullptr, language))));
  EXPECT_EQ(preview_of(GTK_WIDGET(other.get())), nullptr);
}

// An integer key without a range: its number is shown, a number is written
// as one, and any other text is refused and put back.
TEST_F(GeneralRowsTest, AnIntegerEntryWritesANumberAndRefusesOtherText) {
  GeneralTab tab("extended");
  tab.show();
  GtkWidget* retries = tab.row("Retries");
  ASSERT_TRUE(ADW_IS_ENTRY_ROW(retries));
  EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(retries)), "3");
  gtk_editable_set_text(GTK_EDITABLE(retries), " 12 ");
  g_signal_emit_by_name(retries, "apply");
  ASSERT_TRUE(iterate_until([&] { return tab.settled() && !tab.writes_of("retries").empty(); }));
  EXPECT_THAT(tab.keyfile(), HasSubstr("retries=12"));
  EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(retries)), "12");

  gtk_editable_set_text(GTK_EDITABLE(retries), "many");
  g_signal_emit_by_name(retries, "apply");
  ASSERT_TRUE(iterate_until([&] { return tab.settled() && !tab.toasts().empty(); }));
  EXPECT_THAT(tab.toasts(), Contains("Could not save the setting: invalid value for retries: "
                                     "value is outside the schema range"));
  EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(retries)), "12");
  EXPECT_THAT(tab.keyfile(), HasSubstr("retries=12"));
}

TEST_F(GeneralRowsTest, WithoutTheSchemaTheTabTellsWhy) {
  expect_log(G_LOG_LEVEL_WARNING, "settings unavailable: GSettings schema "
                                  "com.halvaren.Vesk.Dictation is unavailable. *");
  const std::string message = SettingsStoreError::schema_unavailable().message();
  StatusPage* page = build_settings_unavailable_page(message);
  GtkWindow* window = GTK_WINDOW(adw_window_new());
  adw_window_set_content(ADW_WINDOW(window), GTK_WIDGET(page));
  ASSERT_TRUE(present_and_wait(window));
  AdwStatusPage* status = status_page_get_status(page);
  EXPECT_STREQ(adw_status_page_get_title(status), "Vesk Settings Unavailable");
  EXPECT_STREQ(adw_status_page_get_description(status), "Vesk Settings could not start.");
  EXPECT_STREQ(adw_status_page_get_icon_name(status), "dialog-error-symbolic");
  GtkButton* details = status_page_get_details_button(page);
  ASSERT_NE(details, nullptr);
  EXPECT_THAT(label_texts(GTK_WIDGET(details)), ElementsAre("Details"));
  GtkWidget* text = gtk_revealer_get_child(status_page_get_details_revealer(page));
  ASSERT_TRUE(GTK_IS_LABEL(text));
  EXPECT_EQ(gtk_label_get_text(GTK_LABEL(text)), message);
}

// The page of a model that is empty or failed is a status page.
TEST_F(GeneralRowsTest, AnEmptyOrFailedModelShowsAStatusPage) {
  GeneralTab empty("unsupported");
  empty.show();
  ASSERT_TRUE(VESK_IS_STATUS_PAGE(empty.page_));
  EXPECT_STREQ(adw_status_page_get_title(status_page_get_status(VESK_STATUS_PAGE(empty.page_))),
               "No Vesk Settings");
  EXPECT_STREQ(
      adw_status_page_get_description(status_page_get_status(VESK_STATUS_PAGE(empty.page_))),
      "The installed schema does not declare any settings.");
}

} // namespace
} // namespace vesk::test

namespace vesk::test {
namespace {

// The page lets go of its rows when it is disposed, not when its last
// reference goes: a text edit still in its pause is written then, while
// something still holds the page.
TEST_F(GeneralRowsTest, APendingEditIsWrittenWhenThePageIsDisposed) {
  tab_.debounce_->hold = true;
  tab_.show();
  gtk_editable_set_text(GTK_EDITABLE(tab_.row("Spoken language")), "zz");
  drain();
  ASSERT_THAT(tab_.writes_of("language"), IsEmpty());
  Ref<NavigationPage> held = retain(VESK_NAVIGATION_PAGE(tab_.page_));
  gtk_window_destroy(tab_.window_);
  g_object_run_dispose(G_OBJECT(held.get()));
  ASSERT_TRUE(iterate_until([&] { return !tab_.writes_of("language").empty(); }))
      << "the rows outlived the page's dispose";
  ASSERT_TRUE(iterate_until([&] { return tab_.settled(); }));
  EXPECT_EQ(tab_.writes_of("language").size(), 1u);
  EXPECT_EQ(tab_.writes_of("language")[0].value, SettingValue::text("zz"));
}

// A text edit whose window closes before its 250 ms: the application keeps
// running until the edit is written and its answer applied.
TEST_F(GeneralRowsTest, AnEditInAClosingWindowIsWrittenBeforeTheApplicationEnds) {
  GeneralTab tab;
  const std::string id = "com.halvaren.Vesk.Config.Test.p" + std::to_string(getpid());
  Ref<GtkApplication> app = adopt(gtk_application_new(id.c_str(), G_APPLICATION_NON_UNIQUE));
  struct Run {
    GeneralTab* tab;
    bool applied_before_end = false;
  } run{&tab};
  // The edit's pause never ends by itself: the window closes within it.
  tab.debounce_->hold = true;
  g_signal_connect(app.get(), "activate", G_CALLBACK(+[](GtkApplication* app, Run* run) {
                     run->tab->show();
                     gtk_window_set_application(run->tab->window_, app);
                     gtk_editable_set_text(GTK_EDITABLE(run->tab->row("Spoken language")), "zz");
                     g_idle_add_once(
                         [](gpointer window) { gtk_window_destroy(GTK_WINDOW(window)); },
                         run->tab->window_);
                   }),
                   &run);
  g_signal_connect(app.get(), "shutdown", G_CALLBACK(+[](GApplication*, Run* run) {
                     auto row = run->tab->model_->find_setting("language");
                     run->applied_before_end =
                         row->shown == SettingValue::text("zz") && !row->pending;
                   }),
                   &run);
  bool timed_out = false;
  TimerGuard safety(std::chrono::seconds(60), [&] {
    timed_out = true;
    g_application_quit(G_APPLICATION(app.get()));
  });
  EXPECT_EQ(g_application_run(G_APPLICATION(app.get()), 0, nullptr), 0);
  EXPECT_FALSE(timed_out) << "the application did not end once the edit was written";
  EXPECT_TRUE(run.applied_before_end);
  EXPECT_EQ(tab.debounce_->pauses.size(), 1u) << "the edit's one pause, held to the end";
  EXPECT_THAT(tab.keyfile(), HasSubstr("language='zz'"));
  ASSERT_EQ(tab.writes_of("language").size(), 1u);
}

// The page starts its shortcut row's controller and keeps no reference to
// it. On the harness's desktop there is no shortcut service: the row tells
// the command to bind by hand, selectable, and offers no button, whether or
// not the session bus can be reached (nothing but the failed proxy would
// ever refresh it then). The controller, with the key-cap box it holds,
// goes with the page. The run without a bus is a child process of this
// program, whose own bus connection would otherwise be used.
TEST_F(GeneralRowsTest, TheShortcutRowTellsTheCommandToBindByHandAndGoesWithThePage) {
  const bool in_child = in_no_bus_child();
  if (!in_child)
    expect_test_passes_without_a_bus();
  SCOPED_TRACE(in_child ? "no session bus" : "the harness's session bus");

  tab_.show();
  VeskPage* page = VESK_VESK_PAGE(tab_.page_);
  // Borrowed, so that only the page holds the row and its suffix.
  AdwActionRow* row = vesk_page_shortcut_row(page).get();
  const std::string manual =
      "This desktop cannot set up the shortcut. Bind this command to a key in its settings:";
  const std::string command = "gdbus call --session --dest com.halvaren.Vesk.Dictation "
                              "--object-path /com/halvaren/Vesk/Dictation --method "
                              "com.halvaren.Vesk.Dictation.Toggle";
  auto subtitle = [&] {
    const char* text = adw_action_row_get_subtitle(row);
    return std::string(text ? text : "");
  };
  EXPECT_TRUE(iterate_until([&] { return subtitle() == manual; })) << subtitle();
  // The command in the row under it, whole, in monospace, selectable.
  EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(vesk_page_shortcut_command(page).get())));
  GtkLabel* shown = command_box_get_label(vesk_page_shortcut_command(page));
  EXPECT_STREQ(gtk_label_get_text(shown), command.c_str());
  EXPECT_TRUE(gtk_label_get_selectable(shown));
  EXPECT_TRUE(gtk_widget_has_css_class(GTK_WIDGET(shown), "monospace"));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(vesk_page_shortcut_button(page).get())));
  if (!in_child) {
    shoot_each_look(tab_.window_, "general-shortcut-command");
    const TextScale large(1.5);
    shoot_each_look(tab_.window_, "general-shortcut-command-large-text");
  }

  WeakRef<GtkBox> keys(vesk_page_shortcut_keys(page).get());
  gtk_window_destroy(tab_.window_);
  EXPECT_TRUE(iterate_until([&] { return !keys.get(); }))
      << "the shortcut controller outlived its page";
}

} // namespace
} // namespace vesk::test
