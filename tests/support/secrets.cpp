#include "tests/support/secrets.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <utility>

namespace orvanta::test::secrets {
namespace {

// The slice of a key's Base64 that is searched for: past the first line of a PEM body, which is the
// same for every key of one type and size, and long enough never to occur by chance.
constexpr std::size_t KEY_SLICE_FROM = 64;
constexpr std::size_t KEY_SLICE_LENGTH = 48;

struct Registry {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> secrets;  // secret, kind
  std::string observed;
};

Registry& registry() {
  static Registry* r = new Registry();  // outlives every static that may still log at exit
  return *r;
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Standard error's copier: a child process reads what this process writes to fd 2, passes it on to the
// real standard error and appends it to a file this process reads back. A child, not a thread: when
// this process dies (a sanitizer abort), the copier still passes on the last words before it ends.
struct Tee {
  bool active = false;
  int control = -1;  // this process -> copier: "catch up"
  int ack = -1;      // copier -> this process: "caught up"
  int capture = -1;  // the copy, read with pread
};

Tee& tee() {
  static Tee t;
  return t;
}

bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

[[noreturn]] void run_copier(int data, int control, int ack, int out, int capture) {
  ::fcntl(data, F_SETFL, ::fcntl(data, F_GETFL) | O_NONBLOCK);
  char buffer[65536];
  // Returns false at end of input: every writer of fd 2 has gone.
  auto drain = [&]() -> bool {
    for (;;) {
      const ssize_t n = ::read(data, buffer, sizeof buffer);
      if (n > 0) {
        write_all(out, buffer, static_cast<std::size_t>(n));
        write_all(capture, buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0) return false;
      if (errno == EINTR) continue;
      return true;  // EAGAIN: nothing more for now
    }
  };
  bool control_open = true;
  for (;;) {
    pollfd fds[2] = {{data, POLLIN, 0}, {control_open ? control : -1, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      if (!drain()) break;
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      char c;
      const ssize_t n = ::read(control, &c, 1);
      if (n <= 0) {
        control_open = false;
        continue;
      }
      // Everything written before the request is in the pipe already.
      const bool more = drain();
      write_all(ack, "k", 1);
      if (!more) break;
    }
  }
  ::_exit(0);
}

// Waits until the copier holds everything written so far; returns the copy's size.
std::size_t catch_up() {
  Tee& t = tee();
  if (!t.active) return 0;
  if (write_all(t.control, "s", 1)) {
    pollfd fd{t.ack, POLLIN, 0};
    // Bounded only so that a copier that vanished cannot hang the tests.
    if (::poll(&fd, 1, 30000) > 0) {
      char c;
      if (::read(t.ack, &c, 1) != 1) t.active = false;
    }
  }
  struct stat st {};
  if (::fstat(t.capture, &st) != 0) return 0;
  return static_cast<std::size_t>(st.st_size);
}

std::string read_capture(std::size_t from, std::size_t to) {
  std::string out;
  if (to <= from) return out;
  out.resize(to - from);
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n =
        ::pread(tee().capture, out.data() + done, out.size() - done, static_cast<off_t>(from + done));
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return out;
}

class Scan : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override {
    start_ = catch_up();
    failures_.clear();
    std::lock_guard lock(registry().mutex);
    registry().observed.clear();
  }

  void OnTestPartResult(const ::testing::TestPartResult& result) override {
    if (!reporting_ && result.failed()) failures_ += std::string(result.message()) + "\n";
  }

  void OnTestEnd(const ::testing::TestInfo&) override {
    const std::string logged = read_capture(start_, catch_up());
    std::string observed;
    {
      std::lock_guard lock(registry().mutex);
      observed.swap(registry().observed);
    }
    reporting_ = true;
    const std::pair<const std::string*, const char*> places[] = {
        {&logged, "el error estándar del proceso de pruebas (registro)"},
        {&observed, "la salida de un programa o el texto de un error que la prueba vio"},
        {&failures_, "un fallo de la prueba"},
    };
    for (const auto& [text, where] : places)
      for (const auto& kind : found_in(*text))
        ADD_FAILURE() << "Secreto a la vista (" << kind << ") en " << where;
    reporting_ = false;
  }

 private:
  std::size_t start_ = 0;
  std::string failures_;
  bool reporting_ = false;
};

}  // namespace

void add(std::string_view secret, std::string_view kind) {
  if (secret.size() < MIN_LENGTH) return;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  for (const auto& [s, _] : r.secrets)
    if (s == secret) return;
  r.secrets.emplace_back(std::string(secret), std::string(kind));
}

void add_private_key_der(const std::vector<std::uint8_t>& der, std::string_view kind) {
  const std::string b64 = base64(der);
  if (b64.size() >= KEY_SLICE_FROM + KEY_SLICE_LENGTH)
    add(b64.substr(KEY_SLICE_FROM, KEY_SLICE_LENGTH), kind);
}

void add_private_key_pem(std::string_view pem, std::string_view kind) {
  // The body's second line: the first lines after the header may be PEM headers (Proc-Type, DEK-Info).
  std::vector<std::string_view> body;
  std::size_t at = 0;
  while (at < pem.size()) {
    std::size_t end = pem.find('\n', at);
    if (end == std::string_view::npos) end = pem.size();
    std::string_view line = pem.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find(':') == std::string_view::npos && line.find("-----") == std::string_view::npos &&
        line.size() >= KEY_SLICE_LENGTH)
      body.push_back(line);
    at = end + 1;
  }
  if (body.size() >= 2) add(body[1].substr(0, KEY_SLICE_LENGTH), kind);
}

void observe(std::string_view text) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.observed.append(text);
  r.observed.push_back('\n');
}

std::vector<std::string> found_in(std::string_view text) {
  std::vector<std::string> kinds;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  for (const auto& [secret, kind] : r.secrets) {
    if (text.find(secret) == std::string_view::npos) continue;
    bool listed = false;
    for (const auto& k : kinds) listed = listed || k == kind;
    if (!listed) kinds.push_back(kind);
  }
  return kinds;
}

void capture_stderr() {
  Tee& t = tee();
  if (t.active) return;
  std::string path = (std::filesystem::temp_directory_path() / "orvanta-stderr-XXXXXX").string();
  const int capture = ::mkstemp(path.data());
  if (capture < 0) return;
  ::unlink(path.c_str());
  int data[2], control[2], ack[2];
  if (::pipe(data) || ::pipe(control) || ::pipe(ack)) return;
  const int out = ::dup(2);
  const pid_t pid = ::fork();
  if (pid < 0) return;
  if (pid == 0) {
    ::close(data[1]);
    ::close(control[1]);
    ::close(ack[0]);
    run_copier(data[0], control[0], ack[1], out, capture);
  }
  ::close(data[0]);
  ::close(control[0]);
  ::close(ack[1]);
  ::close(out);
  ::dup2(data[1], 2);
  ::close(data[1]);
  for (int fd : {control[1], ack[0], capture}) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  t.control = control[1];
  t.ack = ack[0];
  t.capture = capture;
  t.active = true;
}

std::unique_ptr<::testing::TestEventListener> make_listener() { return std::make_unique<Scan>(); }

}  // namespace orvanta::test::secrets
