/*
 * Checks unicode_lower against fixed input and output pairs, once under the default locale and
 * again under a compiled Turkish locale, so it shows the result does not depend on the process
 * locale.
 */
#include "text/unicode_lower.hpp"

#include <gtest/gtest.h>

#include <string>

#include "turkish_locale.hpp"

namespace kyv::text {
namespace {

struct Case {
  std::string in;
  std::string out;
};

// Both tests share these cases, so both locales must give the same output byte for byte.
const Case kCases[] = {
    {"IRIS-1.21.1.JAR", "iris-1.21.1.jar"},
    {"Ёлка.jar", "ёлка.jar"},
    {"ΟΔΟΣ", "οδος"},       // final sigma
    {"\u0130", "i\u0307"},  // capital I with dot: the full mapping adds the combining dot
    {"\u212A", "k"},        // Kelvin sign
    {"already lower", "already lower"},
    {"", ""},
    {"a\xff"
     "b",
     "a\uFFFD"
     "b"},
};

TEST(UnicodeLower, FullMappingUnderTheRootLocale) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(unicode_lower(c.in), c.out);
  }
}

TEST(UnicodeLower, TheProcessLocaleChangesNothing) {
  test::TurkishLocale turkish;
  if (!turkish.active()) GTEST_SKIP() << "no Turkish locale can be compiled on this machine";
  // Under Turkish C-library case mapping "I" would become dotless "ı", so "iris" shows that the
  // locale is ignored.
  EXPECT_EQ(unicode_lower("IRIS"), "iris");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(unicode_lower(c.in), c.out);
  }
}

}  // namespace
}  // namespace kyv::text
