/*
 * Test helpers that put documents, validation batches and RFCs straight into the test database,
 * each with its own committed session, and build ordered timestamps and numbered UUIDs. A row is
 * readable by any later session as soon as its helper returns.
 */
#pragma once

// Rows for the views to show, written straight into the test database.

#include <optional>
#include <string>

#include "app/core/db.h"
#include "app/core/models.h"
#include "app/core/store.h"

namespace orvanta::test {

// The defaults give a pending document dated 2024-03-15 with a 100.00 total between two fixed
// RFCs. Designated initialisers override only the fields a test names.
struct DocFields {
  std::string uuid = "";
  std::string semaforo = "pendiente";
  std::string status = "pending";
  std::string created_at = "";
  std::optional<std::string> total = "100.00";
  std::optional<std::string> fecha = "2024-03-15";
  std::optional<std::string> batch_id = std::nullopt;
  std::string emisor = "AAA010101AAA";
  std::string receptor = "BBB010101BBB";
};

// Copies the chosen fields onto a CfdiDocument, inserts it and commits before returning it, so a
// view built afterwards already sees the row.
inline models::CfdiDocument add_doc(const DocFields& s) {
  models::CfdiDocument d;
  d.uuid_cfdi = s.uuid;
  d.rfc_emisor = s.emisor;
  d.rfc_receptor = s.receptor;
  d.semaforo = s.semaforo;
  d.status = s.status;
  d.total = s.total;
  d.fecha_emision = s.fecha;
  d.batch_id = s.batch_id;
  d.created_at = s.created_at;
  auto session = db::get_session();
  store::insert(session.db(), d);
  session.commit();
  return d;
}

// Batch counters are stored exactly as given and never derived from the documents later attached
// to the batch.
inline models::ValidationBatch add_batch(std::optional<std::string> name, const std::string& status,
                                         const std::string& created_at = "", std::int64_t total = 0,
                                         std::int64_t ok = 0, std::int64_t err = 0) {
  models::ValidationBatch b;
  b.name = std::move(name);
  b.status = status;
  b.created_at = created_at;
  b.total_documents = total;
  b.success_count = ok;
  b.error_count = err;
  auto session = db::get_session();
  store::insert(session.db(), b);
  session.commit();
  return b;
}

inline models::Rfc add_rfc(const std::string& rfc, bool active) {
  models::Rfc r;
  r.rfc = rfc;
  r.is_active = active;
  auto session = db::get_session();
  store::insert(session.db(), r);
  session.commit();
  return r;
}

// A created_at that sorts by `n`.
inline std::string at(int n) {
  char buf[64];
  // String order matches numeric order only while n fits two digits, 0 to 99: at(5) gives
  // "…00:00:05+00:00", which sorts before at(12).
  std::snprintf(buf, sizeof buf, "2024-01-01T00:00:%02d+00:00", n);
  return buf;
}

// A UUID made from a number, 36 characters.
inline std::string uuid_of(int n) {
  char buf[64];
  // The first group is n in hex and the last is n in decimal, for example n=26 gives
  // "0000001a-aaaa-4bbb-8ccc-000000000026". Eight, four, four, four and twelve characters plus
  // four dashes make 36.
  std::snprintf(buf, sizeof buf, "%08x-aaaa-4bbb-8ccc-%012d", n, n);
  return buf;
}

}  // namespace orvanta::test
