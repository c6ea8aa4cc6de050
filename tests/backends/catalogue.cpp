// Compiling and binding a test catalogue.
#include "catalogue.hpp"

#include "child_process.hpp"

#include <libintl.h>

#include <clocale>
#include <filesystem>

namespace vesk::test {
namespace {

// Builds a translation catalogue on disk and points gettext at it. The constructor writes the
// entries as .po text, quoting each field with po_string, and has msgfmt compile it under
// locale/de/LC_MESSAGES, where gettext looks for German. Then it sets the locale and binds the
// domain, and the destructor returns to the C locale.
std::string po_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\')
      out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

} // namespace

ScopedCatalogue::ScopedCatalogue(const std::vector<CatalogueEntry>& entries)
    : language_("LANGUAGE", "de") {
  // The entry with the empty msgid is the catalogue's header. Its plural rule picks msgstr[0] for
  // n = 1 and msgstr[1] for other counts, so plural_forms must list the singular first.
  std::string po = "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n"
                   "Plural-Forms: nplurals=2; plural=(n != 1);\\n\"\n\n";
  for (const CatalogueEntry& entry : entries) {
    if (!entry.context.empty())
      po += "msgctxt " + po_string(entry.context) + "\n";
    po += "msgid " + po_string(entry.english) + "\n";
    if (entry.english_plural.empty()) {
      po += "msgstr " + po_string(entry.translated) + "\n\n";
      continue;
    }
    po += "msgid_plural " + po_string(entry.english_plural) + "\n";
    for (std::size_t i = 0; i < entry.plural_forms.size(); ++i)
      po += "msgstr[" + std::to_string(i) + "] " + po_string(entry.plural_forms[i]) + "\n";
    po += "\n";
  }
  write_file(dir_.path() / "de.po", po);
  const auto mo = dir_.path() / "locale" / "de" / "LC_MESSAGES" / "vesk-config.mo";
  std::filesystem::create_directories(mo.parent_path());
  const ChildRun run =
      run_child({"/usr/bin/msgfmt", "-o", mo.string(), (dir_.path() / "de.po").string()});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  // LANGUAGE counts only once the program's locale is not "C".
  std::setlocale(LC_ALL, "");
  bindtextdomain("vesk-config", (dir_.path() / "locale").c_str());
  bind_textdomain_codeset("vesk-config", "UTF-8");
}

ScopedCatalogue::~ScopedCatalogue() {
  std::setlocale(LC_ALL, "C");
}

} // namespace vesk::test
