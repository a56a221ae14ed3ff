#include "app/ui/table_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QSignalSpy>

namespace orvanta::table_model {
namespace {

TEST(Repartir, ColumnsFitTheWidthInEveryCase) {
  struct Case {
    const char* name;
    std::vector<int> naturales;
    std::vector<bool> relleno;
    std::vector<bool> recortable;
    int disponible;
    std::vector<int> anchos;
    int separacion;
  };
  const Case cases[] = {
      {"room to spare, nothing fills: natural widths", {40, 100, 60}, {}, {}, 400, {40, 100, 60}, 16},
      {"exactly the natural width", {40, 100, 60}, {}, {}, 232, {40, 100, 60}, 16},
      {"the spare goes to the filling column",
       {40, 100, 60},
       {false, true, false},
       {},
       300,
       {40, 168, 60},
       16},
      {"two filling columns share the spare, the last takes the odd pixel",
       {40, 100, 60},
       {true, false, true},
       {},
       301,
       {74, 100, 95},
       16},
      {"one pixel short: less space between columns", {40, 100, 60}, {}, {}, 231, {40, 100, 60}, 15},
      {"space between columns down to its minimum", {40, 100, 60}, {}, {}, 216, {40, 100, 60}, 8},
      {"then the columns that may shrink give width back",
       {40, 100, 100, 60},
       {},
       {false, true, true, false},
       304,
       {40, 90, 90, 60},
       8},
      {"shrinking stops at the minimum width", {40, 100, 60}, {}, {false, true, false}, 50, {40, 24, 60}, 8},
      {"nothing may shrink: natural widths, least space", {40, 100, 60}, {}, {}, 100, {40, 100, 60}, 8},
      {"one column", {100}, {true}, {}, 150, {150}, 16},
      {"no column", {}, {}, {}, 100, {}, 0},
  };
  for (const auto& c : cases) {
    Reparto r = repartir(c.naturales, c.relleno, c.recortable, c.disponible);
    EXPECT_EQ(r.anchos, c.anchos) << c.name;
    EXPECT_EQ(r.separacion, c.separacion) << c.name;
    int total = 0;
    for (size_t i = 0; i < r.anchos.size(); ++i) total += r.anchos[i] + (i > 0 ? r.separacion : 0);
    bool can_fit = false;
    int minimum = 0;
    for (size_t i = 0; i < c.naturales.size(); ++i) {
      bool shrinks = i < c.recortable.size() && c.recortable[i];
      minimum += (shrinks ? std::min(c.naturales[i], ANCHO_MINIMO) : c.naturales[i]) +
                 (i > 0 ? SEPARACION_MINIMA : 0);
    }
    can_fit = minimum <= c.disponible;
    if (can_fit) {
      EXPECT_LE(total, c.disponible) << c.name;
    }
  }
}

class Model : public ::testing::Test {
 protected:
  static std::vector<Columna> columnas() {
    return {
        {.titulo = "Estado", .rol = "semaforo", .tipo = "semaforo", .ancho = 32},
        {.titulo = "RFC", .rol = "rfc", .muestra = "XXXX000000XXX", .resaltada = true},
        {.titulo = "Nombre", .rol = "nombre", .relleno = true, .recortable = true, .objeto = "celdaNombre"}};
  }
  static QVariantList fila(const char* id, const char* semaforo, const char* rfc, const char* nombre) {
    return {QString(id), QString(semaforo), QString(rfc), QString(nombre)};
  }

  int argc_ = 1;
  char name_[16] = "table-tests";
  char* argv_[2] = {name_, nullptr};
  QCoreApplication app_{argc_, argv_};
  TableModel model_{{"id", "semaforo", "rfc", "nombre"}, columnas()};
  // Every signal the model sends is checked against what views rely on (rows announced before they
  // are read, indexes in range); a breach aborts the test.
  QAbstractItemModelTester tester_{&model_, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(Model, RolesAreTheFieldsAndRowsHoldTheirValues) {
  auto roles = model_.roleNames();
  ASSERT_EQ(roles.size(), 4);
  EXPECT_EQ(roles[Qt::UserRole], "id");
  EXPECT_EQ(roles[Qt::UserRole + 3], "nombre");
  model_.set_filas({fila("1", "verde", "AAA010101AAA", "Uno"), fila("2", "rojo", "BBB010101BBB", "Dos")});
  EXPECT_EQ(model_.rowCount(), 2);
  EXPECT_EQ(model_.filas(), 2);
  EXPECT_EQ(model_.data(model_.index(1), Qt::UserRole + 2).toString(), "BBB010101BBB");
  EXPECT_EQ(model_.valor(0, "semaforo").toString(), "verde");
  EXPECT_EQ(model_.fila(1)["nombre"].toString(), "Dos");
  // Outside the table or an unknown field: nothing, never a crash.
  EXPECT_FALSE(model_.data(model_.index(2), Qt::UserRole).isValid());
  EXPECT_FALSE(model_.data(model_.index(0), Qt::UserRole + 4).isValid());
  EXPECT_FALSE(model_.data(model_.index(0), Qt::DisplayRole).isValid());
  EXPECT_FALSE(model_.valor(0, "otro").isValid());
  EXPECT_TRUE(model_.fila(-1).isEmpty());
}

TEST_F(Model, ColumnsTellQmlHowToDrawAndMeasureThem) {
  model_.set_filas({fila("1", "verde", "AAA010101AAA", "Corto"), fila("2", "rojo", "B", "Mucho más largo")});
  QVariantList cols = model_.columnasQml();
  ASSERT_EQ(cols.size(), 3);
  QVariantMap estado = cols[0].toMap(), rfc = cols[1].toMap(), nombre = cols[2].toMap();
  EXPECT_EQ(estado["tipo"].toString(), "semaforo");
  EXPECT_EQ(estado["ancho"].toInt(), 32);
  EXPECT_EQ(estado["objeto"].toString(), "celda_semaforo");
  EXPECT_EQ(rfc["muestra"].toString(), "XXXX000000XXX") << "a given sample wins";
  EXPECT_TRUE(rfc["resaltada"].toBool());
  EXPECT_EQ(nombre["muestra"].toString(), "Mucho más largo") << "otherwise the longest cell";
  EXPECT_EQ(nombre["objeto"].toString(), "celdaNombre");
  EXPECT_TRUE(nombre["relleno"].toBool());
  EXPECT_TRUE(nombre["recortable"].toBool());

  QVariantMap r = model_.repartir({32, 100.2, 80}, 400);
  EXPECT_EQ(r["separacion"].toInt(), SEPARACION);
  QVariantList anchos = r["anchos"].toList();
  ASSERT_EQ(anchos.size(), 3);
  EXPECT_EQ(anchos[1].toInt(), 101) << "measured widths round up";
  EXPECT_EQ(anchos[2].toInt(), 400 - 32 - 101 - 2 * SEPARACION) << "the filling column takes the rest";
}

TEST_F(Model, NewRowsChangeOnlyWhatDiffers) {
  model_.set_filas(
      {fila("1", "verde", "A", "Uno"), fila("2", "rojo", "B", "Dos"), fila("3", "gris", "C", "Tres")});
  QSignalSpy resets(&model_, &QAbstractItemModel::modelReset);
  QSignalSpy changed(&model_, &QAbstractItemModel::dataChanged);
  QSignalSpy inserted(&model_, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(&model_, &QAbstractItemModel::rowsRemoved);

  // The same rows again: nothing moves.
  model_.set_filas(
      {fila("1", "verde", "A", "Uno"), fila("2", "rojo", "B", "Dos"), fila("3", "gris", "C", "Tres")});
  EXPECT_EQ(changed.count() + inserted.count() + removed.count() + resets.count(), 0);

  // One row changed and one added: that row updated, that row inserted.
  model_.set_filas({fila("1", "verde", "A", "Uno"), fila("2", "verde", "B", "Dos"),
                    fila("3", "gris", "C", "Tres"), fila("4", "pendiente", "D", "Cuatro")});
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 1);
  EXPECT_EQ(changed[0][1].value<QModelIndex>().row(), 1);
  ASSERT_EQ(inserted.count(), 1);
  EXPECT_EQ(inserted[0][1].toInt(), 3);
  EXPECT_EQ(inserted[0][2].toInt(), 3);
  EXPECT_EQ(model_.valor(1, "semaforo").toString(), "verde");
  EXPECT_EQ(model_.valor(3, "nombre").toString(), "Cuatro");

  // Down to one row: the last three removed, the first untouched.
  changed.clear();
  model_.set_filas({fila("1", "verde", "A", "Uno")});
  EXPECT_EQ(changed.count(), 0);
  ASSERT_EQ(removed.count(), 1);
  EXPECT_EQ(removed[0][1].toInt(), 1);
  EXPECT_EQ(removed[0][2].toInt(), 3);
  EXPECT_EQ(model_.filas(), 1);

  model_.set_filas({});
  EXPECT_EQ(model_.filas(), 0);
  EXPECT_EQ(resets.count(), 0);
}

// Rows are known by their id: the same ids with other values are updated where they are; other ids
// in their place mean another table (another account), replaced in one reset, whatever its size.
TEST_F(Model, ReplacedRowsResetOnlyWhenTheirIdsChange) {
  struct Step {
    const char* name;
    std::vector<QVariantList> filas;
    int resets, changed, inserted, removed;
  };
  const Step steps[] = {
      {"first rows", {fila("1", "verde", "A", "Uno"), fila("2", "rojo", "B", "Dos")}, 0, 0, 1, 0},
      {"same ids, one value changed",
       {fila("1", "verde", "A", "Uno"), fila("2", "rojo", "B", "Otro")},
       0, 1, 0, 0},
      {"rows appended", {fila("1", "verde", "A", "Uno"), fila("2", "rojo", "B", "Otro"), fila("3", "gris", "C", "Tres")},
       0, 0, 1, 0},
      {"another table of the same length",
       {fila("7", "verde", "A", "Uno"), fila("8", "rojo", "B", "Otro"), fila("9", "gris", "C", "Tres")},
       1, 0, 0, 0},
      {"a row gone from the middle", {fila("7", "verde", "A", "Uno"), fila("9", "gris", "C", "Tres")}, 1, 0, 0, 0},
      {"the last row gone", {fila("7", "verde", "A", "Uno")}, 0, 0, 0, 1},
  };
  for (const auto& s : steps) {
    QSignalSpy resets(&model_, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&model_, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&model_, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model_, &QAbstractItemModel::rowsRemoved);
    model_.set_filas(s.filas);
    EXPECT_EQ(resets.count(), s.resets) << s.name;
    EXPECT_EQ(changed.count(), s.changed) << s.name;
    EXPECT_EQ(inserted.count(), s.inserted) << s.name;
    EXPECT_EQ(removed.count(), s.removed) << s.name;
    ASSERT_EQ(model_.filas(), static_cast<int>(s.filas.size())) << s.name;
    for (int r = 0; r < model_.filas(); ++r) {
      EXPECT_EQ(model_.fila(r)["id"], s.filas[static_cast<size_t>(r)][0]) << s.name << ", row " << r;
      EXPECT_EQ(model_.fila(r)["nombre"], s.filas[static_cast<size_t>(r)][3]) << s.name << ", row " << r;
    }
  }
}

// Switching between two large tables: one reset each way, and a reload of the same table (a repaint)
// sends nothing at all.
TEST_F(Model, ALargeTableIsReplacedInOneReset) {
  auto table = [](const char* prefix) {
    std::vector<QVariantList> out;
    for (int i = 0; i < 50000; ++i) {
      out.push_back({QString("%1-%2").arg(prefix).arg(i), QString("pendiente"), QString("R"), QString::number(i)});
    }
    return out;
  };
  model_.set_filas(table("a"));
  QSignalSpy resets(&model_, &QAbstractItemModel::modelReset);
  QSignalSpy changed(&model_, &QAbstractItemModel::dataChanged);
  model_.set_filas(table("b"));
  EXPECT_EQ(resets.count(), 1);
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(model_.valor(49999, "id").toString(), "b-49999");
  model_.set_filas(table("b"));
  EXPECT_EQ(resets.count(), 1);
  EXPECT_EQ(changed.count(), 0);
}

// Without an id field a row is known by its place: new values there are updates, never a reset.
TEST(ModelWithoutIds, RowsAreKnownByTheirPlace) {
  int argc = 1;
  char name[] = "table-tests";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  TableModel model({"uuid", "total"}, {{.titulo = "UUID", .rol = "uuid"}, {.titulo = "Total", .rol = "total"}});
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.set_filas({{QString("A"), QString("1")}, {QString("B"), QString("2")}});
  QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  model.set_filas({{QString("C"), QString("3")}, {QString("B"), QString("2")}});
  EXPECT_EQ(resets.count(), 0);
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 0);
  EXPECT_EQ(model.valor(0, "uuid").toString(), "C");
}

}  // namespace
}  // namespace orvanta::table_model
