/*
 * Builds HTML tables by appending to a caller's string. The constructor writes the opening tag and
 * caption, Row and SpanRow add rows, and the destructor writes the closing tag, so rows must be
 * added while the table object lives.
 */
#include "html_report.h"

#include "xml_reader.h"

namespace addon {

std::u16string HtmlEncode(std::u16string_view text) { return XMLEncode(text); }

THtmlTable::THtmlTable(std::u16string& out, std::u16string_view indent, std::u16string_view caption,
                       bool first)
    : FOut(out), FIndent(indent) {
  FOut += FIndent + u"<table style=\"width:100%\">\r\n";
  FOut += FIndent + u"  <caption>" + (first ? u"<br>" : u"") + std::u16string(caption) + u"</caption>\r\n";
}

THtmlTable::~THtmlTable() { FOut += FIndent + u"</table>\r\n"; }

void THtmlTable::Row(std::initializer_list<THtmlCell> cells) {
  FOut += FIndent + u"  <tr>\r\n";
  for (const THtmlCell& cell : cells) {
    const char16_t* tag = cell.Header ? u"th" : u"td";
    FOut += FIndent + u"    <" + tag + u">" + HtmlEncode(cell.Text) + u"</" + tag + u">\r\n";
  }
  FOut += FIndent + u"  </tr>\r\n";
}

// The label is written unescaped, so it must already be markup-safe; only the text is escaped.
void THtmlTable::SpanRow(std::u16string_view label, std::u16string_view text) {
  FOut += FIndent + u"  <tr>\r\n";
  FOut += FIndent + u"    <td colspan=\"3\" style=\"text-align: center;\"><b>" + std::u16string(label) +
          u"</b>" + HtmlEncode(text) + u"</td>\r\n";
  FOut += FIndent + u"  </tr>\r\n";
}

}  // namespace addon
