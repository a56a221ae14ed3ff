/*
 * Gives any exception a short kind name. The Error check comes first, so ours report their own
 * kind(); other library and system exceptions get fixed names, and anything else becomes "Error".
 */
#include "app/core/base/errors.h"

#include <SQLiteCpp/Exception.h>

#include <system_error>

namespace orvanta {

std::string error_kind(const std::exception& e) {
  if (auto* ours = dynamic_cast<const Error*>(&e)) return ours->kind();
  if (dynamic_cast<const SQLite::Exception*>(&e)) return "SQLiteError";
  if (dynamic_cast<const std::system_error*>(&e)) return "OSError";
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "MemoryError";
  return "Error";
}

}  // namespace orvanta
