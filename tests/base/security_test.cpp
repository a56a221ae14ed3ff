#include "app/core/base/security.h"

#include <gtest/gtest.h>

#include <regex>

namespace orvanta::security {
namespace {

TEST(PasswordHash, FreshSaltEachTimeAndBothVerify) {
  std::string a = hash_password("contraseña segura");
  std::string b = hash_password("contraseña segura");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), 60u);
  EXPECT_EQ(a.rfind("$2b$12$", 0), 0u);
  EXPECT_TRUE(verify_password("contraseña segura", a));
  EXPECT_TRUE(verify_password("contraseña segura", b));
  EXPECT_FALSE(verify_password("contrasena segura", a));
  EXPECT_FALSE(verify_password("", a));
}

TEST(PasswordHash, MalformedHashIsFalseNeverAnError) {
  std::string good = hash_password("x");
  for (std::string bad :
       {std::string(""), std::string("not a hash"), std::string("$2b$12$short"), std::string("ab"),
        good.substr(0, 59), std::string("$1$saltsalt$hashhashhashhashhash"), std::string(60, '$')}) {
    EXPECT_FALSE(verify_password("x", bad)) << bad;
  }
}

TEST(Tokens, LengthAndAlphabet) {
  std::regex url_safe("^[A-Za-z0-9_-]*$");
  std::string t = generate_token();
  EXPECT_EQ(t.size(), 43u);
  EXPECT_TRUE(std::regex_match(t, url_safe));
  EXPECT_EQ(generate_token(16).size(), 22u);
  EXPECT_EQ(generate_token(1).size(), 2u);
  EXPECT_EQ(generate_token(0).size(), 0u);
  EXPECT_NE(generate_token(), generate_token());
}

}  // namespace
}  // namespace orvanta::security
