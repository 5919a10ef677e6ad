// Pieces of the HTML report: tables of header and data cells, one line per cell. Every text put into a
// cell is escaped, so that values such as "<local>" in a proxy list show as typed and no value can put
// markup into the page.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace addon {

std::u16string HtmlEncode(std::u16string_view text);

struct THtmlCell {
  bool Header;
  std::u16string_view Text;
};

class THtmlTable {
 public:
  // Opens the table and writes its caption ("<br>" in front for the first table of a part).
  THtmlTable(std::u16string& out, std::u16string_view indent, std::u16string_view caption, bool first);
  ~THtmlTable();
  void Row(std::initializer_list<THtmlCell> cells);
  // A row of one cell spanning the three columns: bold label, then the escaped text.
  void SpanRow(std::u16string_view label, std::u16string_view text);

 private:
  std::u16string& FOut;
  std::u16string FIndent;
};

}  // namespace addon
