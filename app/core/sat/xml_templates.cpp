/*
 * Looks up the built-in templates: get scans detail::TEMPLATES in table order and returns the
 * first entry whose name matches, and names copies every entry's name out in table order.
 */
#include "app/core/sat/xml_templates.h"

#include <string>

#include "app/core/base/errors.h"

namespace orvanta::xml_templates {

std::string_view get(std::string_view name) {
  for (std::size_t i = 0; i < detail::TEMPLATE_COUNT; ++i) {
    if (name == detail::TEMPLATES[i].name) return detail::TEMPLATES[i].text;
  }
  throw ValueError("Plantilla XML desconocida: " + std::string(name));
}

std::vector<std::string_view> names() {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < detail::TEMPLATE_COUNT; ++i) out.emplace_back(detail::TEMPLATES[i].name);
  return out;
}

}  // namespace orvanta::xml_templates
