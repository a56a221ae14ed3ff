/*
 * Reads ZIP archives held in memory through libzip and writes their CFDI members to disk.
 * Archive::open checks the signature and wraps the caller's buffer without copying it, and
 * members() and names() walk the entries by index. extract_xml makes the destination, refuses an
 * archive with too many entries, then hands each index in order to one Extractor. For each member
 * the Extractor filters the name (admitted), checks the sizes the member declares (too_big),
 * streams its bytes through a 64 KiB buffer into a pending file (inflate) and places that file
 * only if no different one is there. The set of paths already seen and the running byte total live
 * in the Extractor, so they span every member of one extraction.
 */
#include "app/core/base/zipio.h"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>

#include "app/core/base/errors.h"
#include "app/core/base/files.h"
#include "app/core/base/log.h"
#include "app/core/base/text.h"

namespace orvanta::zipio {
namespace {

// A function-local static, so the logger is looked up once, on first use.
const log::Logger& logger() {
  static const log::Logger l = log::get("app.core.zipio");
  return l;
}

// Every member is inflated through one buffer of this size, so memory per extraction stays fixed
// however large a member is.
constexpr std::size_t CHUNK = 64 * 1024;

// Unix archivers keep st_mode in the high 16 bits of the external attributes, so a member is a
// link only when it was made on Unix and those bits carry S_IFLNK. A failed read of the
// attributes, or any other origin system, counts as not a link.
bool is_symlink_member(zip_t* z, zip_uint64_t i) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  if (zip_file_get_external_attributes(z, i, 0, &opsys, &attr) != 0) return false;
  if (opsys != ZIP_OPSYS_UNIX) return false;
  return ((attr >> 16) & S_IFMT) == S_IFLNK;
}

// Lets a unique_ptr close the member handle on every way out of member(), including the throw from
// inflate().
struct FileCloser {
  void operator()(zip_file_t* f) const noexcept { zip_fclose(f); }
};

std::string describe_path(const std::filesystem::path& p) { return p.string(); }

// Creates every directory between `root` and `relative_dir`, refusing to pass through a symbolic link
// (one left in the destination by something else would lead the files elsewhere).
void make_dirs_inside(const std::filesystem::path& root, const std::filesystem::path& relative_dir) {
  // Checks one step at a time with symlink_status, which does not follow links: with root "out"
  // and "a/b" it checks out/a, then out/a/b.
  std::filesystem::path at = root;
  for (const auto& part : relative_dir) {
    at /= part;
    std::error_code ec;
    auto st = std::filesystem::symlink_status(at, ec);
    if (st.type() == std::filesystem::file_type::symlink) {
      throw IOError("No se pudo escribir en " + describe_path(at) + ": es un enlace simbólico y no se sigue");
    }
    if (st.type() == std::filesystem::file_type::directory) continue;
    // create_directory gives false with no error when a directory is already there, so only a set
    // error code is a failure.
    if (!std::filesystem::create_directory(at, ec) && ec) {
      throw IOError("No se pudo crear la carpeta " + describe_path(at) + ": " + files::reason(ec.value()));
    }
  }
}

}  // namespace

// zip_discard closes without writing anything back, which suits an archive opened read-only.
void Archive::Free::operator()(zip* z) const noexcept { zip_discard(z); }

Archive::Archive(zip* z) : zip_(z) {}
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

// "PK\3\4" starts a local file header and "PK\5\6" an end-of-central-directory record, which is
// all an empty archive holds.
bool looks_like_zip(std::span<const std::uint8_t> data) {
  return data.size() >= 4 && data[0] == 'P' && data[1] == 'K' &&
         ((data[2] == 3 && data[3] == 4) || (data[2] == 5 && data[3] == 6));
}

std::optional<Archive> Archive::open(std::span<const std::uint8_t> data) {
  if (!looks_like_zip(data)) return std::nullopt;
  zip_error_t error;
  zip_error_init(&error);
  // The flag 0 tells libzip not to free the buffer, which is why the data must outlive the
  // Archive.
  zip_source_t* src = zip_source_buffer_create(data.data(), data.size(), 0, &error);
  if (!src) {
    zip_error_fini(&error);
    return std::nullopt;
  }
  // On failure the source still belongs to the caller, hence the free below; on success the zip_t
  // owns it.
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (!z) {
    zip_source_free(src);
    return std::nullopt;
  }
  return Archive(z);
}

std::vector<Member> Archive::members() const {
  std::vector<Member> out;
  const zip_int64_t n = zip_get_num_entries(zip_.get(), 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    // A name libzip cannot give back becomes "" rather than a null string.
    const char* name = zip_get_name(zip_.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    Member m;
    m.name = name ? name : "";
    // Only a trailing '/' marks a directory here; Extractor::member also accepts '\\'.
    m.directory = !m.name.empty() && m.name.back() == '/';
    m.symlink = is_symlink_member(zip_.get(), static_cast<zip_uint64_t>(i));
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<std::string> Archive::names() const {
  std::vector<std::string> out;
  for (auto& m : members()) out.push_back(std::move(m.name));
  return out;
}

// Example: "C:\\..\\a\\.\\b.xml" becomes "C:/../a/./b.xml", then "/../a/./b.xml"; its steps "",
// "..", "a", ".", "b.xml" leave "a/b.xml".
std::filesystem::path safe_relative(std::string_view member_name) {
  std::string name(member_name);
  for (char& c : name)
    if (c == '\\') c = '/';
  // A drive letter, as in "C:/Windows" or "C:file".
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    name.erase(0, 2);
  }
  std::filesystem::path out;
  std::size_t start = 0;
  // The loop uses <= so that the text after the last slash, or the whole name when it has none, is
  // taken as a step; an empty name yields one empty step and an empty path.
  while (start <= name.size()) {
    std::size_t slash = name.find('/', start);
    if (slash == std::string::npos) slash = name.size();
    std::string_view step(name.data() + start, slash - start);
    if (!step.empty() && step != "." && step != "..") out /= std::string(step);
    start = slash + 1;
  }
  return out;
}

bool is_cfdi_file_name(std::string_view name) {
  // "a.XML" passes, while ".xml" fails on both length and the leading dot; the dot is checked on
  // whatever string is passed, which is only the file name at the call below.
  return name.size() > 4 && name.front() != '.' && text::lower(name.substr(name.size() - 4)) == ".xml";
}

bool ratio_excedida(std::uint64_t inflated, std::uint64_t compressed) {
  // Example: 2 MiB inflated from 10 KiB gives 2,097,152 > 100 × 10,240, so the rule is broken.
  // Anything under 1 MiB never is, and a compressed size of 0 is taken as 1.
  return inflated >= RATIO_CHECK_FROM &&
         static_cast<double>(inflated) >
             MAX_RATIO * static_cast<double>(std::max<std::uint64_t>(compressed, 1));
}

namespace {

// extract_xml member by member: the names already written and the bytes inflated so far.
class Extractor {
 public:
  Extractor(zip_t* z, const std::filesystem::path& destination, const Limits& limits)
      : z_(z), destination_(destination), limits_(limits), buffer_(CHUNK) {}

  void member(zip_uint64_t index);
  Extraction out;

 private:
  std::optional<std::filesystem::path> admitted(const std::string& name, zip_uint64_t index);
  std::optional<std::string> too_big(const std::string& name, std::uint64_t size,
                                     std::optional<std::uint64_t> compressed) const;
  std::optional<std::string> inflate(zip_file_t* in, const std::string& name,
                                     std::optional<std::uint64_t> compressed, files::PendingFile& file);

  zip_t* z_;
  // These two are references, so the Extractor must not outlive the arguments of extract_xml.
  const std::filesystem::path& destination_;
  const Limits& limits_;
  // Keys are paths after safe_relative, so "a/b.xml" and "../a/b.xml" count as the same file.
  std::set<std::string> seen_;
  // Counts bytes from every member, including those that are later refused.
  std::uint64_t total_ = 0;
  std::vector<char> buffer_;
};

// The member's path below the destination, or nullopt when it is not to be extracted (its reason
// recorded).
std::optional<std::filesystem::path> Extractor::admitted(const std::string& name, zip_uint64_t index) {
  if (is_symlink_member(z_, index)) {
    logger()->warn("Miembro {} del paquete omitido: es un enlace simbólico", name);
    out.skipped.push_back(name);
    return std::nullopt;
  }
  std::filesystem::path relative = safe_relative(name);
  if (relative.empty()) {
    logger()->warn("Miembro \"{}\" del paquete omitido: su nombre no deja ruta dentro del destino", name);
    out.skipped.push_back(name);
    return std::nullopt;
  }
  // Only CFDI files: anything else could be a dotfile or a script that the folder's user would run
  // or read as settings.
  if (!is_cfdi_file_name(relative.filename().string())) {
    logger()->warn("Miembro \"{}\" del paquete omitido: no es un archivo XML", name);
    out.skipped.push_back(name);
    return std::nullopt;
  }
  // The first member with a path wins; later ones become errors, not skipped entries.
  if (!seen_.insert(relative.string()).second) {
    out.errors.push_back("El archivo " + name +
                         " aparece más de una vez en el paquete; solo se extrae el primero.");
    return std::nullopt;
  }
  return relative;
}

std::optional<std::string> Extractor::too_big(const std::string& name, std::uint64_t size,
                                              std::optional<std::uint64_t> compressed) const {
  // Size equal to the limit passes; only a size above it is refused.
  if (size > limits_.max_member_bytes)
    return "El archivo " + name + " del paquete excede el tamaño máximo descomprimido (" +
           files::describe_size(limits_.max_member_bytes) + "); no se extrae.";
  if (compressed && ratio_excedida(size, *compressed))
    return "El archivo " + name +
           " del paquete está comprimido más de 100 a 1, como lo hace un archivo ZIP malicioso; no se "
           "extrae.";
  return std::nullopt;
}

// Inflates the member into `file`, counting against both limits as the bytes come, since a forged
// header can understate the size. The reason the member is refused, if it is; the whole archive over
// its total ends the extraction.
std::optional<std::string> Extractor::inflate(zip_file_t* in, const std::string& name,
                                              std::optional<std::uint64_t> compressed,
                                              files::PendingFile& file) {
  std::uint64_t member_bytes = 0;
  for (;;) {
    const zip_int64_t got = zip_fread(in, buffer_.data(), buffer_.size());
    if (got < 0) return "El archivo " + name + " del paquete está dañado: " + zip_file_strerror(in);
    if (got == 0) return std::nullopt;
    member_bytes += static_cast<std::uint64_t>(got);
    total_ += static_cast<std::uint64_t>(got);
    // Both checks run before the chunk is written, so a refused chunk never reaches the file.
    if (auto why = too_big(name, member_bytes, compressed)) return why;
    // A throw rather than a return, so the loop in extract_xml stops at this member.
    if (total_ > limits_.max_total_bytes) {
      throw ValueError("El paquete excede el tamaño máximo descomprimido en total (" +
                       files::describe_size(limits_.max_total_bytes) + "); extracción detenida.");
    }
    file.write(std::string_view(buffer_.data(), static_cast<std::size_t>(got)));
  }
}

void Extractor::member(zip_uint64_t index) {
  const char* raw = zip_get_name(z_, index, ZIP_FL_ENC_GUESS);
  const std::string name = raw ? raw : "";
  // Folder entries are dropped silently and are not listed in skipped.
  if (!name.empty() && (name.back() == '/' || name.back() == '\\')) return;  // folders are made as needed
  const auto relative = admitted(name, index);
  if (!relative) return;
  zip_stat_t st;
  zip_stat_init(&st);
  // If stat fails, or gives no compressed size, the ratio rule is never applied to this member;
  // the byte limits still hold during inflate.
  const bool stat_ok = zip_stat_index(z_, index, 0, &st) == 0;
  std::optional<std::uint64_t> compressed;
  if (stat_ok && (st.valid & ZIP_STAT_COMP_SIZE) != 0) compressed = st.comp_size;
  // What the member says of itself is checked before inflating.
  if (stat_ok && (st.valid & ZIP_STAT_SIZE) != 0) {
    if (auto why = too_big(name, st.size, compressed)) {
      out.errors.push_back(*why);
      return;
    }
  }
  // Folders are made only for a member that passed the name and declared-size checks.
  make_dirs_inside(destination_, relative->parent_path());
  const std::filesystem::path target = destination_ / *relative;
  std::unique_ptr<zip_file_t, FileCloser> in(zip_fopen_index(z_, index, 0));
  if (!in) {
    out.errors.push_back("El archivo " + name + " del paquete no se puede leer: " + zip_strerror(z_));
    return;
  }
  // The member is put in place only once whole, and never over a file already in the folder.
  files::PendingFile file(target, ".paquete-");
  if (auto refused = inflate(in.get(), name, compressed, file)) {
    file.discard();
    out.errors.push_back(*refused);
    return;
  }
  // A false return means a file with other bytes is already at the target. 0600 gives the owner
  // read and write access and no one else any access.
  if (file.place_new(0600)) {
    out.written.push_back(target);
  } else {
    out.errors.push_back("El archivo " + name + " del paquete ya existe en la carpeta con otro contenido (" +
                         describe_path(target) + "); no se sobrescribe.");
  }
}

}  // namespace

Extraction Archive::extract_xml(const std::filesystem::path& destination, const Limits& limits) const {
  std::error_code ec;
  // create_directories reports no error when the destination already exists.
  std::filesystem::create_directories(destination, ec);
  if (ec) {
    throw IOError("No se pudo crear la carpeta " + describe_path(destination) + ": " +
                  files::reason(ec.value()));
  }
  zip_t* z = zip_.get();
  const zip_int64_t n = zip_get_num_entries(z, 0);
  // A negative count, which is libzip's error value, is refused with the same message.
  if (n < 0 || static_cast<std::uint64_t>(n) > limits.max_members) {
    throw ValueError("El paquete tiene más de " + std::to_string(limits.max_members) +
                     " archivos; no se extrae.");
  }
  Extractor extractor(z, destination, limits);
  for (zip_int64_t i = 0; i < n; ++i) extractor.member(static_cast<zip_uint64_t>(i));
  return std::move(extractor.out);
}

}  // namespace orvanta::zipio
