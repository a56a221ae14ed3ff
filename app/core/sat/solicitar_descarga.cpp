/*
 * Builds and sends SAT's mass-download requests for issued or received CFDIs, and reads the
 * request identifier, status code and message from the answer. Each call loads its own template
 * and points solicitud_xpath at its solicitud element. It then gathers the arguments shared by
 * both kinds plus its own and hands them to make_request, which writes, signs and posts them.
 */
#include "app/core/sat/solicitar_descarga.h"

#include <cstdio>

#include "app/core/base/text.h"
#include "app/core/base/xml.h"

namespace orvanta::solicitar_descarga {
namespace {

webservice::ArgValue opcional(const std::optional<std::string>& v) {
  // An absent value becomes std::monostate, which set_request_arguments skips, so that attribute
  // is left out of the request.
  if (!v) return std::monostate{};
  return *v;
}

webservice::ArgValue rfc(const std::optional<std::string>& v) {
  if (!v) return std::monostate{};
  // Present RFCs are sent upper-cased; absent ones are left out, as in opcional.
  return text::upper(*v);
}

webservice::Arguments comunes(const std::string& rfc_solicitante, FechaHora fecha_inicial,
                              FechaHora fecha_final, const Filtros& f) {
  // The requester's RFC is always sent upper-cased, even when empty; both dates go through
  // formato_fecha.
  return {
      {"RfcSolicitante", text::upper(rfc_solicitante)},
      {"FechaFinal", formato_fecha(fecha_final)},
      {"FechaInicial", formato_fecha(fecha_inicial)},
      {"TipoSolicitud", opcional(f.tipo_solicitud)},
      {"TipoComprobante", opcional(f.tipo_comprobante)},
      {"EstadoComprobante", opcional(f.estado_comprobante)},
      {"RfcACuentaTerceros", rfc(f.rfc_a_cuenta_terceros)},
      {"Complemento", opcional(f.complemento)},
      {"UUID", opcional(f.uuid)},
  };
}

std::optional<std::string> atributo(xml::Node e, const char* name) { return xml::find_attr(e, name); }

ResultadoSolicitud leer(const webservice::Respuesta& r) {
  // Each field is nullopt when the result element lacks that attribute.
  return {atributo(r.resultado, "IdSolicitud"), atributo(r.resultado, "CodEstatus"),
          atributo(r.resultado, "Mensaje")};
}

}  // namespace

namespace detail {
ResultadoSolicitud leer_respuesta(std::string body, std::string_view result_xpath) {
  return leer(webservice::soap::leer_respuesta(std::move(body), result_xpath));
}
}  // namespace detail

std::string formato_fecha(FechaHora t) {
  using namespace std::chrono;
  // floor, unlike truncation, keeps a time before the epoch on the right day: one second before a
  // midnight stays on the earlier day as 23:59:59.
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> hms{t - day};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

ResultadoSolicitud SolicitaDescarga::solicitar_emitidos(const std::string& token,
                                                        const std::string& rfc_solicitante,
                                                        FechaHora fecha_inicial, FechaHora fecha_final,
                                                        const Filtros& filtros) {
  // Loading replaces the previous document, so one client can send several requests in turn.
  // solicitud_xpath must be set before make_request reads it.
  load_xml("solicitadescargaEmitidos.xml");
  solicitud_xpath = SOLICITUD_XPATH_EMITIDOS;
  auto args = comunes(rfc_solicitante, fecha_inicial, fecha_final, filtros);
  if (filtros.rfc_emisor) {
    args.emplace_back("RfcEmisor", text::upper(*filtros.rfc_emisor));
  } else if (!rfc_solicitante.empty()) {
    args.emplace_back("RfcEmisor", text::upper(rfc_solicitante));
  }
  if (filtros.rfc_receptor) {
    // A one-element list is the form set_request_arguments writes as the RfcReceptores/RfcReceptor
    // child rather than as an attribute.
    args.emplace_back("RfcReceptores", std::vector<std::string>{text::upper(*filtros.rfc_receptor)});
  }
  return leer(make_request(SOAP_ACTION_EMITIDOS, url(SOAP_URL), RESULT_XPATH_EMITIDOS, token, args));
}

ResultadoSolicitud SolicitaDescarga::solicitar_recibidos(const std::string& token,
                                                         const std::string& rfc_solicitante,
                                                         FechaHora fecha_inicial, FechaHora fecha_final,
                                                         const Filtros& filtros) {
  load_xml("solicitadescargaRecibidos.xml");
  solicitud_xpath = SOLICITUD_XPATH_RECIBIDOS;
  auto args = comunes(rfc_solicitante, fecha_inicial, fecha_final, filtros);
  // Here the receiver is an attribute; when rfc_receptor is absent it is a monostate and is not
  // written.
  args.emplace_back("RfcReceptor", rfc(filtros.rfc_receptor));
  return leer(make_request(SOAP_ACTION_RECIBIDOS, url(SOAP_URL), RESULT_XPATH_RECIBIDOS, token, args));
}

}  // namespace orvanta::solicitar_descarga
