/*
 * A forgiving single-pass XML scanner, with entity encoding and a name-value list whose names
 * compare ignoring ASCII case. Parse moves a Cursor through the text, skips character data, and
 * fires the header, node, comment and attribute events as tags appear. End tags are checked
 * against a stack of open names. During a parse, FCurrNode holds the current tag's name and
 * FNodeAttrs its attributes; a guard clears the list and the stack on every exit.
 */
#include "xml_reader.h"

#include <algorithm>

namespace addon {
namespace {

// Searches the original text only, so inserted text is never matched again. With no match, text is
// left untouched.
void ReplaceAll(std::u16string& text, std::u16string_view what, std::u16string_view by) {
  std::u16string out;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(what, from)) != std::u16string::npos; from = at + what.size()) {
    out.append(text, from, at - from);
    out.append(by);
  }
  if (from == 0) return;
  out.append(text, from, std::u16string::npos);
  text.swap(out);
}

char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// Any control code or space counts as blank.
bool IsBlank(char16_t c) { return c <= 32; }

// Names are ASCII letters and digits only, so a name stops at '-', '_', ':' or '.'.
bool IsNameChar(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

void Fire(const TXMLNodeEvent& event, const std::u16string& name) {
  if (event) event.Handler(name);
}

// Walks the text; every read checks the end first.
class Cursor {
 public:
  explicit Cursor(std::u16string_view text) : t_(text) {}
  bool AtEnd() const { return p_ >= t_.size(); }
  char16_t Peek(std::size_t ahead = 0) const { return p_ + ahead < t_.size() ? t_[p_ + ahead] : 0; }
  bool LookingAt(std::u16string_view s) const { return t_.substr(p_, s.size()) == s; }
  // Clamped, so skipping past the end lands exactly at the end.
  void Skip(std::size_t n) { p_ = std::min(t_.size(), p_ + n); }
  void SkipBlanks() {
    while (!AtEnd() && IsBlank(t_[p_])) ++p_;
  }
  std::u16string Name() {
    std::size_t from = p_;
    while (!AtEnd() && IsNameChar(t_[p_])) ++p_;
    return std::u16string(t_.substr(from, p_ - from));
  }
  // The text up to the next occurrence of end, moving past it; false (at the end) when there is none.
  bool Until(std::u16string_view end, std::u16string& out) {
    std::size_t at = t_.find(end, p_);
    if (at == std::u16string_view::npos) {
      p_ = t_.size();
      return false;
    }
    out.assign(t_.substr(p_, at - p_));
    p_ = at + end.size();
    return true;
  }

 private:
  std::u16string_view t_;
  std::size_t p_ = 0;
};

enum class TagKind { Declaration, End, Start };

}  // namespace

// & is replaced first, so the ampersands of the other entities are not encoded a second time.
std::u16string XMLEncode(std::u16string_view text) {
  std::u16string out(text);
  ReplaceAll(out, u"&", u"&amp;");
  ReplaceAll(out, u"<", u"&lt;");
  ReplaceAll(out, u">", u"&gt;");
  ReplaceAll(out, u"\"", u"&quot;");
  return out;
}

// & is decoded last, so "&amp;lt;" becomes "&lt;" rather than "<".
std::u16string XMLDecode(std::u16string_view text) {
  std::u16string out(text);
  ReplaceAll(out, u"&quot;", u"\"");
  ReplaceAll(out, u"&gt;", u">");
  ReplaceAll(out, u"&lt;", u"<");
  ReplaceAll(out, u"&amp;", u"&");
  return out;
}

// Only A to Z are folded; every other character must match exactly.
bool SameAsciiText(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

std::u16string TNameValueList::Value(std::u16string_view name) const {
  for (const auto& item : FItems)
    if (SameAsciiText(item.first, name)) return item.second;
  return {};
}

bool TNameValueList::Has(std::u16string_view name) const {
  for (const auto& item : FItems)
    if (SameAsciiText(item.first, name)) return true;
  return false;
}

// An empty value removes a matching name and never adds one. A new name is appended, which keeps
// insertion order.
void TNameValueList::SetValue(std::u16string_view name, std::u16string_view value) {
  for (auto it = FItems.begin(); it != FItems.end(); ++it) {
    if (!SameAsciiText(it->first, name)) continue;
    if (value.empty())
      FItems.erase(it);
    else
      it->second.assign(value);
    return;
  }
  if (!value.empty()) FItems.emplace_back(std::u16string(name), std::u16string(value));
}

// Returns true when the text runs out between tags, even with elements still open. Returns false
// for a mismatched end tag, a tag cut off by the end, or a malformed attribute.
bool TSimpleXMLParser::Parse(std::u16string_view text) {
  // The attribute list and the stack live only while a parse runs.
  struct Release {
    TSimpleXMLParser& p;
    ~Release() {
      p.FNodeAttrs.Clear();
      p.FNodeStack.clear();
      p.FNodeStack.shrink_to_fit();
    }
  } release{*this};
  FNodeAttrs.Clear();
  FNodeStack.clear();

  Cursor c(text);
  while (true) {
    c.SkipBlanks();
    if (c.AtEnd()) return true;
    if (c.Peek() != u'<') {  // character data carries nothing for us
      c.Skip(1);
      continue;
    }
    c.Skip(1);
    TagKind kind = TagKind::Start;
    if (c.Peek() == u'?') {
      kind = TagKind::Declaration;
      c.Skip(1);
    } else if (c.Peek() == u'!' && c.Peek(1) == u'-' && c.Peek(2) == u'-') {
      c.Skip(3);
      std::u16string comment;
      // An unterminated comment consumes the rest of the text without firing OnComment.
      if (c.Until(u"-->", comment) && OnComment) OnComment(comment);
      continue;
    } else if (c.Peek() == u'/') {
      kind = TagKind::End;
      c.Skip(1);
    }
    c.SkipBlanks();
    std::u16string name = c.Name();
    switch (kind) {
      case TagKind::Declaration:
        Fire(OnBeginHeader, name);
        break;
      case TagKind::End:
        // OnEndNode fires before the name is matched, so a handler sees the end tag even when the
        // parse then fails.
        Fire(OnEndNode, name);
        if (FNodeStack.empty() || !SameAsciiText(FNodeStack.back(), name)) return false;
        FNodeStack.pop_back();
        break;
      case TagKind::Start:
        Fire(OnBeginNode, name);
        FNodeStack.push_back(name);
        break;
    }
    FCurrNode = name;
    FNodeAttrs.Clear();

    bool complete = false;
    while (!complete) {
      c.SkipBlanks();
      if (c.AtEnd()) return false;  // the text ends inside a tag
      char16_t ch = c.Peek();
      // "/>" closes the element just opened. "?>" ends a declaration and fires OnEndHeader.
      if ((ch == u'/' || ch == u'?') && c.Peek(1) == u'>') {
        c.Skip(2);
        if (ch == u'/') {
          Fire(OnEndNode, FCurrNode);
          if (FNodeStack.empty() || !SameAsciiText(FNodeStack.back(), name)) return false;
          FNodeStack.pop_back();
        } else if (kind == TagKind::Declaration) {
          Fire(OnEndHeader, FCurrNode);
        }
        complete = true;
      } else if (ch == u'>') {
        c.Skip(1);
        complete = true;
      } else if (ch == u'/' || ch == u'?') {
        c.Skip(1);
      } else {
        // Values must be double-quoted. The raw text is decoded before the event and then stored:
        // a repeated name overwrites the earlier value, and an empty value removes it.
        std::u16string attr = c.Name();
        c.SkipBlanks();
        if (c.Peek() != u'=') return false;
        c.Skip(1);
        c.SkipBlanks();
        if (c.Peek() != u'"') return false;
        c.Skip(1);
        std::u16string raw;
        if (!c.Until(u"\"", raw)) return false;
        std::u16string value = XMLDecode(raw);
        if (OnReadAttribute) OnReadAttribute(attr, value);
        FNodeAttrs.SetValue(attr, value);
      }
    }
  }
}

}  // namespace addon
