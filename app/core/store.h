/*
 * Maps the record structs of models.h to SQLite tables through one Table specialisation per type,
 * each listing its columns as a name plus a pointer to member. insert, update, get, select and
 * remove build their SQL from that list. Fields are bound or read by visiting the member pointer,
 * so the order of the list decides both the SELECT order and the parameter order. insert fills an
 * empty id and empty timestamps first; update writes every column except id.
 */
#pragma once

// Typed reading and writing of the records of models.h. Every value is bound as a parameter; the only
// SQL text is the column lists below and the clauses that callers write as constants.

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "app/core/models.h"

namespace orvanta::store {

// There is one alternative per member type the binder handles; a member of any other type will not
// compile as a column.
template <class T>
using Field = std::variant<std::string T::*, models::Text T::*, std::int64_t T::*, models::Int T::*, bool T::*,
                           models::Bytes T::*>;

template <class T>
struct Column {
  const char* name;
  Field<T> field;
};

// Specialised per record: the table's name and its columns in schema order (id first).
template <class T>
struct Table;

namespace detail {

template <class T>
void bind_field(SQLite::Statement& st, int index, const T& rec, const Field<T>& f) {
  // std::visit picks out the member pointer, and the if constexpr chain chooses how to bind it.
  // Empty optionals become NULL, bool becomes 0/1, and the last branch binds Bytes as a blob of
  // v.size() bytes.
  std::visit(
      [&](auto member) {
        using M = std::remove_cvref_t<decltype(rec.*member)>;
        const M& v = rec.*member;
        if constexpr (std::is_same_v<M, std::string>) {
          st.bind(index, v);
        } else if constexpr (std::is_same_v<M, models::Text>) {
          if (v) st.bind(index, *v);
          else st.bind(index);
        } else if constexpr (std::is_same_v<M, std::int64_t>) {
          st.bind(index, static_cast<int64_t>(v));
        } else if constexpr (std::is_same_v<M, models::Int>) {
          if (v) st.bind(index, static_cast<int64_t>(*v));
          else st.bind(index);
        } else if constexpr (std::is_same_v<M, bool>) {
          st.bind(index, v ? 1 : 0);
        } else {
          st.bind(index, v.data(), static_cast<int>(v.size()));
        }
      },
      f);
}

template <class T>
void read_field(SQLite::Statement& st, int index, T& rec, const Field<T>& f) {
  auto col = st.getColumn(index);
  std::visit(
      [&](auto member) {
        using M = std::remove_cvref_t<decltype(rec.*member)>;
        M& v = rec.*member;
        if constexpr (std::is_same_v<M, std::string>) {
          // A NULL in a plain string column reads as an empty string, so NULL and "" cannot be
          // told apart here.
          v = col.isNull() ? std::string() : col.getString();
        } else if constexpr (std::is_same_v<M, models::Text>) {
          if (col.isNull()) v.reset();
          else v = col.getString();
        } else if constexpr (std::is_same_v<M, std::int64_t>) {
          // SQLite gives 0 when a NULL is read as an integer.
          v = col.getInt64();
        } else if constexpr (std::is_same_v<M, models::Int>) {
          if (col.isNull()) v.reset();
          else v = col.getInt64();
        } else if constexpr (std::is_same_v<M, bool>) {
          // Any nonzero integer reads as true.
          v = col.getInt64() != 0;
        } else {
          auto* p = static_cast<const std::uint8_t*>(col.getBlob());
          v.assign(p, p + col.getBytes());
        }
      },
      f);
}

// True for any T that has an updated_at member.
template <class T>
constexpr bool has_updated_at = requires(T t) { t.updated_at; };

}  // namespace detail

// "a, b, c" for SELECT lists, in the order from_row reads them.
template <class T>
std::string columns() {
  // The string is rebuilt on every call; from_row reads the columns in this same order.
  std::string out;
  for (const auto& c : Table<T>::columns()) {
    if (!out.empty()) out += ", ";
    out += c.name;
  }
  return out;
}

template <class T>
T from_row(SQLite::Statement& st) {
  T rec;
  int i = 0;
  // Columns are read by position starting at 0, so the statement must select exactly columns<T>()
  // in that order.
  for (const auto& c : Table<T>::columns()) detail::read_field(st, i++, rec, c.field);
  return rec;
}

namespace detail {

// Fills the id and the timestamps that the application defaults, where they are empty.
template <class T>
void fill_defaults(T& rec) {
  // created_at is filled first, so a new record's updated_at copies it and the two timestamps
  // start out equal.
  if (rec.id.empty()) rec.id = models::_uuid();
  if constexpr (requires { rec.created_at; }) {
    if (rec.created_at.empty()) rec.created_at = models::_now_utc();
  }
  if constexpr (has_updated_at<T>) {
    if (rec.updated_at.empty()) rec.updated_at = rec.created_at;
  }
}

template <class T>
std::string insert_sql() {
  std::string sql = "INSERT INTO " + std::string(Table<T>::name) + " (" + columns<T>() + ") VALUES (";
  // One placeholder per column: three columns give "?, ?, ?".
  for (size_t i = 0; i < Table<T>::columns().size(); ++i) sql += i ? ", ?" : "?";
  return sql + ")";
}

template <class T>
void bind_all(SQLite::Statement& st, const T& rec) {
  // Parameters are 1-based, while read_field's result columns are 0-based.
  int i = 1;
  for (const auto& c : Table<T>::columns()) bind_field(st, i++, rec, c.field);
}

}  // namespace detail

// Inserts a record, filling id and timestamps the application defaults when they are empty.
template <class T>
void insert(SQLite::Database& db, T& rec) {
  // The record is taken by non-const reference, so the caller sees the generated id and
  // timestamps.
  detail::fill_defaults(rec);
  SQLite::Statement st(db, detail::insert_sql<T>());
  detail::bind_all(st, rec);
  st.exec();
}

// The INSERT of insert(), prepared once on one connection for many records: for loops that store many
// rows, each in a transaction of its own. The connection must outlive it.
template <class T>
class Inserter {
 public:
  // Preparing the statement once and reusing it saves preparing it again for every record.
  explicit Inserter(SQLite::Database& db) : st_(db, detail::insert_sql<T>()) {}
  void operator()(T& rec) {
    detail::fill_defaults(rec);
    // tryReset: after a refused insert, reset() would throw that refusal again.
    st_.tryReset();
    detail::bind_all(st_, rec);
    st_.exec();
  }

 private:
  SQLite::Statement st_;
};

// Writes every column of the record by id; renews updated_at where the table has it.
template <class T>
void update(SQLite::Database& db, T& rec) {
  // updated_at is renewed before binding, so the new value is both written and left in the
  // caller's record.
  if constexpr (detail::has_updated_at<T>) rec.updated_at = models::_now_utc();
  const auto& cols = Table<T>::columns();
  std::string sql = "UPDATE " + std::string(Table<T>::name) + " SET ";
  // The loop starts at 1 to skip id, which comes first in every column list. For columns (id, a,
  // b) the SQL is "UPDATE t SET a = ?, b = ? WHERE id = ?", with id bound as parameter 3.
  for (size_t i = 1; i < cols.size(); ++i) {
    if (i > 1) sql += ", ";
    sql += std::string(cols[i].name) + " = ?";
  }
  sql += " WHERE id = ?";
  SQLite::Statement st(db, sql);
  for (size_t i = 1; i < cols.size(); ++i) detail::bind_field(st, static_cast<int>(i), rec, cols[i].field);
  st.bind(static_cast<int>(cols.size()), rec.id);
  // An id with no row updates nothing and raises no error.
  st.exec();
}

template <class T>
std::optional<T> get(SQLite::Database& db, const std::string& id) {
  SQLite::Statement st(db, "SELECT " + columns<T>() + " FROM " + std::string(Table<T>::name) + " WHERE id = ?");
  st.bind(1, id);
  // Only the first matching row is read, since id picks out one row.
  if (!st.executeStep()) return std::nullopt;
  return from_row<T>(st);
}

// Rows matching a constant clause written by the caller ("WHERE batch_id = ? ORDER BY created_at"),
// with its parameters bound in order.
template <class T, class... Args>
std::vector<T> select(SQLite::Database& db, std::string_view clause, const Args&... args) {
  SQLite::Statement st(db, "SELECT " + columns<T>() + " FROM " + std::string(Table<T>::name) + " " +
                               std::string(clause));
  int i = 1;
  (st.bind(i++, args), ...);
  std::vector<T> out;
  while (st.executeStep()) out.push_back(from_row<T>(st));
  return out;
}

template <class T>
void remove(SQLite::Database& db, const std::string& id) {
  SQLite::Statement st(db, "DELETE FROM " + std::string(Table<T>::name) + " WHERE id = ?");
  st.bind(1, id);
  // Deleting an id that has no row does nothing.
  st.exec();
}

// The field name is turned into a string and used as the column name, so the member must be named
// exactly like its column.
#define ORVANTA_COL(T, f) Column<T> { #f, &T::f }

template <>
struct Table<models::Organization> {
  static constexpr const char* name = "organization";
  static const std::vector<Column<models::Organization>>& columns();
};
template <>
struct Table<models::User> {
  static constexpr const char* name = "users";
  static const std::vector<Column<models::User>>& columns();
};
template <>
struct Table<models::Rfc> {
  static constexpr const char* name = "rfcs";
  static const std::vector<Column<models::Rfc>>& columns();
};
template <>
struct Table<models::Fiel> {
  static constexpr const char* name = "fiel";
  static const std::vector<Column<models::Fiel>>& columns();
};
template <>
struct Table<models::RfcCoeficiente> {
  static constexpr const char* name = "rfc_coeficientes";
  static const std::vector<Column<models::RfcCoeficiente>>& columns();
};
template <>
struct Table<models::ValidationBatch> {
  static constexpr const char* name = "validation_batches";
  static const std::vector<Column<models::ValidationBatch>>& columns();
};
template <>
struct Table<models::CfdiDocument> {
  static constexpr const char* name = "cfdi_documents";
  static const std::vector<Column<models::CfdiDocument>>& columns();
};
template <>
struct Table<models::PagoRelacion> {
  static constexpr const char* name = "pagos_relaciones";
  static const std::vector<Column<models::PagoRelacion>>& columns();
};
template <>
struct Table<models::DiotClasificacion> {
  static constexpr const char* name = "diot_clasificacion";
  static const std::vector<Column<models::DiotClasificacion>>& columns();
};
template <>
struct Table<models::BankAccount> {
  static constexpr const char* name = "bank_accounts";
  static const std::vector<Column<models::BankAccount>>& columns();
};
template <>
struct Table<models::BankUpload> {
  static constexpr const char* name = "bank_uploads";
  static const std::vector<Column<models::BankUpload>>& columns();
};
template <>
struct Table<models::BankMovement> {
  static constexpr const char* name = "bank_movements";
  static const std::vector<Column<models::BankMovement>>& columns();
};
template <>
struct Table<models::ReconciliationMatch> {
  static constexpr const char* name = "reconciliation_matches";
  static const std::vector<Column<models::ReconciliationMatch>>& columns();
};
template <>
struct Table<models::PettyCashAssignment> {
  static constexpr const char* name = "petty_cash_assignments";
  static const std::vector<Column<models::PettyCashAssignment>>& columns();
};
template <>
struct Table<models::ReconciliationPeriod> {
  static constexpr const char* name = "reconciliation_periods";
  static const std::vector<Column<models::ReconciliationPeriod>>& columns();
};
template <>
struct Table<models::MovementClassification> {
  static constexpr const char* name = "movement_classifications";
  static const std::vector<Column<models::MovementClassification>>& columns();
};

}  // namespace orvanta::store
