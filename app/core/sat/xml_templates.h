#pragma once

// The six SAT request templates, built into the program from app/core/sat/xml_templates/*.xml:
// signer.xml, autenticacion.xml, solicitadescargaEmitidos.xml, solicitadescargaRecibidos.xml,
// verificasolicituddescarga.xml and descargamasiva.xml.

#include <cstddef>
#include <string_view>
#include <vector>

namespace orvanta::xml_templates {

// The template's text. ValueError "Plantilla XML desconocida: {name}" for a name not built in.
std::string_view get(std::string_view name);

// The names of every built-in template, sorted.
std::vector<std::string_view> names();

namespace detail {
struct Template {
  const char* name;
  const char* text;
};
extern const Template TEMPLATES[];
extern const std::size_t TEMPLATE_COUNT;
}  // namespace detail

}  // namespace orvanta::xml_templates
