#include "remote/tools/local_mcp_readers.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "remote/tools/local_mcp_support.hpp"

namespace tw::LocalMCPTools {
namespace {

Value parsed(std::string_view text) { return Value::parse(text); }

template <class T>
bool refused(const Expected<T, RemoteError>& read) {
  return !read && read.error() == RemoteFailure::protocolError;
}

// One reader applied to one JSON text: whether it passes.
struct ReaderCase {
  const char* reader;
  std::function<bool(const Value*)> read;
  std::string json;  // empty: the key is absent
  bool passes;
};

TEST(LocalMCPReaders, EachReaderAcceptsItsValuesAndRepairsNothing) {
  const auto text = [](size_t max, bool empty, bool identifier) {
    return [=](const Value* v) { return string(v, max, empty, identifier).hasValue(); };
  };
  const auto numberIn = [](double lower, double upper, bool integer) {
    return [=](const Value* v) { return number(v, lower, upper, integer).hasValue(); };
  };
  const auto screen = [](const Value* v) { return screenID(v).hasValue(); };
  const auto id4 = [](const Value* v) { return uuid(v).hasValue(); };
  const auto object = [](const Value* v) { return dict(v).hasValue(); };
  const auto list = [](const Value* v) { return rows(v, 2).hasValue(); };
  const auto texts = [](const Value* v) { return strings(v, 2).hasValue(); };
  const auto rev = [](bool hex) { return [=](const Value* v) { return revision(v, 180, hex).hasValue(); }; };
  const std::string hex64(64, 'a');
  const std::string identifier180(180, 'a');
  const ReaderCase cases[] = {
      {"string", text(3, false, false), R"("abc")", true},
      {"string", text(3, false, false), R"("가나다")", true},  // three UTF-16 units, nine bytes
      {"string", text(3, false, false), R"("abcd")", false},
      {"string", text(1, false, false), R"("😀")", false},  // two UTF-16 units
      {"string", text(3, false, false), R"("")", false},
      {"string", text(3, true, false), R"("")", true},
      {"string", text(3, false, false), "3", false},
      {"string", text(3, false, false), "", false},
      {"string", text(500, false, true), "\"" + identifier180 + "\"", true},
      {"string", text(500, false, true), "\"" + identifier180 + "a\"", false},
      {"string", text(500, false, true), R"("A-z_0:9")", true},
      {"string", text(500, false, true), R"("a.b")", false},
      {"string", text(500, false, true), R"(" a")", false},  // never trimmed
      {"string", text(500, false, true), R"("é")", false},
      {"screenID", screen, R"("A1/B-2")", true},
      {"screenID", screen, R"("B-2")", true},
      {"screenID", screen, R"("a/b/c")", false},
      {"screenID", screen, R"("/b")", false},
      {"screenID", screen, R"("a/")", false},
      {"screenID", screen, R"("a.b")", false},
      {"screenID", screen, R"("")", false},
      {"screenID", screen, "\"" + identifier180 + "/b\"", false},
      {"number", numberIn(0, 1, false), "0.5", true},
      {"number", numberIn(0, 1, false), "1", true},
      {"number", numberIn(0, 1, false), "1.5", false},
      {"number", numberIn(0, 1, false), "true", false},
      {"number", numberIn(0, 1, false), R"("0.5")", false},  // never read from text
      {"number", numberIn(0, 1, false), "null", false},
      {"number", numberIn(0, 9, true), "1.0", true},
      {"number", numberIn(0, 9, true), "2.5", false},  // never rounded
      {"number", numberIn(-9, 9, true), "-3", true},
      {"uuid", id4, R"("0f8fad5b-d9cb-469f-a165-70867728950e")", true},
      {"uuid", id4, R"("0F8FAD5B-D9CB-469F-A165-70867728950E")", false},  // never lowered
      {"uuid", id4, R"("0f8fad5b-d9cb-169f-a165-70867728950e")", false},
      {"dict", object, "{}", true},
      {"dict", object, "[]", false},
      {"rows", list, R"([{},{"a":1}])", true},
      {"rows", list, R"([{},1])", false},
      {"rows", list, R"([{},{},{}])", false},
      {"strings", texts, R"(["a","b"])", true},
      {"strings", texts, R"(["a",1])", false},
      {"strings", texts, R"(["a","b","c"])", false},
      {"revision", rev(false), R"("r1.2:a_b-c")", true},
      {"revision", rev(false), R"("r/1")", false},
      {"revision", rev(true), "\"" + hex64 + "\"", true},
      {"revision", rev(true), "\"" + hex64.substr(1) + "\"", false},
      {"revision", rev(true), "\"" + hex64 + "a\"", false},
      {"revision", rev(true), "\"A" + hex64.substr(1) + "\"", false},
      {"revision", rev(true), R"("r1")", false},
  };
  for (const auto& c : cases) {
    const Value value = c.json.empty() ? Value() : parsed(c.json);
    EXPECT_EQ(c.read(c.json.empty() ? nullptr : &value), c.passes) << c.reader << " " << c.json;
  }
}

TEST(LocalMCPReaders, NonFiniteNumbersAndMissingKeysFailEveryReader) {
  const Value infinite(std::numeric_limits<double>::infinity());
  const Value notANumber(std::numeric_limits<double>::quiet_NaN());
  EXPECT_TRUE(refused(number(&infinite, -1e308, 1e308, false)));
  EXPECT_TRUE(refused(number(&notANumber, -1e308, 1e308, false)));
  EXPECT_TRUE(refused(string(nullptr, 10, true, false)));
  EXPECT_TRUE(refused(dict(nullptr)));
  EXPECT_TRUE(refused(rows(nullptr, 10)));
}

TEST(LocalMCPReaders, KeysAreExactAndAnUnknownKeyIsNeverDropped) {
  const auto object = parsed(R"({"a":1,"b":2})").get<Object>();
  EXPECT_TRUE(keys(object, {"a", "b"}));
  EXPECT_TRUE(keys(object, {"a"}, {"b", "c"}));
  EXPECT_TRUE(refused(keys(object, {"a"})));
  EXPECT_TRUE(refused(keys(object, {"a", "b", "c"})));
  EXPECT_EQ(member(object, "a"), &object.at("a"));
  EXPECT_EQ(member(object, "c"), nullptr);
}

TEST(LocalMCPReaders, ModeKeyReadsFourSidesInRange) {
  const auto mode = [](std::string_view text) { return parsed(text).get<Object>(); };
  EXPECT_EQ(modeKey(mode(R"({"width":1512,"height":982,"pixelWidth":3024,"pixelHeight":1964,"isCurrent":true})")).value(),
            "1512x982@3024x1964");
  EXPECT_EQ(modeKey(mode(R"({"width":1.0,"height":32768,"pixelWidth":1,"pixelHeight":65536})")).value(),
            "1x32768@1x65536");
  for (const char* text : {R"({"width":1512,"height":982,"pixelWidth":3024})",
                           R"({"width":32769,"height":982,"pixelWidth":3024,"pixelHeight":1964})",
                           R"({"width":1512,"height":0,"pixelWidth":3024,"pixelHeight":1964})",
                           R"({"width":1512,"height":982,"pixelWidth":3024.5,"pixelHeight":1964})",
                           R"({"width":"1512","height":982,"pixelWidth":3024,"pixelHeight":1964})"}) {
    EXPECT_TRUE(refused(modeKey(mode(text)))) << text;
  }
}

TEST(LocalMCPSupport, HashIsTheHexDigestARevisionReaderAccepts) {
  EXPECT_EQ(hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const Value digest(hash("가"));
  EXPECT_TRUE(revision(&digest, 180, true));
}

TEST(LocalMCPSupport, JsonWritesOneStableTextPerValue) {
  struct Case {
    Value value;
    std::string text;
  };
  const Case cases[] = {
      {Value("a/b"), R"("a/b")"},
      {Value(600.0), "600"},
      {Value(600), "600"},
      {Value(-0.0), "0"},
      {Value(0.25), "0.25"},
      {Value(1e21), "1000000000000000000000.0"},
      {Value(9007199254740993ull), "9007199254740992"},  // read as its double, 2^53
      {Value(1152921504606846976ull), "1152921504606846976.0"},  // 2^60, beyond exact integers
      {Value(), "null"},
      {Value(true), "true"},
      {Value("가\n\x01"), "\"가\\n\\u0001\""},
      {Value("a\xff"), "\"a\xef\xbf\xbd\""},  // an invalid byte is replaced
      {parsed(R"({"b":[1.0,"x"],"a":null})"), R"({"a":null,"b":[1,"x"]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json(c.value).value(), c.text) << c.text;

  const auto infinite = json(Value(std::numeric_limits<double>::infinity()));
  ASSERT_FALSE(infinite);
  EXPECT_FALSE(infinite.error().failure());  // a serializer fault, not a protocolError
}

TEST(LocalMCPSupport, OrderedUniqueAndObserved) {
  EXPECT_EQ(orderedUnique({"b", "a", "b", "c", "a"}), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(orderedUnique({}), std::vector<std::string>{});
  const auto object = parsed(R"({"state":"old","x":1})").get<Object>();
  EXPECT_EQ(Value(observed(object, "observed")), parsed(R"({"state":"observed","x":1})"));
  EXPECT_EQ(Value(observed({}, "applied")), parsed(R"({"state":"applied"})"));
}

}  // namespace
}  // namespace tw::LocalMCPTools
