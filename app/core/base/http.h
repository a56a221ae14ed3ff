#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/base/errors.h"

namespace orvanta::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The exchange could not be completed (connection, TLS, time limit, protocol, size limit).
// what() carries curl's own message, or ours for the size limit.
class TransportError : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "TransportError"; }
};

// Answers allowed to be larger than this are also held to the compression ratio rule.
inline constexpr std::uint64_t RATIO_GUARD_FROM = std::uint64_t{16} << 20;

struct Request {
  std::string url;
  Headers headers;
  std::string body;                                  // sent by post()
  std::chrono::milliseconds timeout{30000};          // the whole exchange
  std::chrono::milliseconds connect_timeout{10000};  // reaching the server
  // Gives up when no byte moves in either direction for this long (sending, waiting for the answer,
  // reading it); whole seconds, rounded up. 0 leaves only the two limits above.
  std::chrono::milliseconds stall_timeout{0};
  bool follow_redirects = false;
  // Trusted authorities: the system's by default, or this PEM file (tests use their own CA).
  std::optional<std::filesystem::path> ca_file;
  // Answers longer than this, counted after any content encoding is undone, are refused with a
  // TransportError; 0 means no limit. Where the limit is larger than RATIO_GUARD_FROM (or absent), an
  // encoded answer that inflates past the ratio rule of zipio (more than 100 to 1 from 1 MiB on) is
  // refused too, before it reaches the limit.
  std::uint64_t max_body_bytes = 0;
  // Gives up when fewer than min_rate_bytes a second arrive, on average, over min_rate_window: an
  // answer that trickles would otherwise hold the exchange until `timeout`. 0 turns the check off.
  std::uint64_t min_rate_bytes = 0;
  std::chrono::milliseconds min_rate_window{60000};
};

struct Response {
  long status = 0;
  std::string body;
  Headers headers;  // names in lower case
  std::optional<std::string> header(const std::string& lower_name) const;
};

// Whether `url` is an https:// address; the scheme's letter case does not matter, as for curl.
bool is_https(std::string_view url);

// Both return whatever status the server sent: callers decide what a 4xx or 5xx means.
Response post(const Request& request);
Response get(const Request& request);

// GET streamed into `destination` (created or truncated) in 64 KiB chunks. Returns the status; the
// body of an error status is written too, so callers check the status before trusting the file.
// `progress` (optional) receives the bytes written so far.
long get_to_file(const Request& request, const std::filesystem::path& destination,
                 const std::function<void(std::uint64_t)>& progress = {});

}  // namespace orvanta::http
