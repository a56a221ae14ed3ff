/*
 * Tests the reader of a workbook's active sheet. Workbooks are built with libxlsxwriter through
 * the fixture or zipped by hand from raw parts, read through read_active_sheet, and checked cell
 * by cell. The helpers at and cell_at find a cell by 1-based row and 0-based column. failure turns
 * a thrown XlsxError into its message, so each refusal can be matched by a fragment of its Spanish
 * text. Later tests cover column_index, the grid bounds, the compression ratio, the size limit of
 * one part, and the limit on repeated shared text that shared_text_limit ties to the file's size.
 */
#include "app/core/base/xlsx.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"
#include "tests/support/xlsx_fixture.h"

namespace orvanta::xlsx {
namespace {

using test::TempDir;

// The text of the cell at (row, column), 1-based row and 0-based column; "<none>" when empty.
std::string at(const Sheet& s, std::size_t row, std::uint32_t col) {
  if (row == 0 || row > s.rows.size()) return "<none>";
  // A row holds only the cells present in the file, as (column, cell) pairs, so the column is
  // searched for rather than indexed.
  for (const auto& [c, cell] : s.rows[row - 1].cells)
    if (c == col) return cell.text;
  return "<none>";
}

// The same lookup as at, but it returns the whole cell so tests can check its kind and number; it
// gives null for a missing cell, which callers guard with ASSERT_NE before dereferencing.
const Cell* cell_at(const Sheet& s, std::size_t row, std::uint32_t col) {
  if (row == 0 || row > s.rows.size()) return nullptr;
  for (const auto& [c, cell] : s.rows[row - 1].cells)
    if (c == col) return &cell;
  return nullptr;
}

// Gives the message of the XlsxError the read throws, or an empty string when the bytes read as a
// workbook; any other exception passes through and fails the test.
std::string failure(std::string_view bytes) {
  try {
    read_active_sheet(bytes);
  } catch (const XlsxError& e) {
    return e.what();
  }
  return "";
}

TEST(XlsxReader, ReadsValuesOfEveryKindInPosition) {
  TempDir dir;
  const auto bytes = test::xlsx_bytes(dir, [](lxw_workbook* wb) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Movimientos");
    worksheet_write_string(ws, 0, 0, "Fecha", nullptr);
    worksheet_write_string(ws, 0, 2, "Importe", nullptr);
    // libxlsxwriter rows are 0-based, so this number at written row 1 is read at row 2, and it
    // keeps Cell::Kind::number with its value unchanged.
    worksheet_write_number(ws, 1, 0, 45366, nullptr);
    worksheet_write_number(ws, 1, 2, -1234.5, nullptr);
    // A true boolean is read back as Cell::Kind::boolean with number 1.0.
    worksheet_write_boolean(ws, 2, 1, 1, nullptr);
    // A formula with its cached result, and one that was never calculated.
    worksheet_write_formula_num(ws, 4, 2, "=C2*2", nullptr, -2469);
    // For a string formula, the reader returns the cached result "ab" as the cell's text.
    worksheet_write_formula_str(ws, 4, 3, "=\"a\"&\"b\"", nullptr, "ab");
    worksheet_write_string(ws, 5, 4, "Ñandú – café", nullptr);
  });
  const Sheet s = read_active_sheet(bytes);
  EXPECT_EQ(s.name, "Movimientos");
  // The last written row has index 5, and rows absent from the file are filled in empty, so the
  // vector length equals the highest row number, here 6.
  ASSERT_EQ(s.rows.size(), 6u);
  EXPECT_EQ(at(s, 1, 0), "Fecha");
  EXPECT_EQ(at(s, 1, 1), "<none>");
  EXPECT_EQ(at(s, 1, 2), "Importe");
  ASSERT_NE(cell_at(s, 2, 0), nullptr);
  EXPECT_EQ(cell_at(s, 2, 0)->kind, Cell::Kind::number);
  EXPECT_EQ(cell_at(s, 2, 0)->number, 45366.0);
  EXPECT_EQ(cell_at(s, 2, 2)->number, -1234.5);
  ASSERT_NE(cell_at(s, 3, 1), nullptr);
  EXPECT_EQ(cell_at(s, 3, 1)->kind, Cell::Kind::boolean);
  EXPECT_EQ(cell_at(s, 3, 1)->number, 1.0);
  // Row 4 is not in the file: it is there, empty.
  EXPECT_TRUE(s.rows[3].cells.empty());
  ASSERT_NE(cell_at(s, 5, 2), nullptr);
  EXPECT_EQ(cell_at(s, 5, 2)->kind, Cell::Kind::number);
  EXPECT_EQ(cell_at(s, 5, 2)->number, -2469.0);
  EXPECT_EQ(at(s, 5, 3), "ab");
  EXPECT_EQ(at(s, 6, 4), "Ñandú – café");
}

TEST(XlsxReader, ReadsTheActiveSheetNotTheFirst) {
  TempDir dir;
  const auto bytes = test::xlsx_bytes(dir, [](lxw_workbook* wb) {
    lxw_worksheet* a = workbook_add_worksheet(wb, "Resumen");
    worksheet_write_string(a, 0, 0, "no", nullptr);
    lxw_worksheet* b = workbook_add_worksheet(wb, "Detalle");
    worksheet_write_string(b, 0, 0, "sí", nullptr);
    // Activating the second sheet makes the reader pick it, although "Resumen" comes first in the
    // workbook.
    worksheet_activate(b);
  });
  const Sheet s = read_active_sheet(bytes);
  EXPECT_EQ(s.name, "Detalle");
  EXPECT_EQ(at(s, 1, 0), "sí");
}

// Hand-written parts for what libxlsxwriter never writes: inline and rich strings, cells without
// references, error values, a prefix on the spreadsheet namespace and absolute relationship targets.
TEST(XlsxReader, ReadsHandWrittenParts) {
  // An empty content-types part is enough, because the workbook is found through the root
  // relationship whose target is the absolute /book/main.xml.
  const std::string ct =
      R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)";
  const std::string rels =
      R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="/book/main.xml"/></Relationships>)";
  // The worksheet target is absolute and the shared-strings target is relative to the workbook's
  // folder, so both resolve under book/.
  const std::string wb_rels =
      R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="s1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="/book/hojas/h1.xml"/>)"
      R"(<Relationship Id="ss" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="textos.xml"/></Relationships>)";
  // activeTab 7 points past the only sheet; the reader then takes the first sheet.
  const std::string workbook =
      R"(<?xml version="1.0"?><x:workbook xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
      R"(<x:bookViews><x:workbookView activeTab="7"/></x:bookViews><x:sheets><x:sheet name="Uno" sheetId="1" r:id="s1"/></x:sheets></x:workbook>)";
  // The first shared string is rich text in two runs that join to "Pago de luz", with the phonetic
  // rPh text left out; the second checks entity decoding to "&<".
  const std::string shared =
      R"(<?xml version="1.0"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
      R"(<si><r><t>Pago </t></r><r><t xml:space="preserve">de luz</t></r><rPh><t>ぱ</t></rPh></si><si><t>&amp;&lt;</t></si></sst>)";
  // The first row and its cells carry no references, so they take columns 0, 1 and 2 in order. The
  // second row jumps to r="3", leaving row 2 empty. The unreferenced cell after B3 takes column 2,
  // and AA3 is column 26.
  const std::string sheet =
      R"(<?xml version="1.0"?><x:worksheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><x:sheetData>)"
      R"(<x:row><x:c t="s"><x:v>0</x:v></x:c><x:c t="s"><x:v>1</x:v></x:c><x:c t="inlineStr"><x:is><x:t>en línea</x:t></x:is></x:c></x:row>)"
      R"(<x:row r="3"><x:c r="B3" t="e"><x:v>#DIV/0!</x:v></x:c><x:c><x:v>1.5E3</x:v></x:c><x:c r="AA3" t="b"><x:v>0</x:v></x:c></x:row>)"
      R"(</x:sheetData></x:worksheet>)";
  const auto bytes = test::zip_bytes({{"[Content_Types].xml", ct},
                                      {"_rels/.rels", rels},
                                      {"book/main.xml", workbook},
                                      {"book/_rels/main.xml.rels", wb_rels},
                                      {"book/textos.xml", shared},
                                      {"book/hojas/h1.xml", sheet}});
  const Sheet s = read_active_sheet(bytes);
  EXPECT_EQ(s.name, "Uno");  // activeTab out of range: the first sheet
  // Rows 1 and 3 come from the file, plus the empty row 2 between them.
  ASSERT_EQ(s.rows.size(), 3u);
  EXPECT_EQ(at(s, 1, 0), "Pago de luz");
  EXPECT_EQ(at(s, 1, 1), "&<");
  EXPECT_EQ(at(s, 1, 2), "en línea");
  EXPECT_TRUE(s.rows[1].cells.empty());
  EXPECT_EQ(at(s, 3, 1), "#DIV/0!");
  EXPECT_EQ(cell_at(s, 3, 1)->kind, Cell::Kind::error);
  EXPECT_EQ(cell_at(s, 3, 2)->number, 1500.0);
  // A number cell keeps the text as written next to its parsed value.
  EXPECT_EQ(cell_at(s, 3, 2)->text, "1.5E3");
  EXPECT_EQ(cell_at(s, 3, 26)->kind, Cell::Kind::boolean);
  EXPECT_EQ(cell_at(s, 3, 26)->number, 0.0);
}

TEST(XlsxReader, ColumnLetters) {
  // The letters, in either case, count in base 26 with A as 1, less one. For example AA is 1*26 +
  // 1 - 1 = 26 and az is 1*26 + 26 - 1 = 51. Anything past XFD (16383), more than three letters,
  // or no letters gives -1.
  const std::pair<const char*, std::int64_t> cases[] = {{"A1", 0},     {"Z9", 25},      {"AA1", 26},
                                                        {"az3", 51},   {"XFD1", 16383}, {"XFE1", -1},
                                                        {"AAAA1", -1}, {"12", -1}};
  for (const auto& [ref, want] : cases) EXPECT_EQ(column_index(ref), want) << ref;
}

TEST(XlsxReader, RefusesWhatIsNotAWorkbookWithAClearMessage) {
  TempDir dir;
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  };
  // The eight-byte signature padded with zeros to 512 bytes, which the reader names as the old
  // binary form rather than as a broken ZIP.
  const std::string ole = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0');
  // The cases move from bytes that are not a ZIP, to a ZIP with the wrong contents, to a workbook
  // part that is malformed, has no sheets, or declares a DOCTYPE, and each must name its own
  // cause.
  const Case cases[] = {
      {"old binary form", ole, "formato binario antiguo de hoja de cálculo (.xls)"},
      {"not a zip", "PK\x03\x04 not really", "no es un archivo ZIP legible"},
      {"zip of other files", test::zip_bytes({{"notas.txt", "hola"}}),
       "no contiene la parte xl/workbook.xml"},
      {"broken workbook xml", test::zip_bytes({{"xl/workbook.xml", "<workbook><sheets>"}}),
       "la parte xl/workbook.xml no es XML válido"},
      {"workbook without sheets",
       test::zip_bytes(
           {{"xl/workbook.xml",
             R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"/>)"}}),
       "el libro no tiene hojas"},
      {"entity expansion in a part",
       test::zip_bytes({{"xl/workbook.xml", R"(<!DOCTYPE w [<!ENTITY a "aaaa">]><workbook/>)"}}), "DOCTYPE"},
  };
  for (const auto& c : cases) {
    const std::string msg = failure(c.bytes);
    // Only a fragment is matched, so the message may carry more detail such as a position.
    EXPECT_NE(msg.find(c.message), std::string::npos) << c.what << ": " << msg;
  }
}

// The smallest package the reader accepts: a workbook part with one sheet H, its relationships,
// and the sheet. It has no root .rels and no content types, so the reader finds xl/workbook.xml by
// that path; level is handed to zip_bytes as the compression level.
std::string minimal_workbook(const std::string& sheet_xml, int level = 6) {
  return test::zip_bytes(
      {{"xl/workbook.xml",
        R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="H" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
       {"xl/_rels/workbook.xml.rels",
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>)"},
       {"xl/worksheets/sheet1.xml", sheet_xml}},
      level);
}

TEST(XlsxReader, RefusesSheetsBeyondTheGrid) {
  const std::string head =
      R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)";
  const std::string tail = "</sheetData></worksheet>";
  // Row 1048576 is the last one the grid allows and is accepted; the next row is refused.
  EXPECT_EQ(failure(minimal_workbook(head + R"(<row r="1048576"><c r="A1048576"><v>1</v></c></row>)" + tail)),
            "");
  EXPECT_NE(failure(minimal_workbook(head + R"(<row r="1048577"><c><v>1</v></c></row>)" + tail))
                .find("más de 1048576 filas"),
            std::string::npos);
  // XFD is column 16383, the last of 16384, so it is accepted and XFE is refused.
  EXPECT_EQ(failure(minimal_workbook(head + R"(<row><c r="XFD1"><v>1</v></c></row>)" + tail)), "");
  EXPECT_NE(failure(minimal_workbook(head + R"(<row><c r="XFE1"><v>1</v></c></row>)" + tail))
                .find("más de 16384 columnas"),
            std::string::npos);
  // A cell without reference after the last column.
  EXPECT_NE(failure(minimal_workbook(head + R"(<row><c r="XFD1"><v>1</v></c><c><v>2</v></c></row>)" + tail))
                .find("más de 16384 columnas"),
            std::string::npos);
}

TEST(XlsxReader, ARowAtTheBottomOfTheGridKeepsItsPlace) {
  TempDir dir;
  const auto bytes = test::xlsx_bytes(dir, [](lxw_workbook* wb) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    worksheet_write_string(ws, 0, 0, "Fecha", nullptr);
    // Row index 1,000,000 keeps its place: the reader pads with a million empty rows rather than
    // moving the row up.
    worksheet_write_number(ws, 1'000'000, 0, 7, nullptr);
  });
  const Sheet s = read_active_sheet(bytes);
  ASSERT_EQ(s.rows.size(), 1'000'001u);
  EXPECT_EQ(at(s, 1'000'001, 0), "7");
}

TEST(XlsxReader, RefusesAZipBombBeforeInflatingIt) {
  // 50 MB of one letter deflates to some 50 KB: a ratio of about 1000 to 1.
  const std::string head =
      R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData><row><c t="inlineStr"><is><t>)";
  const std::string tail = "</t></is></c></row></sheetData></worksheet>";
  // 50u << 20 is 50 MiB of one letter; compression level 9 below gives the highest ratio.
  const std::string sheet = head + std::string(50u << 20, 'a') + tail;
  const std::string msg = failure(minimal_workbook(sheet, 9));
  // The refusal comes from the ratio of the part's sizes, before the text is inflated.
  EXPECT_NE(msg.find("comprimida más de 100 a 1"), std::string::npos) << msg;
}

// A workbook whose sheet names shared string 0 (a text of `length` letters) in `cells` cells.
std::string shared_string_workbook(std::size_t length, std::size_t cells) {
  std::string sheet =
      R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)";
  // Each reference sits in its own row without a cell reference, so the copies fill rows 1 to
  // cells in column 0.
  for (std::size_t i = 0; i < cells; ++i) sheet += R"(<row><c t="s"><v>0</v></c></row>)";
  sheet += "</sheetData></worksheet>";
  return test::zip_bytes(
      {{"xl/workbook.xml",
        R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="H" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
       {"xl/_rels/workbook.xml.rels",
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/></Relationships>)"},
       {"xl/sharedStrings.xml",
        R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si><t>)" +
            std::string(length, 'a') + "</t></si></sst>"},
       {"xl/worksheets/sheet1.xml", sheet}},
      9);
}

// One text of a million letters (its part stays below the size from which the ratio is checked) named
// by 30,000 cells: a file of a few KB that would take 30 GB as copies. It is refused once the copies
// pass the limit.
TEST(XlsxReader, RefusesSharedStringsRepeatedBeyondTheFilesMeasure) {
  const std::string bomb = shared_string_workbook(1'000'000, 30'000);
  // The file is under 100,000 bytes, small enough that the ratio rule, checked only from a larger
  // part size, does not apply.
  ASSERT_LT(bomb.size(), 100'000u);
  // For a file this small the limit is the floor SHARED_TEXT_FROM, so the refusal below comes from
  // that floor.
  EXPECT_EQ(shared_text_limit(bomb.size()), SHARED_TEXT_FROM);
  const std::string msg = failure(bomb);
  EXPECT_NE(msg.find("repiten textos compartidos hasta ocupar más de 16 MB"), std::string::npos) << msg;

  // The same text named by a handful of cells is an ordinary workbook.
  const Sheet s = read_active_sheet(shared_string_workbook(1'000'000, 10));
  ASSERT_EQ(s.rows.size(), 10u);
  // cells holds (column, cell) pairs; the tenth row's copy still has all million letters.
  EXPECT_EQ(s.rows[9].cells.at(0).second.text.size(), 1'000'000u);
}

TEST(XlsxReader, TheSharedTextLimitGrowsWithTheFileUpToAPartsLimit) {
  // Up to SHARED_TEXT_FROM / 100 bytes of file the limit stays at the floor. From there it grows
  // at 100 bytes of text per byte of file, so 1 MiB gives 100 MiB. At 2 MiB it reaches
  // MAX_MEMBER_BYTES and stays there, even at 200 MiB.
  const std::pair<std::size_t, std::uint64_t> cases[] = {
      {0, SHARED_TEXT_FROM},
      {5'000, SHARED_TEXT_FROM},
      {SHARED_TEXT_FROM / 100, SHARED_TEXT_FROM},
      {std::size_t{1} << 20, std::uint64_t{100} << 20},
      {std::size_t{2} << 20, MAX_MEMBER_BYTES},
      {std::size_t{200} << 20, MAX_MEMBER_BYTES},
  };
  for (const auto& [size, want] : cases) EXPECT_EQ(shared_text_limit(size), want) << size;
}

// A member whose header claims more than the limit, as a forged or truly huge one would.
TEST(XlsxReader, RefusesAMemberLargerThanTheLimit) {
  // The sheet is written at level 0, which the test treats as leaving the member uncompressed, so
  // its sizes in the header are plain to patch.
  std::string bytes = minimal_workbook(
      R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData/></worksheet>)",
      0);
  // Patch the uncompressed size of the sheet's central directory entry (offset 24 of the entry).
  const std::string name = "xl/worksheets/sheet1.xml";
  std::size_t pos = 0, found = std::string::npos;
  // Scans every central directory signature; the fixed part of an entry is 46 bytes, so the name
  // starts at pos + 46, and the last entry with this name is kept.
  while ((pos = bytes.find("PK\x01\x02", pos)) != std::string::npos) {
    if (bytes.compare(pos + 46, name.size(), name) == 0) found = pos;
    pos += 4;
  }
  ASSERT_NE(found, std::string::npos);
  const std::uint32_t huge = 300u << 20;
  // Writes 300 MiB as four little-endian bytes, above the 200 MB limit named in the message,
  // without the member growing at all.
  for (int i = 0; i < 4; ++i) bytes[found + 24 + i] = static_cast<char>((huge >> (8 * i)) & 0xFF);
  const std::string msg = failure(bytes);
  EXPECT_NE(msg.find("ocupa más de 200 MB sin comprimir"), std::string::npos) << msg;
}

}  // namespace
}  // namespace orvanta::xlsx
