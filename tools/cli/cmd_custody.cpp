// rfc and fiel: the RFC registry and the e.firma storage on the command line.
// The e.firma password is never an argument (it would show in the process list and the shell's
// history): it is the first line of standard input, or typed on the terminal without echo.
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sstream>

#include "app/core/base/errors.h"
#include "app/core/base/security.h"
#include "app/core/base/text.h"
#include "app/core/custody/fiel_service.h"
#include "app/core/custody/rfc_service.h"
#include "app/core/data/db.h"
#include "tools/cli/cli.h"

namespace orvanta::cli {
namespace {

json::Json text_or_null(const std::optional<std::string>& v) { return json::or_null(v); }

// Regime codes are output as a JSON array in the order r.regimenes() gives them.
json::Json rfc_json(const models::Rfc& r) {
  json::Json regimenes = json::Json::array();
  for (const auto& code : r.regimenes()) regimenes.push_back(code);
  return json::Json{{"id", r.id},
                    {"rfc", r.rfc},
                    {"razon_social", text_or_null(r.razon_social)},
                    {"tipo", r.tipo},
                    {"regimenes", regimenes},
                    {"is_active", r.is_active},
                    {"created_at", r.created_at}};
}

// The stored row without the certificate and the sealed key, which are of no use on a terminal.
json::Json fiel_json(const models::Fiel& f) {
  return json::Json{{"id", f.id},
                    {"rfc_id", f.rfc_id},
                    {"rfc_cert", text_or_null(f.rfc_cert)},
                    {"razon_social_cert", text_or_null(f.razon_social_cert)},
                    {"numero_serie", text_or_null(f.numero_serie)},
                    {"valid_from", text_or_null(f.valid_from)},
                    {"valid_to", text_or_null(f.valid_to)},
                    {"issuer_dn", text_or_null(f.issuer_dn)},
                    {"is_active", f.is_active},
                    {"created_at", f.created_at},
                    {"updated_at", f.updated_at}};
}

// Pieces are trimmed and empty ones dropped, so "601, 612,," gives {"601","612"}.
std::vector<std::string> split_codes(const std::string& list) {
  std::vector<std::string> out;
  std::stringstream in(list);
  std::string item;
  while (std::getline(in, item, ',')) {
    std::string code = text::trim(item);
    if (!code.empty()) out.push_back(std::move(code));
  }
  return out;
}

// Exactly one positional word is accepted; what names it in the error message.
std::string single_positional(const Options& o, const char* what) {
  if (o.positional.size() != 1) throw UsageError(std::string("Se espera ") + what + ".");
  return o.positional[0];
}

// Terminal settings to put back if the user interrupts while echo is off.
struct termios g_saved_termios;
// Set only while echo is off. It is volatile sig_atomic_t so the signal handler reads the value
// the normal code set.
volatile sig_atomic_t g_echo_off = 0;

// Restores the terminal only when echo is off, then returns to the default action and re-raises.
// The process therefore still ends with that signal's usual status.
void restore_terminal_and_reraise(int sig) {
  if (g_echo_off) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios);
  signal(sig, SIG_DFL);
  raise(sig);
}

// The password in a fixed buffer that is wiped when done; it is never copied into a std::string.
class Password {
 public:
  // Construction reads standard input at once, so creating a Password blocks until a line, end of
  // input or an error.
  Password() { read_line(); }
  ~Password() { security::wipe(buf_.data(), buf_.size()); }
  Password(const Password&) = delete;
  Password& operator=(const Password&) = delete;
  // The view points into buf_, so it is valid only while this Password lives.
  [[nodiscard]] std::string_view view() const { return {buf_.data(), len_}; }

 private:
  void read_line() {
    // The prompt and echo change happen only on a terminal; piped input is read without either.
    const bool tty = isatty(STDIN_FILENO) != 0;
    if (tty) {
      std::fputs("Contraseña de la llave privada (.key): ", stderr);
      std::fflush(stderr);
      // If tcgetattr fails, the line is still read, but with echo left on.
      if (tcgetattr(STDIN_FILENO, &g_saved_termios) == 0) {
        struct termios quiet = g_saved_termios;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        // The handlers and the flag are set before echo goes off. An interrupt any time after that
        // point therefore restores the terminal.
        signal(SIGINT, restore_terminal_and_reraise);
        signal(SIGTERM, restore_terminal_and_reraise);
        g_echo_off = 1;
        // TCSAFLUSH discards input already pending, so keys typed before the prompt are not taken
        // as part of the password.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
      }
    }
    bool too_long = false;
    // One byte at a time: only the first line is consumed, and nothing lands in a stdio buffer.
    for (;;) {
      char c;
      ssize_t n = ::read(STDIN_FILENO, &c, 1);
      // EINTR is retried. End of input or any other error ends the line, so empty standard input
      // gives an empty password.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || c == '\n') break;
      // Past 4096 bytes, reading goes on to the newline so the rest is consumed from standard
      // input, but it is marked too long. Exactly 4096 bytes still fit.
      if (len_ == buf_.size()) {
        too_long = true;
        continue;
      }
      buf_[len_++] = c;
    }
    // Puts back the saved settings and default signal handling, and writes the newline the
    // unechoed Enter did not show.
    if (tty && g_echo_off) {
      tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved_termios);
      g_echo_off = 0;
      signal(SIGINT, SIG_DFL);
      signal(SIGTERM, SIG_DFL);
      std::fputc('\n', stderr);
    }
    // Drops a trailing carriage return so CRLF input gives the same password as LF input.
    if (len_ > 0 && buf_[len_ - 1] == '\r') buf_[--len_] = '\0';
    // Thrown only after the terminal has been restored; as a ValueError, run reports it with exit
    // 1, not exit 2.
    if (too_long) throw ValueError("La contraseña del .key es demasiado larga.");
  }

  std::array<char, 4096> buf_{};
  std::size_t len_ = 0;
};

// The wrapper calls init_db before every rfc handler, which therefore never call it themselves.
Command rfc_command(const char* name, const char* usage, Handler run) {
  return leaf(name, usage,
              [run](const std::vector<std::string>& args) {
                db::init_db();
                return run(args);
              },
              {.database = true});
}

// The stored tipo stays when --tipo is absent: the service ignores a value outside the three.
rfc_service::RfcInput rfc_input(const Options& o) {
  // razon_social stays nullopt when absent. regimenes is set only when --regimenes is given, so
  // "--regimenes ''" gives an empty list.
  rfc_service::RfcInput in;
  in.razon_social = o.get("--razon-social");
  if (auto codes = o.get("--regimenes")) in.regimenes = split_codes(*codes);
  return in;
}

int rfc_add(const std::vector<std::string>& args) {
  Options o = parse_options(args, {"--razon-social", "--tipo", "--regimenes"});
  rfc_service::RfcInput in = rfc_input(o);
  in.rfc = single_positional(o, "un RFC");
  in.tipo = o.get("--tipo").value_or("ambos");
  print_json(rfc_json(rfc_service::crear_rfc(in)));
  return 0;
}

int rfc_update(const std::vector<std::string>& args) {
  Options o = parse_options(args, {"--razon-social", "--tipo", "--regimenes"});
  rfc_service::RfcInput in = rfc_input(o);
  // With --tipo absent, the empty string is passed. A given --tipo outside the three values fails
  // here with a ValueError, exit 1.
  in.tipo = o.get("--tipo").value_or("");
  if (o.get("--tipo") && in.tipo != "emisor" && in.tipo != "receptor" && in.tipo != "ambos") {
    throw ValueError("Tipo debe ser: emisor, receptor o ambos.");
  }
  print_json(rfc_json(rfc_service::actualizar_rfc(single_positional(o, "el id del RFC"), in)));
  return 0;
}

int rfc_list(const std::vector<std::string>& args) {
  Options o = parse_options(args, {}, {"--activos"});
  if (!o.positional.empty()) throw UsageError("rfc list no recibe argumentos.");
  json::Json rows = json::Json::array();
  for (const auto& r : rfc_service::listar_rfcs(o.has("--activos"))) rows.push_back(rfc_json(r));
  print_json(rows);
  return 0;
}

int rfc_toggle(const std::vector<std::string>& args) {
  Options o = parse_options(args, {});
  // Exactly two words are required: the id, then the literal "on" or "off".
  if (o.positional.size() != 2 || (o.positional[1] != "on" && o.positional[1] != "off")) {
    throw UsageError("Se espera: rfc toggle ID on|off");
  }
  const bool on = o.positional[1] == "on";
  rfc_service::toggle_activo(o.positional[0], on);
  print_json(json::Json{{"id", o.positional[0]}, {"is_active", on}});
  return 0;
}

int rfc_delete(const std::vector<std::string>& args) {
  Options o = parse_options(args, {});
  const std::string id = single_positional(o, "el id del RFC");
  rfc_service::eliminar_rfc(id);
  print_json(json::Json{{"deleted", id}});
  return 0;
}

int rfc_count(const std::vector<std::string>& args) {
  // args is checked directly, without parse_options, so any word at all, a flag included, is
  // rejected.
  if (!args.empty()) throw UsageError("rfc count no recibe argumentos.");
  print_json(json::Json{{"count", rfc_service::count_rfcs()}});
  return 0;
}

void no_positional(const Options& o) {
  if (!o.positional.empty()) throw UsageError("Argumento inesperado: " + o.positional[0]);
}

int fiel_upload(const std::vector<std::string>& args) {
  // All options are checked before init_db and the password prompt, so a wrong call fails before
  // anything is typed.
  Options o = parse_options(args, {"--rfc-id", "--cer", "--key"});
  no_positional(o);
  const std::string rfc_id = o.require("--rfc-id");
  const std::string cer = o.require("--cer");
  const std::string key = o.require("--key");
  db::init_db();
  // Read after init_db, so a database failure shows before the password is asked.
  Password password;
  print_json(fiel_json(fiel_service::guardar_fiel(rfc_id, cer, key, password.view())));
  return 0;
}

int fiel_info(const std::vector<std::string>& args) {
  Options o = parse_options(args, {"--cer", "--key"});
  no_positional(o);
  const std::string cer = o.require("--cer");
  const std::string key = o.require("--key");
  Password password;
  // No init_db here; only the second element of the pair is printed.
  auto processed = fiel_service::procesar_fiel(cer, key, password.view());
  print_json(fiel_service::to_json(processed.second));
  return 0;
}

// Shared by show and delete: only --rfc-id is accepted, and no positional words.
std::string rfc_id_only(const std::vector<std::string>& args) {
  Options o = parse_options(args, {"--rfc-id"});
  no_positional(o);
  return o.require("--rfc-id");
}

int fiel_show(const std::vector<std::string>& args) {
  const std::string rfc_id = rfc_id_only(args);
  db::init_db();
  auto row = fiel_service::obtener_fiel(rfc_id);
  // A missing row is a ValueError, so run ends it with exit 1 and no usage.
  if (!row) throw ValueError("Ese RFC no tiene FIEL registrada.");
  print_json(fiel_json(*row));
  return 0;
}

int fiel_delete(const std::vector<std::string>& args) {
  const std::string rfc_id = rfc_id_only(args);
  db::init_db();
  fiel_service::eliminar_fiel(rfc_id);
  print_json(json::Json{{"rfc_id", rfc_id}});
  return 0;
}

}  // namespace

std::vector<Command> custody_commands() {
  // Every e.firma command needs the master secret, `info` included (it seals nothing), as the window
  // does: a missing secret shows before the .key password is typed, not after.
  const Needs stored{.database = true, .master_secret = true};
  // The rfc members get database-only Needs through rfc_command. upload, show and delete get both
  // database and master secret, and info gets the master secret alone.
  return {
      group(
          "rfc",
          {
              rfc_command(
                  "add",
                  "rfc add RFC [--razon-social TEXTO] [--tipo emisor|receptor|ambos] [--regimenes 601,612]",
                  rfc_add),
              rfc_command("list", "rfc list [--activos]", rfc_list),
              rfc_command("update",
                          "rfc update ID [--razon-social TEXTO] [--tipo emisor|receptor|ambos] [--regimenes "
                          "601,612]",
                          rfc_update),
              rfc_command("toggle", "rfc toggle ID on|off", rfc_toggle),
              rfc_command("delete", "rfc delete ID", rfc_delete),
              rfc_command("count", "rfc count", rfc_count),
          }),
      group(
          "fiel",
          {
              leaf(
                  "upload",
                  "fiel upload --rfc-id ID --cer ARCHIVO --key ARCHIVO   (contraseña del .key por la entrada "
                  "estándar)",
                  fiel_upload, stored),
              leaf("info", "fiel info --cer ARCHIVO --key ARCHIVO", fiel_info, {.master_secret = true}),
              leaf("show", "fiel show --rfc-id ID", fiel_show, stored),
              leaf("delete", "fiel delete --rfc-id ID", fiel_delete, stored),
          }),
  };
}

}  // namespace orvanta::cli
