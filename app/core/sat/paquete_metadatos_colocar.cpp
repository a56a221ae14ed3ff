// Placing the fields of a metadata record whose names hold the field separator.

#include <algorithm>
#include <optional>

#include "app/core/base/text.h"
#include "app/core/sat/paquete_metadatos_interno.h"

namespace orvanta::paquete_metadatos::interno {
namespace {

// A letter of an RFC's name part: A to Z, "&" or "Ñ" (two bytes in UTF-8). Its length, 0 when none.
std::size_t letra_rfc(std::string_view s, std::size_t i) {
  if (i < s.size() && ((s[i] >= 'A' && s[i] <= 'Z') || s[i] == '&')) return 1;
  if (s.substr(i, 2) == "\xC3\x91") return 2;
  return 0;
}

// Whether the value has the shape of an RFC: three or four letters, six digits, three characters.
bool parece_rfc(std::string_view v) {
  v = v.substr(v.find_first_not_of(' ') == std::string_view::npos ? v.size() : v.find_first_not_of(' '));
  std::size_t i = 0;
  int letras = 0;
  while (letras < 4) {
    const std::size_t n = letra_rfc(v, i);
    if (n == 0) break;
    i += n;
    ++letras;
  }
  if (letras < 3 || v.size() < i + 9) return false;
  for (std::size_t k = 0; k < 6; ++k)
    if (v[i + k] < '0' || v[i + k] > '9') return false;
  v = v.substr(i + 6);
  while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
  return v.size() == 3 && std::all_of(v.begin(), v.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
         });
}

// Where the surplus of a record with more fields than its header goes: `extra[k]` more fields for
// the k-th name column between the first and the last name. The split that makes the most RFC columns
// in between look like RFCs wins; on a tie the earlier name takes the surplus.
class Reparto {
 public:
  Reparto(const Encabezado& e, const std::vector<std::string_view>& campos, std::size_t a, std::size_t b)
      : e_(e), campos_(campos), a_(a), b_(b) {
    for (std::size_t j = a; j <= b; ++j)
      if (es_nombre(e.columnas[j])) nombres_.push_back(j);
    actual_.assign(nombres_.size(), 0);
    mejor_ = actual_;
    mejor_.front() = campos.size() - e.columnas.size();
  }

  std::vector<std::size_t> elegir() {
    buscar(0, campos_.size() - e_.columnas.size());
    return mejor_;
  }

 private:
  void buscar(std::size_t k, std::size_t resto) {
    if (intentos_ > 4096) return;
    if (k + 1 == nombres_.size()) {
      actual_[k] = resto;
      ++intentos_;
      const int p = puntos();
      if (p > mejor_puntos_) {
        mejor_puntos_ = p;
        mejor_ = actual_;
      }
      return;
    }
    for (std::size_t n = resto + 1; n-- > 0;) {
      actual_[k] = n;
      buscar(k + 1, resto - n);
    }
  }

  int puntos() const {
    int p = 0;
    std::size_t corrido = 0, k = 0;
    for (std::size_t j = a_; j <= b_; ++j) {
      if (es_nombre(e_.columnas[j])) {
        corrido += actual_[k++];
      } else if (text::starts_with_ignoring_case(e_.nombres[j], "Rfc") && parece_rfc(campos_[j + corrido])) {
        ++p;
      }
    }
    return p;
  }

  const Encabezado& e_;
  const std::vector<std::string_view>& campos_;
  std::size_t a_, b_;
  std::vector<std::size_t> nombres_, actual_, mejor_;
  int mejor_puntos_ = -1;
  int intentos_ = 0;
};

std::string unir(const std::vector<std::string_view>& campos, std::size_t desde, std::size_t n) {
  std::string out(campos[desde]);
  for (std::size_t i = 1; i < n; ++i) {
    out += '~';
    out.append(campos[desde + i]);
  }
  return out;
}

}  // namespace

std::vector<std::string> colocar(const Encabezado& e, const std::vector<std::string_view>& campos) {
  const std::size_t n = e.columnas.size();
  const std::size_t sobra = campos.size() - n;
  std::vector<std::string> out(n);
  std::optional<std::size_t> a, b;
  for (std::size_t j = 0; j < n; ++j)
    if (es_nombre(e.columnas[j])) {
      if (!a) a = j;
      b = j;
    }
  if (!a) {  // no name to hold it: the last column keeps the surplus
    for (std::size_t j = 0; j + 1 < n; ++j) out[j] = campos[j];
    out[n - 1] = unir(campos, n - 1, sobra + 1);
    return out;
  }
  for (std::size_t j = 0; j < *a; ++j) out[j] = campos[j];
  for (std::size_t j = *b + 1; j < n; ++j) out[j] = campos[j + sobra];
  const std::vector<std::size_t> reparto = Reparto(e, campos, *a, *b).elegir();
  std::size_t corrido = 0, k = 0;
  for (std::size_t j = *a; j <= *b; ++j) {
    if (es_nombre(e.columnas[j])) {
      const std::size_t mas = reparto[k++];
      out[j] = unir(campos, j + corrido, mas + 1);
      corrido += mas;
    } else {
      out[j] = campos[j + corrido];
    }
  }
  return out;
}

}  // namespace orvanta::paquete_metadatos::interno
