/*
 * Checks the four-part version type. Parsing trims surrounding blanks and compares each part as a
 * number. Every other form raises ValueError with one fixed message. is_newer compares a candidate
 * string with current_version and treats an unparsable or absent candidate as not newer.
 */
#include "app/core/base/app_version.h"

#include <gtest/gtest.h>

#include "app/core/base/errors.h"

namespace orvanta::app_version {
namespace {

TEST(Version, ParseAndOrder) {
  EXPECT_EQ(Version::parse(std::string(" 1.2.3.4 ")), (Version{1, 2, 3, 4}));
  EXPECT_EQ(Version::parse(std::string("0.0.0.0")).str(), "0.0.0.0");
  // The order is numeric, not textual: 9 comes before 10 in the last part, though "10" sorts first
  // as text.
  EXPECT_LT(Version::parse(std::string("1.0.0.9")), Version::parse(std::string("1.0.0.10")));
  EXPECT_LT(Version::parse(std::string("1.9.9.9")), Version::parse(std::string("2.0.0.0")));
  EXPECT_EQ(current_version().str(), "1.0.0.2");
}

TEST(Version, RefusesOtherForms) {
  for (const char* bad :
       {"1.0.0", "1.0.0.02", "01.0.0.0", "1.0.0.0.0", "a.b.c.d", "", "1.0.-1.0", "1..0.0"}) {
    try {
      Version::parse(std::string(bad));
      ADD_FAILURE() << bad;
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("Versión inválida (se espera MAJOR.MINOR.PATCH.BUILD): '") + bad + "'");
    }
  }
  EXPECT_THROW(Version::parse(std::nullopt), ValueError);
}

TEST(Version, IsNewer) {
  EXPECT_TRUE(is_newer(std::string("1.0.0.3")));
  EXPECT_TRUE(is_newer(std::string("2.0.0.0")));
  EXPECT_FALSE(is_newer(std::string("1.0.0.2")));
  EXPECT_FALSE(is_newer(std::string("1.0.0.1")));
  EXPECT_FALSE(is_newer(std::string("garbage")));
  EXPECT_FALSE(is_newer(std::nullopt));
}

}  // namespace
}  // namespace orvanta::app_version
