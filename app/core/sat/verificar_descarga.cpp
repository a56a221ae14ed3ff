/*
 * Asks SAT for the state of one mass-download request and returns the answer's attributes and
 * package identifiers as they came. verificar loads its template, sets the solicitud path and
 * sends the requester and the identifier through make_request; leer pulls the values out of the
 * result element.
 */
#include "app/core/sat/verificar_descarga.h"

#include <libxml/tree.h>

#include <cstring>

#include "app/core/base/text.h"
#include "app/core/base/xml.h"

namespace orvanta::verificar_descarga {
namespace {

void ids_paquetes(xml::Node e, std::vector<std::string>& out) {
  // Walks every descendant depth-first, so identifiers come out in document order at any depth,
  // including below a matching element.
  for (xml::Node c = e->children; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    // Only elements named IdsPaquetes in NS_DESCARGA count, and a blank one adds an empty string.
    if (std::strcmp(reinterpret_cast<const char*>(c->name), "IdsPaquetes") == 0 && c->ns &&
        std::strcmp(reinterpret_cast<const char*>(c->ns->href), webservice::NS_DESCARGA) == 0) {
      out.push_back(text::trim(xml::own_text(c)));
    }
    ids_paquetes(c, out);
  }
}

ResultadoVerificacion leer(const webservice::Respuesta& r) {
  ResultadoVerificacion out;
  out.cod_estatus = xml::find_attr(r.resultado, "CodEstatus");
  out.estado_solicitud = xml::find_attr(r.resultado, "EstadoSolicitud");
  out.codigo_estado_solicitud = xml::find_attr(r.resultado, "CodigoEstadoSolicitud");
  out.numero_cfdis = xml::find_attr(r.resultado, "NumeroCFDIs");
  out.mensaje = xml::find_attr(r.resultado, "Mensaje");
  // paquetes stays empty when the answer holds no such element.
  ids_paquetes(r.resultado, out.paquetes);
  return out;
}

}  // namespace

ResultadoVerificacion VerificaSolicitudDescarga::verificar(const std::string& token,
                                                           const std::string& rfc_solicitante,
                                                           const std::string& id_solicitud) {
  load_xml("verificasolicituddescarga.xml");
  solicitud_xpath = SOLICITUD_XPATH;
  const webservice::Arguments args{{"RfcSolicitante", text::upper(rfc_solicitante)},
                                   {"IdSolicitud", id_solicitud}};
  return leer(make_request(SOAP_ACTION, url(SOAP_URL), RESULT_XPATH, token, args));
}

namespace detail {
ResultadoVerificacion leer_respuesta(std::string body) {
  return leer(webservice::soap::leer_respuesta(std::move(body), RESULT_XPATH));
}
}  // namespace detail

}  // namespace orvanta::verificar_descarga
