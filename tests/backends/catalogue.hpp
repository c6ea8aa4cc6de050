// A translation catalogue compiled for one test: msgfmt builds it from
// entries the test lists, and the text domain is bound to it while the
// fixture lives.
#pragma once

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::test {

struct CatalogueEntry {
  std::string context; // msgctxt, empty for none
  std::string english;
  std::string translated;
  std::string english_plural;            // empty for a text without plural forms
  std::vector<std::string> plural_forms; // the translations of a plural text
};

// Binds "vesk-config" to a German catalogue of `entries` (two plural forms,
// n != 1) and selects it with LANGUAGE=de; the destructor puts the C locale
// back, which makes glibc forget what it found.
class ScopedCatalogue {
public:
  explicit ScopedCatalogue(const std::vector<CatalogueEntry>& entries);
  ~ScopedCatalogue();
  ScopedCatalogue(const ScopedCatalogue&) = delete;
  ScopedCatalogue& operator=(const ScopedCatalogue&) = delete;

private:
  TempDir dir_;
  ScopedEnv language_;
};

} // namespace vesk::test
