/*
 * Checks TableModel, the list model that feeds QML tables, and repartir, which splits an available
 * width among columns. The Model fixture builds a model with four fields and three column
 * descriptions, and a QAbstractItemModelTester watches every signal it sends. Tests fill it
 * through set_filas, either with QVariantList rows or with FilasTexto packed strings, and count
 * modelReset, dataChanged, rowsInserted and rowsRemoved with QSignalSpy. Together they pin down
 * which signal each kind of change produces: updates to rows with the same ids, appends, removals
 * at the tail, new ids, and a change between the two row forms. columnasQml and the model's
 * repartir are checked for the column metadata that QML draws and measures with.
 */
#include "app/ui/table_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QSignalSpy>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/ui/ui_support.h"

namespace orvanta::table_model {
namespace {

// Worked cases: the natural widths 40+100+60 plus 2×16 spacing come to 232, which fits exactly. At
// 300 the 68 spare pixels go to the filling column (100 → 168). At 301 the 69 spare pixels split
// into 34 and 35, giving 74 and 95. At 231 the spacing drops to 15 (200 + 30 ≤ 231). At 216 it
// reaches 8. Then, at 304, the sum 300 + 24 is 20 too wide, so the two shrinkable columns give up
// 10 each.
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
    // total is the width actually used: the columns plus one spacing between each pair.
    for (size_t i = 0; i < r.anchos.size(); ++i) total += r.anchos[i] + (i > 0 ? r.separacion : 0);
    bool can_fit = false;
    int minimum = 0;
    for (size_t i = 0; i < c.naturales.size(); ++i) {
      bool shrinks = i < c.recortable.size() && c.recortable[i];
      // The least width each column can reach: shrinkable columns go down to ANCHO_MINIMO, or stay
      // at their natural width if that is already smaller.
      minimum += (shrinks ? std::min(c.naturales[i], ANCHO_MINIMO) : c.naturales[i]) +
                 (i > 0 ? SEPARACION_MINIMA : 0);
    }
    can_fit = minimum <= c.disponible;
    // The fit is only required when even the minimum fits. The 50 and 100 cases are allowed to
    // overflow.
    if (can_fit) {
      EXPECT_LE(total, c.disponible) << c.name;
    }
  }
}

class Model : public ::testing::Test {
 protected:
  // Three columns for four fields: id has no column. Estado has a fixed width of 32, RFC gives its
  // own sample and is highlighted, and Nombre fills and shrinks and names its own cell object.
  static std::vector<Columna> columnas() {
    return {
        {.titulo = "Estado", .rol = "semaforo", .tipo = "semaforo", .ancho = 32},
        {.titulo = "RFC", .rol = "rfc", .muestra = "XXXX000000XXX", .resaltada = true},
        {.titulo = "Nombre", .rol = "nombre", .relleno = true, .recortable = true, .objeto = "celdaNombre"}};
  }
  // Values follow the field order id, semaforo, rfc, nombre.
  static QVariantList fila(const char* id, const char* semaforo, const char* rfc, const char* nombre) {
    return {QString(id), QString(semaforo), QString(rfc), QString(nombre)};
  }

  test::TempDir dir_;
  // Members are built in declaration order: the folder, then the app, then the model, then the
  // tester that needs the model. They are destroyed in reverse order, so the tester goes before
  // the model.
  std::shared_ptr<QGuiApplication> app_ = test::make_ui_app(dir_ / "runtime");
  TableModel model_{{"id", "semaforo", "rfc", "nombre"}, columnas()};
  // Every signal the model sends is checked against what views rely on (rows announced before they
  // are read, indexes in range); a breach aborts the test.
  QAbstractItemModelTester tester_{&model_, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(Model, RolesAreTheFieldsAndRowsHoldTheirValues) {
  auto roles = model_.roleNames();
  ASSERT_EQ(roles.size(), 4);
  // Roles are Qt::UserRole plus the field's index in the field list.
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
  // Only the field roles carry data. DisplayRole gives an invalid value.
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
  // With no objeto given, the semaforo column gets celda_semaforo.
  EXPECT_EQ(estado["objeto"].toString(), "celda_semaforo");
  EXPECT_EQ(rfc["muestra"].toString(), "XXXX000000XXX") << "a given sample wins";
  EXPECT_TRUE(rfc["resaltada"].toBool());
  // Nombre has no sample of its own, so it takes the longest cell of the current rows.
  EXPECT_EQ(nombre["muestra"].toString(), "Mucho más largo") << "otherwise the longest cell";
  EXPECT_EQ(nombre["objeto"].toString(), "celdaNombre");
  EXPECT_TRUE(nombre["relleno"].toBool());
  EXPECT_TRUE(nombre["recortable"].toBool());

  // Measured widths arrive as doubles. 100.2 becomes 101, and the filling third column takes 400 −
  // 32 − 101 − 2×SEPARACION.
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
  // The spies are attached after the first fill, so they count only the changes that follow.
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
  // Both corners of the changed range are row 1, so only the row that differs is announced.
  EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 1);
  EXPECT_EQ(changed[0][1].value<QModelIndex>().row(), 1);
  ASSERT_EQ(inserted.count(), 1);
  // The one appended row is inserted with first = last = 3.
  EXPECT_EQ(inserted[0][1].toInt(), 3);
  EXPECT_EQ(inserted[0][2].toInt(), 3);
  EXPECT_EQ(model_.valor(1, "semaforo").toString(), "verde");
  EXPECT_EQ(model_.valor(3, "nombre").toString(), "Cuatro");

  // Down to one row: the last three removed, the first untouched.
  changed.clear();
  model_.set_filas({fila("1", "verde", "A", "Uno")});
  EXPECT_EQ(changed.count(), 0);
  ASSERT_EQ(removed.count(), 1);
  // Rows 1 to 3 leave in one removal signal.
  EXPECT_EQ(removed[0][1].toInt(), 1);
  EXPECT_EQ(removed[0][2].toInt(), 3);
  EXPECT_EQ(model_.filas(), 1);

  model_.set_filas({});
  EXPECT_EQ(model_.filas(), 0);
  // Emptying the table removes its row rather than resetting the model.
  EXPECT_EQ(resets.count(), 0);
}

// The same rows as packed texts (every value here is a string).
FilasTexto textos(const std::vector<QVariantList>& filas, int campos = 4) {
  // FilasTexto is built for a given number of fields, and agregar takes exactly that many values.
  // Here that is 4, or 2 for the model without ids.
  FilasTexto out(campos);
  for (const auto& f : filas) {
    std::vector<std::string> v;
    for (const auto& x : f) v.push_back(x.toString().toStdString());
    if (campos == 4)
      out.agregar({v[0], v[1], v[2], v[3]});
    else
      out.agregar({v[0], v[1]});
  }
  return out;
}

// Rows are known by their id: the same ids with other values are updated where they are; other ids
// in their place mean another table (another account), replaced in one reset, whatever its size. Rows
// kept as packed texts follow the same rules.
TEST_F(Model, ReplacedRowsResetOnlyWhenTheirIdsChange) {
  struct Step {
    const char* name;
    std::vector<QVariantList> filas;
    int resets, changed, inserted, removed;
  };
  // Ids are compared by position. Keeping them with new values gives dataChanged, and extra or
  // missing rows at the end give inserts or removals. A different id at any kept position gives
  // one reset; for example, 7,9 against 7,8,9 differs at position 1.
  const Step steps[] = {
      {"first rows", {fila("1", "verde", "A", "Uno"), fila("2", "rojo", "B", "Dos")}, 0, 0, 1, 0},
      {"same ids, one value changed",
       {fila("1", "verde", "A", "Uno"), fila("2", "rojo", "B", "Otro")},
       0,
       1,
       0,
       0},
      {"rows appended",
       {fila("1", "verde", "A", "Uno"), fila("2", "rojo", "B", "Otro"), fila("3", "gris", "C", "Tres")},
       0,
       0,
       1,
       0},
      {"another table of the same length",
       {fila("7", "verde", "A", "Uno"), fila("8", "rojo", "B", "Otro"), fila("9", "gris", "C", "Tres")},
       1,
       0,
       0,
       0},
      {"a row gone from the middle",
       {fila("7", "verde", "A", "Uno"), fila("9", "gris", "C", "Tres")},
       1,
       0,
       0,
       0},
      {"the last row gone", {fila("7", "verde", "A", "Uno")}, 0, 0, 0, 1},
      {"emptied", {}, 0, 0, 0, 1},
  };
  // Each form runs the same steps on its own new model with its own tester.
  for (const bool packed : {false, true}) {
    TableModel model{{"id", "semaforo", "rfc", "nombre"}, columnas()};
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
    // An empty table of the other form comes first, so the first step is an insertion in both.
    if (packed) model.set_filas(textos({}));
    for (const auto& s : steps) {
      const std::string name = std::string(s.name) + (packed ? " (texts)" : " (variants)");
      // New spies for each step, so every count covers only that step.
      QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
      QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
      QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
      QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
      if (packed)
        model.set_filas(textos(s.filas));
      else
        model.set_filas(s.filas);
      EXPECT_EQ(resets.count(), s.resets) << name;
      EXPECT_EQ(changed.count(), s.changed) << name;
      EXPECT_EQ(inserted.count(), s.inserted) << name;
      EXPECT_EQ(removed.count(), s.removed) << name;
      ASSERT_EQ(model.filas(), static_cast<int>(s.filas.size())) << name;
      for (int r = 0; r < model.filas(); ++r) {
        EXPECT_EQ(model.fila(r)["id"], s.filas[static_cast<size_t>(r)][0]) << name << ", row " << r;
        EXPECT_EQ(model.fila(r)["nombre"], s.filas[static_cast<size_t>(r)][3]) << name << ", row " << r;
      }
    }
  }
}

TEST_F(Model, PackedTextsAreTheRowsValuesAndMeasureAsStrings) {
  // A column is measured on its longest text as QString counts it: UTF-16 units, not bytes nor
  // characters; the first of equals.
  struct Case {
    const char* name;
    std::vector<const char*> nombres;
    const char* muestra;
  };
  // "ññññññ" is 12 bytes but 6 UTF-16 units, so the 9-unit text wins. Five emoji are 5 characters
  // but 10 units, so they beat 9. Among "abc" and "xyz" the first one is kept.
  const Case cases[] = {
      {"not by bytes", {"abcdefghi", "ññññññ"}, "abcdefghi"},
      {"not by characters", {"abcdefghi", "😀😀😀😀😀"}, "😀😀😀😀😀"},
      {"the first of equals", {"abc", "xyz", "ab"}, "abc"},
      {"only empty texts", {"", ""}, ""},
  };
  for (const auto& c : cases) {
    std::vector<QVariantList> filas;
    for (const char* n : c.nombres)
      filas.push_back(fila(std::to_string(filas.size()).c_str(), "verde", "R", n));
    TableModel variantes{{"id", "semaforo", "rfc", "nombre"}, columnas()};
    variantes.set_filas(filas);
    model_.set_filas(textos(filas));
    EXPECT_EQ(model_.columnasQml()[2].toMap()["muestra"].toString(), QString::fromUtf8(c.muestra)) << c.name;
    // The whole column metadata, not only the sample, must match the same rows given as variants.
    EXPECT_EQ(model_.columnasQml(), variantes.columnasQml()) << c.name;
  }

  const std::vector<QVariantList> filas = {fila("1", "verde", "AAA010101AAA", "Uno"),
                                           fila("2", "", "", "ñandú"), fila("3", "rojo", "ÁÉ", "😀")};
  TableModel variantes{{"id", "semaforo", "rfc", "nombre"}, columnas()};
  variantes.set_filas(filas);
  model_.set_filas(textos(filas));
  // Row 3 and role UserRole+4 lie outside the table. Both forms must agree there as well, giving
  // empty or invalid values.
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(model_.fila(r), variantes.fila(r)) << "row " << r;
    for (int role = Qt::UserRole; role < Qt::UserRole + 5; ++role)
      EXPECT_EQ(model_.data(model_.index(r), role), variantes.data(variantes.index(r), role))
          << r << " " << role;
  }
  EXPECT_EQ(model_.valor(2, "rfc").toString(), "ÁÉ");
  EXPECT_EQ(model_.valor(1, "semaforo").toString(), "") << "an empty field is an empty text";
  // An empty field is a valid empty string, unlike an out-of-range read, which gives an invalid
  // value.
  EXPECT_TRUE(model_.valor(1, "semaforo").isValid());
  EXPECT_FALSE(model_.valor(3, "id").isValid());
  EXPECT_TRUE(model_.fila(3).isEmpty());

  // Three or five values for a four-field FilasTexto throw std::invalid_argument. The row count
  // shows no partial row is kept.
  FilasTexto corta(4);
  EXPECT_THROW(corta.agregar({"1", "2", "3"}), std::invalid_argument);
  EXPECT_THROW(corta.agregar({"1", "2", "3", "4", "5"}), std::invalid_argument);
  EXPECT_EQ(corta.filas(), 0) << "a refused row leaves nothing behind";
}

// A whole account's movements may change state at once: neighbouring changed rows come as one signal.
TEST_F(Model, ChangedPackedRowsAreSignalledInRuns) {
  std::vector<QVariantList> filas;
  for (int i = 0; i < 8; ++i) filas.push_back(fila(std::to_string(i).c_str(), "rojo", "A", "x"));
  model_.set_filas(textos(filas));
  // Rows 1, 2, 3, 5 and 7 turn verde, which makes the changed runs 1–3, 5–5 and 7–7.
  for (int i : {1, 2, 3, 5, 7}) filas[static_cast<size_t>(i)][1] = QString("verde");
  QSignalSpy changed(&model_, &QAbstractItemModel::dataChanged);
  QSignalSpy resets(&model_, &QAbstractItemModel::modelReset);
  model_.set_filas(textos(filas));
  EXPECT_EQ(resets.count(), 0);
  std::vector<std::pair<int, int>> runs;
  for (const auto& c : changed)
    runs.emplace_back(c[0].value<QModelIndex>().row(), c[1].value<QModelIndex>().row());
  EXPECT_EQ(runs, (std::vector<std::pair<int, int>>{{1, 3}, {5, 5}, {7, 7}}));
  EXPECT_EQ(model_.valor(7, "semaforo").toString(), "verde");

  // Back to variant rows: another form of table, one reset.
  model_.set_filas(filas);
  EXPECT_EQ(resets.count(), 1);
  EXPECT_EQ(model_.valor(3, "semaforo").toString(), "verde");
}

// Switching between two large tables: one reset each way, and a reload of the same table (a repaint)
// sends nothing at all.
TEST_F(Model, ALargeTableIsReplacedInOneReset) {
  auto table = [](const char* prefix) {
    std::vector<QVariantList> out;
    // 50000 rows whose ids all differ between prefixes "a" and "b". The change must be one reset,
    // not 50000 row changes.
    for (int i = 0; i < 50000; ++i) {
      out.push_back(
          {QString("%1-%2").arg(prefix).arg(i), QString("pendiente"), QString("R"), QString::number(i)});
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
  // Loading identical rows again sends no signal at all.
  model_.set_filas(table("b"));
  EXPECT_EQ(resets.count(), 1);
  EXPECT_EQ(changed.count(), 0);
}

// Without an id field a row is known by its place: new values there are updates, never a reset.
TEST(ModelWithoutIds, RowsAreKnownByTheirPlace) {
  test::TempDir dir;
  auto app = test::make_ui_app(dir / "runtime");
  // There is no "id" field, so rows are matched by their position.
  TableModel model({"uuid", "total"},
                   {{.titulo = "UUID", .rol = "uuid"}, {.titulo = "Total", .rol = "total"}});
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.set_filas({{QString("A"), QString("1")}, {QString("B"), QString("2")}});
  QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  // Row 0 gets a new uuid. Because uuid is not an id field, this is an update to row 0, not a
  // reset.
  model.set_filas({{QString("C"), QString("3")}, {QString("B"), QString("2")}});
  EXPECT_EQ(resets.count(), 0);
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 0);
  EXPECT_EQ(model.valor(0, "uuid").toString(), "C");

  // The same as packed texts, once the table is of that form.
  model.set_filas(textos({{QString("C"), QString("3")}, {QString("B"), QString("2")}}, 2));
  changed.clear();
  model.set_filas(textos({{QString("C"), QString("3")}, {QString("D"), QString("2")}}, 2));
  EXPECT_EQ(resets.count(), 1) << "only the change of form";
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 1);
  EXPECT_EQ(model.valor(1, "uuid").toString(), "D");
}

}  // namespace
}  // namespace orvanta::table_model
