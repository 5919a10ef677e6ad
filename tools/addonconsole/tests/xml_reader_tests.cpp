#include <gtest/gtest.h>

#include "custom_info.h"
#include "kittest.h"
#include "xml_reader.h"

using namespace addon;
using kittest::U8;

TEST(XmlCoding, EncodeAndDecode) {
  struct Case {
    std::u16string_view plain, encoded;
  };
  const Case cases[] = {
      {u"a&b", u"a&amp;b"},
      {u"<local>;*.x", u"&lt;local&gt;;*.x"},
      {u"say \"hi\"", u"say &quot;hi&quot;"},
      {u"&amp;", u"&amp;amp;"},  // an entity in the text keeps its ampersand escaped
      {u"&lt;>", u"&amp;lt;&gt;"},
      {u"", u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(U8(XMLEncode(c.plain)), U8(c.encoded));
    EXPECT_EQ(U8(XMLDecode(c.encoded)), U8(c.plain));
  }
  // No other entity is known.
  EXPECT_EQ(U8(XMLDecode(u"&apos;&#65;&#x41;&nbsp;")), "&apos;&#65;&#x41;&nbsp;");
  // "&amp;" is decoded last: "&amp;lt;" gives "&lt;", not "<".
  EXPECT_EQ(U8(XMLDecode(u"&amp;lt;")), "&lt;");
}

namespace {

// Records every event as one line, with the reader's current node at the time.
struct Recorder {
  TSimpleXMLParser parser;
  std::vector<std::string> log;
  Recorder() {
    parser.OnBeginHeader = {[this](const std::u16string& n) { log.push_back("header " + U8(n)); }, this};
    parser.OnEndHeader = {[this](const std::u16string& n) { log.push_back("/header " + U8(n)); }, this};
    parser.OnBeginNode = {[this](const std::u16string& n) {
                            log.push_back("begin " + U8(n) + " @" + U8(parser.CurrentNode()));
                          },
                          this};
    parser.OnEndNode = {
        [this](const std::u16string& n) { log.push_back("end " + U8(n) + " @" + U8(parser.CurrentNode())); },
        this};
    parser.OnComment = [this](const std::u16string& t) { log.push_back("comment " + U8(t)); };
    parser.OnReadAttribute = [this](const std::u16string& n, const std::u16string& v) {
      log.push_back("attr " + U8(n) + "=" + U8(v));
    };
  }
};

}  // namespace

TEST(XmlReader, EventsInOrderWithTheLaggingCurrentNode) {
  Recorder r;
  EXPECT_TRUE(
      r.parser.Parse(u"<?xml version=\"1.0\"?>\r\n<!-- note -->\r\n<A x=\"1\">\r\n  <B y=\"a&amp;b\"/>\r\n  "
                     u"<C></C>\r\n</a>"));
  std::vector<std::string> expected = {"header xml",   "attr version=1.0", "/header xml", "comment  note ",
                                       "begin A @xml", "attr x=1",         "begin B @A",  "attr y=a&b",
                                       "end B @B",     "begin C @B",       "end C @C",    "end a @C"};
  EXPECT_EQ(r.log, expected);
}

TEST(XmlReader, OutcomesOfOddDocuments) {
  struct Case {
    const char16_t* text;
    bool ok;
  };
  const Case cases[] = {
      {u"", true},
      {u"   \r\n ", true},
      {u"<Info><PlugIn>", true},             // elements never closed
      {u"<a></A>", true},                    // end tag in other letter case
      {u"<a></b>", false},                   // mismatch
      {u"</a>", false},                      // nothing open
      {u"<a x></a>", false},                 // no "="
      {u"<a x='1'/>", false},                // value not in double quotes
      {u"<a x=\"1", false},                  // value never ends
      {u"<a x=\"1\"", false},                // the text ends inside a tag
      {u"<a>text between tags</a>", true},   // character data is passed over
      {u"<!-- never closed <a></b>", true},  // an unclosed comment runs to the end
      {u"<a/ ><b ?/>", true},                // a "/" or "?" without ">" is passed over
      {u"<a><b/></a></a>", false},
  };
  for (const Case& c : cases) {
    TSimpleXMLParser p;
    EXPECT_EQ(p.Parse(c.text), c.ok) << U8(c.text);
  }
}

TEST(XmlReader, UnclosedCommentFiresNothing) {
  Recorder r;
  EXPECT_TRUE(r.parser.Parse(u"<a/><!-- open <b/>"));
  EXPECT_EQ(r.log, (std::vector<std::string>{"begin a @", "end a @a"}));
}

TEST(XmlReader, AttributesOfTheLastTag) {
  TSimpleXMLParser p;
  std::vector<std::string> seen;
  p.OnEndNode = {
      [&](const std::u16string&) {
        const TNameValueList& a = p.NodeAttributes();
        seen.push_back(U8(a.Value(u"k")) + "|" + U8(a.Value(u"K2")) + "|" + std::to_string(a.Count()));
      },
      nullptr};
  // A later attribute of the same name replaces the earlier one; an empty value removes the name.
  EXPECT_TRUE(p.Parse(u"<a k=\"1\" k=\"2\" k2=\"x\"/><b k=\"1\" k=\"\" k2=\"y\"/>"));
  EXPECT_EQ(seen, (std::vector<std::string>{"2|x|2", "|y|1"}));
}

namespace {

// An object that takes the elements named after it and passes the rest on.
class Probe : public TCustomInfo {
 public:
  Probe(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
  void DoBeginNode(const std::u16string& n) override {
    if (U8(n) == name_)
      log_.push_back(name_ + " took " + U8(n));
    else
      TCustomInfo::DoBeginNode(n);
  }
  void Clear() override {}
  bool Load() override { return true; }
  std::u16string SaveAsXML(const std::u16string&) override { return u"<x/>"; }
  std::u16string SaveAsHTML(const std::u16string&) override { return {}; }
  bool LoadFromIniFile(TIniFile&) override { return true; }
  void SaveToIniFile(TIniFile&) override {}

 private:
  std::string name_;
  std::vector<std::string>& log_;
};

}  // namespace

TEST(XmlReader, HookingChainAndUnhooking) {
  std::vector<std::string> log;
  TSimpleXMLParser p;
  p.OnBeginNode = {[&](const std::u16string& n) { log.push_back("end of chain " + U8(n)); }, nullptr};
  Probe first("a", log), second("b", log);
  first.AttachParser(&p);
  second.AttachParser(&p);
  EXPECT_TRUE(p.Parse(u"<a><b><c/></b></a>"));
  EXPECT_EQ(log, (std::vector<std::string>{"a took a", "b took b", "end of chain c"}));

  // Unhooking the first-hooked object while a later one holds the reader leaves the reader's handler
  // alone; unhooking in reverse order restores the original.
  first.AttachParser(nullptr);
  EXPECT_EQ(p.OnBeginNode.Target, &second);
  second.AttachParser(nullptr);
  EXPECT_EQ(p.OnBeginNode.Target, &first);  // second restores what it saved
  log.clear();

  TSimpleXMLParser q;
  q.OnBeginNode = {[&](const std::u16string& n) { log.push_back("end of chain " + U8(n)); }, nullptr};
  {
    Probe temp("a", log);
    temp.AttachParser(&q);
  }  // the destructor unhooks
  EXPECT_EQ(q.OnBeginNode.Target, nullptr);
  EXPECT_TRUE(q.Parse(u"<a/>"));
  EXPECT_EQ(log, (std::vector<std::string>{"end of chain a"}));

  // LoadFromXML refuses an empty text and an object already hooked.
  Probe busy("a", log);
  EXPECT_FALSE(busy.LoadFromXML(u""));
  busy.AttachParser(&q);
  EXPECT_FALSE(busy.LoadFromXML(u"<a/>"));
  busy.AttachParser(nullptr);
  EXPECT_TRUE(busy.LoadFromXML(u"<a/>"));
  EXPECT_FALSE(busy.LoadFromXML(u"<a></b>"));
}
