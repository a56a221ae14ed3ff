#include "app/core/sat/lista_69b_archivo.h"

#include "app/core/base/errors.h"

namespace orvanta::lista_69b_archivo {

bool es_riesgo(std::string_view situacion) { return situacion == PRESUNTO || situacion == DEFINITIVO; }
Lista leer(std::string_view) { throw RuntimeError("sin implementar"); }

}  // namespace orvanta::lista_69b_archivo
