#pragma once

// The one UUID maker of the tests: the same number gives the same UUID, so a test can name a document
// it stored without keeping the text.

#include <string>

namespace orvanta::test {

// A version-4 looking UUID made from a number, upper case like SAT stamps them:
// numbered_uuid(26) == "0000001A-0000-4000-8000-00000000001A".
std::string numbered_uuid(int n);

}  // namespace orvanta::test
