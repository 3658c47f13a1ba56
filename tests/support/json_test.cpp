/*
 * Tests the strict JSON reader and the typed accessors built on it. parse_strict turns text into a
 * Value or an Error carrying a kind and a message; for repeated member names the Error also holds
 * the field and the JSON Pointer of the enclosing object. parse_strict_keeping_duplicates instead
 * accepts repeated names, keeps the later value and records where each repeat occurred.
 * Object::from, Array::from, read<T>, and Object's required and optional then turn Values into C++
 * types, with error texts that name the type found and the type expected. A sample record reader
 * shows these steps chained, each returning the first error it meets.
 */
#include "support/json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/char_description.h"

namespace corvelle::json {
namespace {

// Each input in a buffer of exactly its size, so that ASan sees any read past
// the end.
Result<Value, Error> parse_exact(std::string_view text, const ParseOptions& options = {}) {
  // ParseOptions defaults to {}, so callers that pass no options get DEFAULT_MAX_DEPTH, which the
  // messages below show as 128 levels.
  std::vector<char> buffer(text.begin(), text.end());
  return parse_strict(std::string_view(buffer.data(), buffer.size()), options);
}

// Empty text counts as UTF-8. The helper checks that error messages stay valid UTF-8 even when the
// input was not.
bool is_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // utf8_sequence_length gives the length of the well-formed sequence starting at i, or 0 if
    // there is none; a 0 ends the walk with false.
    std::size_t length = corvelle::detail::utf8_sequence_length(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// "-0" compares equal to the integer 0. Escapes decode to UTF-8, with a surrogate pair joined into
// one code point. UINT64_MAX and INT64_MIN are both read as integers.
TEST(JsonParse, AcceptsJsonTexts) {
  struct Case {
    std::string_view text;
    Value expected;
  };
  const Case cases[] = {
      {"{}", Value::object()},
      {"[]", Value::array()},
      {"null", nullptr},
      {"true", true},
      {"0", 0},
      {"-0", 0},
      {"\"\"", ""},
      {" \t\r\n{\"a\" : [1, 2.5, \"x\", null, false]} \t\r\n",
       {{"a", {1, 2.5, "x", nullptr, false}}}},
      {R"({"a":{"b":{"c":[[],[{}]]}}})",
       {{"a", {{"b", {{"c", {Value::array(), {Value::object()}}}}}}}}},
      {R"("\u00e9\ud83d\ude00\n\"\\\/")", "\xC3\xA9\xF0\x9F\x98\x80\n\"\\/"},
      {"\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"18446744073709551615", UINT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"1e308", 1e308},
      {"1E+2", 100.0},
      {"-1.5e-3", -0.0015},
      // Integers beyond 64 bits are read as floating point numbers.
      {"123456789012345678901234567890", 123456789012345678901234567890.0},
      // Same name in different objects is no duplicate.
      {R"([{"a":1},{"a":2}])", {{{"a", 1}}, {{"a", 2}}}},
      {R"({"x":{"a":1},"y":{"a":1},"a":0})", {{"x", {{"a", 1}}}, {"y", {{"a", 1}}}, {"a", 0}}},
      {R"({"a":1,"A":2})", {{"a", 1}, {"A", 2}}},
  };
  // ASSERT_TRUE returns from the test, so the first refused text stops later cases from being
  // checked.
  for (const Case& c : cases) {
    auto r = parse_exact(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message;
    EXPECT_EQ(r.value(), c.expected) << c.text;
  }
}

// Each refusal here must be ErrorKind::syntax with a non-empty UTF-8 message. That covers number
// overflow ("1e400"), NUL bytes, ill-formed UTF-8 and a leading byte order mark, none of which
// gets a kind of its own.
TEST(JsonParse, RefusesWhatIsNotOneStrictJsonText) {
  const std::string_view invalid[] = {
      "",
      " ",
      "\n",
      // trailing text
      "{} {}",
      "1 2",
      "{}x",
      "[1]]",
      "null null",
      std::string_view("{}\0", 3),
      "\"a\"\"b\"",
      // trailing commas
      "[1,]",
      "{\"a\":1,}",
      "[,]",
      "[1,,2]",
      // comments
      "// c\n1",
      "/* c */1",
      "1 /* c */",
      "1 // c",
      "# c\n1",
      // non-finite and malformed numbers
      "NaN",
      "nan",
      "Infinity",
      "-Infinity",
      "01",
      "1.",
      ".5",
      "+1",
      "0x10",
      "1e",
      "--1",
      "1e400",
      "-1e400",
      // literals and quoting
      "tru",
      "True",
      "nul",
      "'a'",
      "{a:1}",
      "{\"a\" 1}",
      "{1:2}",
      "[1 2]",
      "\"abc",
      // lone surrogates and bad escapes
      "\"\\ud800\"",
      "\"\\udc00\"",
      "\"\\ud800\\u0041\"",
      "\"\\ud800x\"",
      "\"\\x41\"",
      "\"\\u12\"",
      // ill-formed UTF-8, UTF-8-encoded surrogates, overlong forms
      "\"\xFF\"",
      "\"\xC3\"",
      "\"\xED\xA0\x80\"",
      "\"\xC0\xAF\"",
      "\"\xF4\x90\x80\x80\"",
      "\xFF",
      // raw control characters in strings
      "\"a\x01\"",
      "\"\t\"",
      "\"\n\"",
      std::string_view("\"\0\"", 3),
      // white space that is not JSON white space, byte order marks
      "\f{}",
      "{}\v",
      "\xC2\xA0{}",
      "\xEF\xBB\xBF{}",
      "\xEF\xBB{}",
  };
  for (std::string_view text : invalid) {
    auto r = parse_exact(text);
    ASSERT_TRUE(r.has_error()) << "accepted: " << text;
    EXPECT_EQ(r.error().kind, ErrorKind::syntax) << text;
    EXPECT_FALSE(r.error().message.empty()) << text;
    EXPECT_TRUE(is_utf8(r.error().message)) << text;
  }
}

TEST(JsonParse, SyntaxErrorTextsSayWhatAndWhere) {
  struct Case {
    std::string_view text;
    const char* message;
  };
  const Case cases[] = {
      {"tru",
       "syntax error while parsing value - invalid literal; last read: 'tru' at line 1 column 4"},
      {"[1,]",
       "syntax error while parsing value - unexpected ']'; expected '[', '{', or a literal at line "
       "1 column 4"},
      {"",
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
       "literal at line 1 column 1"},
      {"{\n  \"a\": 1,\n}",
       "syntax error while parsing object key - unexpected '}'; expected string literal at line 3 "
       "column 1"},
      {"{} {}",
       "syntax error while parsing value - unexpected '{'; expected end of input at line 1 column "
       "4"},
      {"1e400", "number overflow parsing '1e400' at line 1 column 5"},
      {"\xEF\xBB\xBF{}", "a byte order mark is not allowed at line 1 column 1"},
      {std::string_view("{}\0x", 4), "unexpected U+0000 (NUL) at line 1 column 3"},
      {std::string_view("[\n\"a\0\"]", 7), "unexpected U+0000 (NUL) at line 2 column 3"},
  };
  // Each message must match its expected text byte for byte.
  for (const Case& c : cases) {
    auto r = parse_exact(c.text);
    ASSERT_TRUE(r.has_error()) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
}

TEST(JsonParse, ErrorTextsStayShortAndValidUtf8) {
  // The token the reader quotes is cut to its end, and stray bytes are escaped.
  std::string long_string = "\"" + std::string(100000, 'a') + "\\x\"";
  // The input is a string of 100000 'a' followed by the invalid escape \x.
  auto r = parse_exact(long_string);
  ASSERT_TRUE(r.has_error());
  EXPECT_LT(r.error().message.size(), 300u) << r.error().message;
  // The quoted token is cut down to "..." plus its last 38 'a' and the \x, which keeps the whole
  // message under 300 bytes.
  EXPECT_NE(r.error().message.find("last read: '..." + std::string(38, 'a') + "\\x' at line 1"),
            std::string::npos)
      << r.error().message;

  // Byte 0xFF inside a string must be written as the four characters \xFF, so the message stays
  // UTF-8.
  auto bad_byte = parse_exact("[\"ab\xFF\"]");
  ASSERT_TRUE(bad_byte.has_error());
  EXPECT_TRUE(is_utf8(bad_byte.error().message));
  EXPECT_NE(bad_byte.error().message.find("\\xFF"), std::string::npos) << bad_byte.error().message;
}

// A member name given twice: the name and the JSON Pointer of its object.
struct DuplicateCase {
  std::string_view text;
  const char* field;
  // The JSON Pointer of the object holding the repeat is empty for the root. Its tokens are array
  // indices or member names escaped by pointer_token, so "a/b" becomes "a~1b".
  const char* path;
};
const DuplicateCase DUPLICATE_CASES[] = {
    {R"({"a":1,"a":2})", "a", ""},
    {R"({"a":1,"b":2,"a":1})", "a", ""},
    {R"({"version":"1.0.0","notes":null,"version":"2.0.0"})", "version", ""},
    {R"({"a":1,"\u0061":2})", "a", ""},  // the same name after unescaping
    {R"({"":1,"":2})", "", ""},
    {R"({"x":{"y":[{"k":1,"k":2}]}})", "k", "/x/y/0"},
    {R"([0,[1,{"k":{},"k":{}}]])", "k", "/1/1"},
    {R"({"platforms":{"windows-x86_64":{"url":"u","signature":"s","url":"v"}}})", "url",
     "/platforms/windows-x86_64"},
    {R"({"a/b":{"~":1,"~":1}})", "~", "/a~1b"},
    {R"({"a":{"b":1},"a":{"b":1}})", "a", ""},
};

// The message quotes the name in backticks, and field and path are also checked on their own.
TEST(JsonParse, DuplicateKeysFailAtAnyDepthNamingTheField) {
  for (const DuplicateCase& c : DUPLICATE_CASES) {
    auto r = parse_exact(c.text);
    ASSERT_TRUE(r.has_error()) << "accepted: " << c.text;
    EXPECT_EQ(r.error().kind, ErrorKind::duplicate_key) << c.text;
    EXPECT_EQ(r.error().message, "duplicate field `" + std::string(c.field) + "`") << c.text;
    EXPECT_EQ(r.error().field, c.field) << c.text;
    EXPECT_EQ(r.error().path, c.path) << c.text;
  }
}

TEST(JsonParse, KeepingDuplicatesRecordsEachWhereItIsAndKeepsTheLaterValue) {
  for (const DuplicateCase& c : DUPLICATE_CASES) {
    // No options are passed here, so the default depth limit applies.
    auto r = parse_strict_keeping_duplicates(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message;
    const DuplicateMembers expected{{c.path, {c.field}}};
    EXPECT_EQ(r.value().duplicates, expected) << c.text;
  }
  // The root "a" appears three times and the one inside /b/0 twice.
  auto both = parse_strict_keeping_duplicates(R"({"a":1,"b":[{"a":1,"a":[2]}],"a":3,"a":4})");
  ASSERT_TRUE(both.ok());
  EXPECT_EQ(both.value().value, Value::parse(R"({"a":4,"b":[{"a":[2]}]})"));
  // Both the repeated root name and the nested one are listed once each, under their own paths.
  // Per 659, the later value wins: the root "a" ends as 4 and the nested one as [2].
  const DuplicateMembers expected{{"", {"a"}}, {"/b/0", {"a"}}};
  EXPECT_EQ(both.value().duplicates, expected);

  // The same name in a parent object and a nested object is not a duplicate.
  auto none = parse_strict_keeping_duplicates(R"({"a":1,"b":{"a":2}})");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.value().duplicates.empty());

  // Everything else stays strict after a duplicate, with the texts of the
  // same document without it (the second "a" renamed "b").
  for (std::string_view text :
       {R"({"a":1,"a":2} x)", R"({"a":1,"a":1e400})", R"({"a":1,"a":tru})", R"({"a":1,"a":2,})"}) {
    std::string renamed(text);
    // Index 8 is the name of the second member in each text ({ " a " : 1 , " a), so renaming it
    // removes the duplicate. The keeping parser's message must then equal the strict parser's
    // message for the renamed text.
    renamed[8] = 'b';
    auto keeping = parse_strict_keeping_duplicates(text);
    ASSERT_TRUE(keeping.has_error()) << text;
    EXPECT_EQ(keeping.error().kind, ErrorKind::syntax) << text;
    EXPECT_EQ(keeping.error().message, parse_exact(renamed).error().message) << text;
  }
  // The outer object is depth 1, so each '[' at position k opens level k+1.
  auto deep = parse_strict_keeping_duplicates(R"({"a":1,"a":)" + std::string(200, '[') +
                                              std::string(200, ']') + "}");
  ASSERT_TRUE(deep.has_error());
  // The text `{"a":1,"a":` takes 11 columns, so '[' number k sits at column 11+k. Level 129 is
  // opened by the 128th '[', at column 139.
  EXPECT_EQ(deep.error().message, "nesting deeper than 128 levels at line 1 column 139");
}

// '~' becomes "~0" and '/' becomes "~1"; text that already reads "~1" is not taken as an escape
// and becomes "~01".
TEST(JsonParse, PointerTokensEscapeTildeAndSlash) {
  EXPECT_EQ(pointer_token(""), "");
  EXPECT_EQ(pointer_token("windows-x86_64"), "windows-x86_64");
  EXPECT_EQ(pointer_token("a/b~c"), "a~1b~0c");
  EXPECT_EQ(pointer_token("~1"), "~01");
}

TEST(JsonParse, DeepNestingIsRefusedNotRecursed) {
  auto nested = [](std::size_t depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  // Exactly DEFAULT_MAX_DEPTH levels is accepted; one more is refused, at the column of the
  // bracket that opens level 129.
  EXPECT_TRUE(parse_exact(nested(DEFAULT_MAX_DEPTH, '[', ']')).ok());
  auto too_deep = parse_exact(nested(DEFAULT_MAX_DEPTH + 1, '[', ']'));
  ASSERT_TRUE(too_deep.has_error());
  EXPECT_EQ(too_deep.error().kind, ErrorKind::too_deep);
  EXPECT_EQ(too_deep.error().message, "nesting deeper than 128 levels at line 1 column 129");

  // Far beyond any stack: refused at the limit, before it is built.
  auto huge = parse_exact(std::string(1'000'000, '['));
  // The unclosed input is refused as too_deep, not as a syntax error at end of input, so the depth
  // check fires as soon as the limit is crossed.
  ASSERT_TRUE(huge.has_error());
  EXPECT_EQ(huge.error().kind, ErrorKind::too_deep);

  std::string objects;
  for (int i = 0; i < 200; ++i) objects += "{\"a\":";
  objects += "1";
  objects += std::string(200, '}');
  auto deep_objects = parse_exact(objects);
  ASSERT_TRUE(deep_objects.has_error());
  EXPECT_EQ(deep_objects.error().kind, ErrorKind::too_deep);
  // Each {"a": takes 5 columns, so the 129th '{' is at column 5*128+1 = 641.
  EXPECT_EQ(deep_objects.error().message, "nesting deeper than 128 levels at line 1 column 641");

  // Brackets inside strings do not count.
  std::string in_strings = "[\"" + std::string(500, '[') + "\"]";
  // A string holding 500 '[' at depth 1 is accepted.
  EXPECT_TRUE(parse_exact(in_strings).ok());

  // With max_depth 2, "[[1],{\"a\":1}]" uses two levels, while "[[1],{\"a\":[]}]" and "[[[1]]]"
  // need three.
  ParseOptions shallow;
  shallow.max_depth = 2;
  EXPECT_TRUE(parse_exact("[[1],{\"a\":1}]", shallow).ok());
  EXPECT_EQ(parse_exact("[[1],{\"a\":[]}]", shallow).error().kind, ErrorKind::too_deep);
  EXPECT_EQ(parse_exact("[[[1]]]", shallow).error().kind, ErrorKind::too_deep);
  // max_depth 0 allows only a scalar at the top; even "[]" is one level too many.
  ParseOptions flat;
  flat.max_depth = 0;
  EXPECT_TRUE(parse_exact("\"scalar\"", flat).ok());
  EXPECT_EQ(parse_exact("[]", flat).error().kind, ErrorKind::too_deep);
}

// An integer member can be read as double ("i" gives 5.0), but a floating point value is never
// read as an integer type.
TEST(JsonRead, ScalarsAndTheirTypeErrors) {
  auto doc = parse_strict(R"({"s":"x","q":"a\"b\n","b":true,"n":null,"i":5,"neg":-1,
      "f":1.5,"one":1.0,"exp":1e3,"big":4294967296,"huge":123456789012345678901234567890,
      "arr":[1],"obj":{}})");
  ASSERT_TRUE(doc.ok()) << doc.error().message;
  // Object::from fails for anything but an object; the test stops if it does.
  auto object = Object::from(doc.value());
  ASSERT_TRUE(object.ok());
  const Object& o = object.value();

  EXPECT_EQ(o.required<std::string>("s").value(), "x");
  EXPECT_EQ(o.required<bool>("b").value(), true);
  EXPECT_EQ(o.required<std::uint32_t>("i").value(), 5u);
  EXPECT_EQ(o.required<std::int32_t>("neg").value(), -1);
  EXPECT_EQ(o.required<double>("f").value(), 1.5);
  EXPECT_EQ(o.required<double>("i").value(), 5.0);

  // Returns the error, or a default Error when the read succeeded, so an unexpected success
  // compares as a mismatch instead of calling error() on an ok result.
  auto message_of = [](auto result) { return result.has_error() ? result.error() : Error{}; };
  // Scalars are quoted in messages (integer `5`, floating point `1.5`, string "a\"b\n" with its
  // escapes), while null, arrays and objects are named without a value. An integer out of range is
  // an invalid value, but any floating point value, even 1.0 or 1e3, is an invalid type for an
  // integer. A vector reports the failing element's error, or the whole value's error if it is not
  // an array.
  const std::pair<Error, const char*> cases[] = {
      {message_of(o.required<std::string>("i")), "invalid type: integer `5`, expected a string"},
      {message_of(o.required<std::string>("n")), "invalid type: null, expected a string"},
      {message_of(o.required<std::string>("b")), "invalid type: boolean `true`, expected a string"},
      {message_of(o.required<std::string>("f")),
       "invalid type: floating point `1.5`, expected a string"},
      {message_of(o.required<std::string>("arr")), "invalid type: array, expected a string"},
      {message_of(o.required<std::string>("obj")), "invalid type: object, expected a string"},
      {message_of(o.required<bool>("q")), "invalid type: string \"a\\\"b\\n\", expected a boolean"},
      {message_of(o.required<bool>("s")), "invalid type: string \"x\", expected a boolean"},
      {message_of(o.required<std::string>("missing")), "missing field `missing`"},
      // Integers: no fraction, no exponent, within the range of the type.
      {message_of(o.required<std::uint32_t>("neg")),
       "invalid value: integer `-1`, expected an unsigned 32-bit integer"},
      {message_of(o.required<std::uint32_t>("big")),
       "invalid value: integer `4294967296`, expected an unsigned 32-bit integer"},
      {message_of(o.required<std::uint32_t>("f")),
       "invalid type: floating point `1.5`, expected an unsigned 32-bit integer"},
      {message_of(o.required<std::uint32_t>("one")),
       "invalid type: floating point `1.0`, expected an unsigned 32-bit integer"},
      {message_of(o.required<std::int32_t>("exp")),
       "invalid type: floating point `1000.0`, expected a signed 32-bit integer"},
      {message_of(o.required<std::uint64_t>("huge")),
       "invalid type: floating point `1.2345678901234568e+29`, expected an unsigned 64-bit "
       "integer"},
      {message_of(o.required<std::int32_t>("s")),
       "invalid type: string \"x\", expected a signed 32-bit integer"},
      {message_of(o.required<double>("s")), "invalid type: string \"x\", expected a number"},
      {message_of(o.required<Object>("arr")), "invalid type: array, expected an object"},
      {message_of(o.required<Array>("obj")), "invalid type: object, expected an array"},
      {message_of(o.required<std::vector<std::string>>("arr")),
       "invalid type: integer `1`, expected a string"},
      {message_of(o.required<std::vector<std::string>>("s")),
       "invalid type: string \"x\", expected an array"},
  };
  for (const auto& [error, expected] : cases) {
    EXPECT_EQ(error.message, expected);
  }
  // The kind separates a missing member, a wrong JSON type, and an integer outside the range of
  // the requested type (4294967296 read as std::uint8_t).
  EXPECT_EQ(message_of(o.required<bool>("missing")).kind, ErrorKind::missing_field);
  EXPECT_EQ(message_of(o.required<bool>("missing")).field, "missing");
  EXPECT_EQ(message_of(o.required<bool>("i")).kind, ErrorKind::invalid_type);
  EXPECT_EQ(message_of(o.required<std::uint8_t>("big")).kind, ErrorKind::invalid_value);
}

TEST(JsonRead, IntegerRanges) {
  struct Case {
    const char* text;
    bool u8, i8, u32, i32, u64, i64;
  };
  // Each flag says whether read<T> accepts the text for that type. "-0" fits even the unsigned
  // types. 18446744073709551616 exceeds 64 bits and is parsed as a double, so no integer type
  // takes it; "1.0" and "5e0" are floating point and fail likewise.
  const Case cases[] = {
      {"0", true, true, true, true, true, true},
      {"-0", true, true, true, true, true, true},
      {"127", true, true, true, true, true, true},
      {"128", true, false, true, true, true, true},
      {"255", true, false, true, true, true, true},
      {"256", false, false, true, true, true, true},
      {"-1", false, true, false, true, false, true},
      {"-128", false, true, false, true, false, true},
      {"-129", false, false, false, true, false, true},
      {"2147483647", false, false, true, true, true, true},
      {"2147483648", false, false, true, false, true, true},
      {"-2147483648", false, false, false, true, false, true},
      {"-2147483649", false, false, false, false, false, true},
      {"4294967295", false, false, true, false, true, true},
      {"4294967296", false, false, false, false, true, true},
      {"9223372036854775807", false, false, false, false, true, true},
      {"9223372036854775808", false, false, false, false, true, false},
      {"18446744073709551615", false, false, false, false, true, false},
      {"-9223372036854775808", false, false, false, false, false, true},
      {"18446744073709551616", false, false, false, false, false, false},  // a double
      {"1.0", false, false, false, false, false, false},
      {"5e0", false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    auto v = parse_strict(c.text);
    ASSERT_TRUE(v.ok()) << c.text;
    EXPECT_EQ(read<std::uint8_t>(v.value()).ok(), c.u8) << c.text;
    EXPECT_EQ(read<std::int8_t>(v.value()).ok(), c.i8) << c.text;
    EXPECT_EQ(read<std::uint32_t>(v.value()).ok(), c.u32) << c.text;
    EXPECT_EQ(read<std::int32_t>(v.value()).ok(), c.i32) << c.text;
    EXPECT_EQ(read<std::uint64_t>(v.value()).ok(), c.u64) << c.text;
    EXPECT_EQ(read<std::int64_t>(v.value()).ok(), c.i64) << c.text;
  }
  // The extremes are read back exactly, not only accepted.
  EXPECT_EQ(read<std::int32_t>(parse_strict("-2147483648").value()).value(), INT32_MIN);
  EXPECT_EQ(read<std::uint64_t>(parse_strict("18446744073709551615").value()).value(), UINT64_MAX);
  EXPECT_EQ(read<std::int64_t>(parse_strict("-9223372036854775808").value()).value(), INT64_MIN);
}

TEST(JsonRead, OptionalMembers) {
  auto doc = parse_strict(R"({"notes":null,"title":"t","count":3})");
  ASSERT_TRUE(doc.ok());
  auto o = Object::from(doc.value()).value();

  // An absent member gives success holding an empty optional.
  auto absent = o.optional<std::string>("body");
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->has_value());

  // By default a null member counts as absent.
  auto null_as_absent = o.optional<std::string>("notes");
  ASSERT_TRUE(null_as_absent.ok());
  EXPECT_FALSE(null_as_absent->has_value());

  // NullMember::type_error makes null an ordinary type error instead.
  auto null_refused = o.optional<bool>("notes", NullMember::type_error);
  ASSERT_TRUE(null_refused.has_error());
  EXPECT_EQ(null_refused.error().message, "invalid type: null, expected a boolean");

  auto present = o.optional<std::string>("title");
  ASSERT_TRUE(present.ok());
  EXPECT_EQ(present->value(), "t");

  // A present member of the wrong type is still an error, not absent.
  auto wrong = o.optional<std::string>("count");
  ASSERT_TRUE(wrong.has_error());
  EXPECT_EQ(wrong.error().message, "invalid type: integer `3`, expected a string");

  // contains is true for a member whose value is null, and size counts all three members.
  EXPECT_TRUE(o.contains("notes"));
  EXPECT_FALSE(o.contains("body"));
  EXPECT_EQ(o.size(), 3u);
}

TEST(JsonRead, ContainersAndListsOfRecords) {
  auto doc = parse_strict(
      R"({"inboxLines":["a","b"],"attachments":[{"id":"1","url":"u"},{"id":"2"}],"extra":{"k":[1]}})");
  ASSERT_TRUE(doc.ok());
  auto o = Object::from(doc.value()).value();

  // A vector of strings is read element by element, in order.
  auto lines = o.required<std::vector<std::string>>("inboxLines");
  ASSERT_TRUE(lines.ok());
  EXPECT_EQ(lines.value(), (std::vector<std::string>{"a", "b"}));

  // std::vector<Object> lets each record be read on its own; a missing member in one element fails
  // only that read.
  auto attachments = o.required<std::vector<Object>>("attachments");
  ASSERT_TRUE(attachments.ok());
  ASSERT_EQ(attachments->size(), 2u);
  EXPECT_EQ((*attachments)[0].required<std::string>("url").value(), "u");
  EXPECT_EQ((*attachments)[1].required<std::string>("url").error().message, "missing field `url`");

  auto extra = o.required<Value>("extra");
  ASSERT_TRUE(extra.ok());
  EXPECT_EQ(extra.value(), (Value{{"k", {1}}}));

  // Array::from gives indexing, size and iteration over the elements as Values.
  auto array = Array::from(doc.value()["inboxLines"]);
  ASSERT_TRUE(array.ok());
  EXPECT_EQ(array->size(), 2u);
  EXPECT_EQ((*array)[1], "b");
  std::vector<std::string> seen;
  for (const Value& element : array.value()) seen.push_back(element.get<std::string>());
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));

  // The description replaces "an object" in the type error text.
  auto named = Object::from(doc.value()["inboxLines"], "a notification record");
  ASSERT_TRUE(named.has_error());
  EXPECT_EQ(named.error().message, "invalid type: array, expected a notification record");
}

// A reader built from the helpers the way a persisted record is read: every
// key required and typed, other keys skipped, any error rejects the record.
struct Record {
  // These three members must all be present and typed for a record to be built.
  std::uint32_t width;
  std::int32_t x;
  bool maximized;
};

// Each step returns the first error it meets, so the record's message is that of its earliest
// fault. Parsing comes first, so duplicate names and trailing text are refused before any member
// is read. Members not asked for, such as "extra", are ignored.
Result<Record, Error> read_record(std::string_view text) {
  auto doc = parse_strict(text);
  if (doc.has_error()) return make_error(std::move(doc).error());
  auto object = Object::from(doc.value());
  if (object.has_error()) return make_error(std::move(object).error());
  // The fields are assigned only once all three reads have succeeded.
  Record record{};
  auto width = object->required<std::uint32_t>("width");
  if (width.has_error()) return make_error(width.error());
  auto x = object->required<std::int32_t>("x");
  if (x.has_error()) return make_error(x.error());
  auto maximized = object->required<bool>("maximized");
  if (maximized.has_error()) return make_error(maximized.error());
  record.width = width.value();
  record.x = x.value();
  record.maximized = maximized.value();
  return record;
}

// The good record has an extra key and newlines and must still be read.
TEST(JsonRead, RecordReaderRejectsEveryFaultOfTheFile) {
  auto good = read_record(
      "{\n  \"width\": 800,\n  \"x\": -20,\n  \"maximized\": false,\n  \"extra\": 1\n}");
  ASSERT_TRUE(good.ok()) << good.error().message;
  EXPECT_EQ(good->width, 800u);
  EXPECT_EQ(good->x, -20);

  struct Case {
    const char* text;
    const char* message;
  };
  // Each row has one fault and its exact message; the trailing text fails as an invalid literal at
  // column 39, where the reader expected the end of input.
  const Case cases[] = {
      {R"({"x":0,"maximized":false})", "missing field `width`"},
      {R"({"width":1,"width":1,"x":0,"maximized":false})", "duplicate field `width`"},
      {R"({"width":-1,"x":0,"maximized":false})",
       "invalid value: integer `-1`, expected an unsigned 32-bit integer"},
      {R"({"width":1.5,"x":0,"maximized":false})",
       "invalid type: floating point `1.5`, expected an unsigned 32-bit integer"},
      {R"({"width":1,"x":2147483648,"maximized":false})",
       "invalid value: integer `2147483648`, expected a signed 32-bit integer"},
      {R"({"width":1,"x":0,"maximized":0})", "invalid type: integer `0`, expected a boolean"},
      {R"({"width":1,"x":0,"maximized":false} trailing)",
       "syntax error while parsing value - invalid literal; last read: 'tra'; expected end of "
       "input at line 1 column 39"},
      {R"([1])", "invalid type: array, expected an object"},
  };
  // Every faulty record must be refused with exactly the listed message.
  for (const Case& c : cases) {
    auto r = read_record(c.text);
    ASSERT_TRUE(r.has_error()) << "accepted: " << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
}

TEST(JsonRead, CustomAndDescribedErrors) {
  EXPECT_EQ(custom_error("invalid value for `pub_date`: x").message,
            "invalid value for `pub_date`: x");
  // custom_error keeps the given text and has ErrorKind::other.
  EXPECT_EQ(custom_error("x").kind, ErrorKind::other);
  EXPECT_EQ(duplicate_field("version").message, "duplicate field `version`");
  EXPECT_EQ(duplicate_field("version").field, "version");
  // invalid_value describes the value the same way the type errors do.
  EXPECT_EQ(invalid_value(Value(-3), "a positive number").message,
            "invalid value: integer `-3`, expected a positive number");
  // Text that is not UTF-8 (only possible in values built by code) is still
  // described in valid UTF-8.
  EXPECT_TRUE(is_utf8(describe_value(Value(std::string("a\xFF")))));
}

}  // namespace
}  // namespace corvelle::json
