#pragma once

// Typed reading and writing of the records of models.h. Every value is bound as a parameter; the only
// SQL text is the column lists below and the clauses that callers write as constants.

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "app/core/data/models.h"

namespace orvanta::store {

template <class T>
using Field = std::variant<std::string T::*, models::Text T::*, std::int64_t T::*, models::Int T::*,
                           bool T::*, models::Bytes T::*>;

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
  std::visit(
      [&](auto member) {
        using M = std::remove_cvref_t<decltype(rec.*member)>;
        const M& v = rec.*member;
        if constexpr (std::is_same_v<M, std::string>) {
          st.bind(index, v);
        } else if constexpr (std::is_same_v<M, models::Text>) {
          if (v)
            st.bind(index, *v);
          else
            st.bind(index);
        } else if constexpr (std::is_same_v<M, std::int64_t>) {
          st.bind(index, static_cast<int64_t>(v));
        } else if constexpr (std::is_same_v<M, models::Int>) {
          if (v)
            st.bind(index, static_cast<int64_t>(*v));
          else
            st.bind(index);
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
          v = col.isNull() ? std::string() : col.getString();
        } else if constexpr (std::is_same_v<M, models::Text>) {
          if (col.isNull())
            v.reset();
          else
            v = col.getString();
        } else if constexpr (std::is_same_v<M, std::int64_t>) {
          v = col.getInt64();
        } else if constexpr (std::is_same_v<M, models::Int>) {
          if (col.isNull())
            v.reset();
          else
            v = col.getInt64();
        } else if constexpr (std::is_same_v<M, bool>) {
          v = col.getInt64() != 0;
        } else {
          auto* p = static_cast<const std::uint8_t*>(col.getBlob());
          v.assign(p, p + col.getBytes());
        }
      },
      f);
}

template <class T>
constexpr bool has_updated_at = requires(T t) {
  t.updated_at;
};

// " WHERE <key> = ?": the first column is the key (mapped to the record's `id`), whatever its name.
template <class T>
std::string where_key() {
  return " WHERE " + std::string(Table<T>::columns().front().name) + " = ?";
}

}  // namespace detail

// "a, b, c" for SELECT lists, in the order from_row reads them.
template <class T>
std::string columns() {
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
  for (const auto& c : Table<T>::columns()) detail::read_field(st, i++, rec, c.field);
  return rec;
}

namespace detail {

// Fills the id and the timestamps that the application defaults, where they are empty.
template <class T>
void fill_defaults(T& rec) {
  if (rec.id.empty()) rec.id = models::new_uuid();
  if constexpr (requires { rec.created_at; }) {
    if (rec.created_at.empty()) rec.created_at = models::now_utc();
  }
  if constexpr (has_updated_at<T>) {
    if (rec.updated_at.empty()) rec.updated_at = rec.created_at;
  }
}

template <class T>
std::string insert_sql() {
  std::string sql = "INSERT INTO " + std::string(Table<T>::name) + " (" + columns<T>() + ") VALUES (";
  for (size_t i = 0; i < Table<T>::columns().size(); ++i) sql += i ? ", ?" : "?";
  return sql + ")";
}

template <class T>
void bind_all(SQLite::Statement& st, const T& rec) {
  int i = 1;
  for (const auto& c : Table<T>::columns()) bind_field(st, i++, rec, c.field);
}

}  // namespace detail

// Inserts a record, filling id and timestamps the application defaults when they are empty.
template <class T>
void insert(SQLite::Database& db, T& rec) {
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
  if constexpr (detail::has_updated_at<T>) rec.updated_at = models::now_utc();
  const auto& cols = Table<T>::columns();
  std::string sql = "UPDATE " + std::string(Table<T>::name) + " SET ";
  for (size_t i = 1; i < cols.size(); ++i) {
    if (i > 1) sql += ", ";
    sql += std::string(cols[i].name) + " = ?";
  }
  sql += detail::where_key<T>();
  SQLite::Statement st(db, sql);
  for (size_t i = 1; i < cols.size(); ++i) detail::bind_field(st, static_cast<int>(i), rec, cols[i].field);
  st.bind(static_cast<int>(cols.size()), rec.id);
  st.exec();
}

template <class T>
std::optional<T> get(SQLite::Database& db, const std::string& id) {
  SQLite::Statement st(
      db, "SELECT " + columns<T>() + " FROM " + std::string(Table<T>::name) + detail::where_key<T>());
  st.bind(1, id);
  if (!st.executeStep()) return std::nullopt;
  return from_row<T>(st);
}

namespace detail {

template <class V>
void bind_value(SQLite::Statement& st, int index, const V& v) {
  if constexpr (std::is_same_v<V, std::optional<std::string>> ||
                std::is_same_v<V, std::optional<std::int64_t>>) {
    if (v)
      bind_value(st, index, *v);
    else
      st.bind(index);
  } else if constexpr (std::is_same_v<V, bool>) {
    st.bind(index, v ? 1 : 0);
  } else if constexpr (std::is_integral_v<V>) {
    st.bind(index, static_cast<int64_t>(v));
  } else {
    st.bind(index, v);
  }
}

template <class... Args>
void bind_values(SQLite::Statement& st, const Args&... args) {
  int i = 1;
  (bind_value(st, i++, args), ...);
}

template <class V>
V read_value(SQLite::Statement& st) {
  auto col = st.getColumn(0);
  if constexpr (std::is_same_v<V, std::string>) {
    return col.isNull() ? std::string() : col.getString();
  } else if constexpr (std::is_same_v<V, bool>) {
    return col.getInt64() != 0;
  } else if constexpr (std::is_integral_v<V>) {
    return static_cast<V>(col.getInt64());
  } else if constexpr (std::is_same_v<V, double>) {
    return col.getDouble();
  } else {
    static_assert(sizeof(V) == 0, "read_value: unsupported type");
  }
}

template <class T>
std::string select_sql(std::string_view clause) {
  return "SELECT " + columns<T>() + " FROM " + std::string(Table<T>::name) + " " + std::string(clause);
}

}  // namespace detail

// Rows matching a constant clause written by the caller ("WHERE batch_id = ? ORDER BY created_at"),
// with its parameters bound in order.
template <class T, class... Args>
std::vector<T> select(SQLite::Database& db, std::string_view clause, const Args&... args) {
  SQLite::Statement st(db, detail::select_sql<T>(clause));
  detail::bind_values(st, args...);
  std::vector<T> out;
  while (st.executeStep()) out.push_back(from_row<T>(st));
  return out;
}

// The first row matching a constant clause, if any.
template <class T, class... Args>
std::optional<T> find_one(SQLite::Database& db, std::string_view clause, const Args&... args) {
  SQLite::Statement st(db, detail::select_sql<T>(clause) + " LIMIT 1");
  detail::bind_values(st, args...);
  if (!st.executeStep()) return std::nullopt;
  return from_row<T>(st);
}

// The number of rows of T's table matching a constant clause ("" for all of them).
template <class T, class... Args>
std::int64_t count(SQLite::Database& db, std::string_view clause = {}, const Args&... args) {
  SQLite::Statement st(db, "SELECT COUNT(*) FROM " + std::string(Table<T>::name) + " " + std::string(clause));
  detail::bind_values(st, args...);
  st.executeStep();
  return st.getColumn(0).getInt64();
}

template <class T, class... Args>
bool exists(SQLite::Database& db, std::string_view clause, const Args&... args) {
  SQLite::Statement st(
      db, "SELECT 1 FROM " + std::string(Table<T>::name) + " " + std::string(clause) + " LIMIT 1");
  detail::bind_values(st, args...);
  return st.executeStep();
}

// The first column of the first row of a constant query; absent when there is no row or it is NULL.
template <class V, class... Args>
std::optional<V> value(SQLite::Database& db, std::string_view sql, const Args&... args) {
  SQLite::Statement st(db, std::string(sql));
  detail::bind_values(st, args...);
  if (!st.executeStep() || st.getColumn(0).isNull()) return std::nullopt;
  return detail::read_value<V>(st);
}

// The first column of every row of a constant query, NULLs left out.
template <class V, class... Args>
std::vector<V> value_list(SQLite::Database& db, std::string_view sql, const Args&... args) {
  SQLite::Statement st(db, std::string(sql));
  detail::bind_values(st, args...);
  std::vector<V> out;
  while (st.executeStep())
    if (!st.getColumn(0).isNull()) out.push_back(detail::read_value<V>(st));
  return out;
}

// A constant statement prepared once on one connection and run many times with new parameters, for
// loops that give each item a transaction of its own. The connection must outlive it. Each run starts
// with tryReset: after a failed step, reset() would throw that failure again.
class Query {
 public:
  Query(SQLite::Database& db, std::string_view sql) : st_(db, std::string(sql)) {}

  // Runs a statement that returns no rows; the number of rows it changed.
  template <class... Args>
  int exec(const Args&... args) {
    start(args...);
    return st_.exec();
  }

  template <class... Args>
  bool exists(const Args&... args) {
    start(args...);
    const bool found = st_.executeStep();
    st_.tryReset();
    return found;
  }

  // The first column of the first row; absent when there is no row or it is NULL.
  template <class V, class... Args>
  std::optional<V> value(const Args&... args) {
    start(args...);
    std::optional<V> out;
    if (st_.executeStep() && !st_.getColumn(0).isNull()) out = detail::read_value<V>(st_);
    st_.tryReset();
    return out;
  }

 private:
  template <class... Args>
  void start(const Args&... args) {
    st_.tryReset();
    st_.clearBindings();
    detail::bind_values(st_, args...);
  }
  SQLite::Statement st_;
};

// Writes only the named fields of the record by id (and renews updated_at where the table has it and it
// is not named), so
// whatever else changed in the row meanwhile survives. The column names come from the record's mapping.
// Returns the number of rows changed: 0 when no row has that id.
template <class T>
int update_fields(SQLite::Database& db, T& rec,
                  std::initializer_list<std::type_identity_t<Field<T>>> fields) {
  std::vector<const Column<T>*> chosen;
  auto column_of = [](const Field<T>& f) -> const Column<T>* {
    for (const auto& c : Table<T>::columns())
      if (c.field == f) return &c;
    throw std::logic_error("update_fields: a field that is not a column of " + std::string(Table<T>::name));
  };
  for (const auto& f : fields) chosen.push_back(column_of(f));
  if constexpr (detail::has_updated_at<T>) {
    // Unless the caller names it (to give it the same instant as another field).
    const Column<T>* u = column_of(&T::updated_at);
    if (std::find(chosen.begin(), chosen.end(), u) == chosen.end()) {
      rec.updated_at = models::now_utc();
      chosen.push_back(u);
    }
  }
  if (chosen.empty()) return 0;
  std::string sql = "UPDATE " + std::string(Table<T>::name) + " SET ";
  for (size_t i = 0; i < chosen.size(); ++i) {
    if (i) sql += ", ";
    sql += std::string(chosen[i]->name) + " = ?";
  }
  sql += detail::where_key<T>();
  SQLite::Statement st(db, sql);
  int i = 1;
  for (const auto* c : chosen) detail::bind_field(st, i++, rec, c->field);
  st.bind(i, rec.id);
  return st.exec();
}

// A savepoint inside the open transaction, so that a part of a unit of work can fail alone: undone and
// ended when it leaves scope unreleased. `name` is a constant of the caller. When SQLite has already
// ended the whole transaction (a full disk, for one), rollback() throws: nothing of the unit is left.
class Savepoint {
 public:
  Savepoint(SQLite::Database& db, const char* name) : db_(db), name_(name) {
    for (const char* p = name; *p; ++p) {
      const char c = *p;
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
            (p != name && c >= '0' && c <= '9')))
        throw std::logic_error("Savepoint: not a plain name");
    }
    db_.exec("SAVEPOINT " + name_);
  }
  ~Savepoint() {
    if (done_) return;
    try {
      rollback();
    } catch (...) {
      // The transaction is gone already; its session ends it.
    }
  }
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;

  // Keeps the work since the savepoint as part of the transaction.
  void release() {
    done_ = true;
    db_.exec("RELEASE " + name_);
  }
  // Undoes the work since the savepoint and ends it; the rest of the transaction stays.
  void rollback() {
    done_ = true;
    db_.exec("ROLLBACK TO " + name_);
    db_.exec("RELEASE " + name_);
  }

 private:
  SQLite::Database& db_;
  std::string name_;
  bool done_ = false;
};

template <class T>
void remove(SQLite::Database& db, const std::string& id) {
  SQLite::Statement st(db, "DELETE FROM " + std::string(Table<T>::name) + detail::where_key<T>());
  st.bind(1, id);
  st.exec();
}

#define ORVANTA_COL(T, f) \
  Column<T> { #f, &T::f }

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
template <>
struct Table<models::SatSolicitud> {
  static constexpr const char* name = "sat_solicitudes";
  static const std::vector<Column<models::SatSolicitud>>& columns();
};

}  // namespace orvanta::store
