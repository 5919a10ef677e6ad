// The manager's own event-driven XML reader and the entity coding of attribute values. The reader builds
// no tree: it reports tags as they pass and keeps only the attributes of the last tag and the stack of
// open element names.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace addon {

// Replaces "&" first, then "<", ">" and the double quote by their entities.
std::u16string XMLEncode(std::u16string_view text);
// Replaces "&quot;", "&gt;", "&lt;" and last "&amp;"; no other entity is known.
std::u16string XMLDecode(std::u16string_view text);

// Names compared without regard to the case of ASCII letters only.
bool SameAsciiText(std::u16string_view a, std::u16string_view b);

// A name=value list whose names are looked up without regard to ASCII letter case; setting an empty
// value removes the name, a later value of an existing name replaces it in place.
class TNameValueList {
 public:
  std::u16string Value(std::u16string_view name) const;
  bool Has(std::u16string_view name) const;
  void SetValue(std::u16string_view name, std::u16string_view value);
  void Add(std::u16string name, std::u16string value) {
    FItems.emplace_back(std::move(name), std::move(value));
  }
  void Clear() { FItems.clear(); }
  std::size_t Count() const { return FItems.size(); }
  const std::vector<std::pair<std::u16string, std::u16string>>& Items() const { return FItems; }

 private:
  std::vector<std::pair<std::u16string, std::u16string>> FItems;
};

// A handler bound to the object it serves; Target tells a hooked object whether a reader's handler is
// still its own.
struct TXMLNodeEvent {
  std::function<void(const std::u16string&)> Handler;
  const void* Target = nullptr;
  explicit operator bool() const { return static_cast<bool>(Handler); }
};
using TXMLAttributeEvent = std::function<void(const std::u16string&, const std::u16string&)>;
using TXMLCommentEvent = std::function<void(const std::u16string&)>;

class TSimpleXMLParser {
 public:
  // Reads the whole text and fires the events. False when an end tag does not match the innermost open
  // element or none is open, when an attribute name is not followed by "=", when a value does not start
  // with a double quote or never ends, and when the text ends inside a tag. Character data between
  // tags is passed over. Open elements at the end do not fail the parse.
  bool Parse(std::u16string_view text);

  // The last tag whose name was read: while a tag's own begin or end event runs, these still describe
  // the tag before it.
  const std::u16string& CurrentNode() const { return FCurrNode; }
  const TNameValueList& NodeAttributes() const { return FNodeAttrs; }

  TXMLCommentEvent OnComment;
  TXMLAttributeEvent OnReadAttribute;
  TXMLNodeEvent OnBeginHeader;
  TXMLNodeEvent OnEndHeader;
  TXMLNodeEvent OnBeginNode;
  TXMLNodeEvent OnEndNode;

 private:
  std::u16string FCurrNode;
  TNameValueList FNodeAttrs;
  std::vector<std::u16string> FNodeStack;  // innermost last
};

}  // namespace addon
