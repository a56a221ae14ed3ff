#pragma once

// Every secret a test makes (e.firma passwords, private keys, the master secret, SAT tokens) is
// registered here as it is made, and after each test everything the test got to see is searched for
// them: the process's standard error (where the program logs), the output of every program the test
// ran, every failure text the test helpers caught and every failure gtest recorded. A secret found
// fails the test; the failure names the kind of secret and where it showed, never the secret itself.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::test::secrets {

// Shorter texts are not searched for: they would match ordinary words and numbers.
inline constexpr std::size_t MIN_LENGTH = 8;

// Registers a secret under a kind ("contraseña de e.firma", "token SAT", ...).
void add(std::string_view secret, std::string_view kind);
// Private-key material: the Base64 of the key's DER, searched as a slice from the middle of the key
// (which is what a PEM body or a logged Base64 dump would contain), and the PEM marker of private keys.
void add_private_key_der(const std::vector<std::uint8_t>& der, std::string_view kind);
// The same for a key in PEM: a slice of its body.
void add_private_key_pem(std::string_view pem, std::string_view kind);

// A text the test saw (a program's output, a caught failure's message); searched at the test's end.
void observe(std::string_view text);

// The kinds of the registered secrets that occur in `text`, one entry per kind.
std::vector<std::string> found_in(std::string_view text);

// Sends this process's standard error through a copier that keeps what was written, so that the scan
// sees every log line. Call once, first thing in main, before any thread starts.
void capture_stderr();

// The listener that scans after each test. Installed by the tests' main.
std::unique_ptr<::testing::TestEventListener> make_listener();

}  // namespace orvanta::test::secrets
