/*
 * Translates an ECMAScript regular expression written in the "v" (UnicodeSetsMode) grammar into
 * ICU regular-expression syntax, compiles it and runs it so that matches and captures come out as
 * ECMAScript would give them. The work runs in a fixed order. RegExpParser builds a Node tree
 * whose character classes are already ICU sets, widened over simple case folding under ignoreCase.
 * check_repeat_minimums and Analysis then refuse constructs where ICU's backtracking would give
 * other captures, and set flags on the tree. IcuWriter writes the tree in ICU syntax and records
 * how ECMAScript group numbers map to ICU group numbers. EcmaRegExp::exec matches on a per-call
 * clone and maps the ICU groups back, clearing groups that belong to empty iterations.
 */
#include "support/url_pattern_regexp.h"

#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/uregex.h>
#include <unicode/uscript.h>
#include <unicode/usetiter.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>

#include "support/url_pattern_unicode.h"
#include "support/utf8.h"

namespace corvelle::url_pattern {
namespace {

constexpr char32_t MAX_CODE_POINT = 0x10FFFF;
// ICU's largest repetition count.
constexpr std::uint64_t ICU_MAX_REPEAT = 16777215;
// Deeper group nesting than this is refused instead of recursing further.
constexpr int MAX_NESTING = 200;

// ---------------------------------------------------------------------------
// Simple case folding (CaseFolding.txt, statuses C and S), which is what
// ECMAScript's Canonicalize uses under the "v" and "i" flags.

class CaseFolding {
 public:
  // The table is built on first use, and C++ guarantees that the static is initialized once even
  // with concurrent callers. The first ignoreCase pattern pays for a scan of all 0x110000 code
  // points.
  static const CaseFolding& instance() {
    static const CaseFolding folding;
    return folding;
  }

  // Simple case folding with ICU's default options. For example 'A' folds to 'a', and 'a' folds to
  // itself.
  static char32_t fold(char32_t c) {
    return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
  }

  // Adds to `set` every code point whose simple case folding equals that of
  // a member: the code points that Canonicalize cannot tell from a member.
  void close_over(icu::UnicodeSet& set) const {
    // Only members of some non-trivial folding class can add anything, so the set is first cut
    // down to those members. That avoids visiting every code point of a large set such as the
    // complement of a few characters.
    icu::UnicodeSet hits(case_sensitive_);
    hits.retainAll(set);
    for (int32_t r = 0; r < hits.getRangeCount(); ++r) {
      for (UChar32 c = hits.getRangeStart(r); c <= hits.getRangeEnd(r); ++c) {
        // Every member of a class is keyed by its folded form. For example {'a'} looks up
        // fold('a') = 'a', finds {'A', 'a'} and adds 'A'.
        const auto found = classes_.find(fold(static_cast<char32_t>(c)));
        if (found == classes_.end()) continue;
        for (char32_t member : found->second) set.add(static_cast<UChar32>(member));
      }
    }
  }

 private:
  // Every code point whose folding differs from itself joins the class keyed by its fold, and the
  // fold itself is appended afterwards. A code point that folds to itself, and that no other code
  // point folds to, is in no class, so close_over leaves it alone.
  CaseFolding() {
    for (UChar32 c = 0; c <= static_cast<UChar32>(MAX_CODE_POINT); ++c) {
      const UChar32 folded = u_foldCase(c, U_FOLD_CASE_DEFAULT);
      if (folded != c) classes_[static_cast<char32_t>(folded)].push_back(static_cast<char32_t>(c));
    }
    for (auto& [folded, members] : classes_) {
      members.push_back(folded);
      for (char32_t member : members) case_sensitive_.add(static_cast<UChar32>(member));
    }
  }

  // Maps a folded code point to every code point with that folding, the folded one included.
  std::unordered_map<char32_t, std::vector<char32_t>> classes_;
  // The union of all classes: the code points that case folding can link to another code point.
  icu::UnicodeSet case_sensitive_;
};

// ---------------------------------------------------------------------------
// Character classes of the "v" flag: code points and strings.

struct CharClass {
  // The single code points of the class. Under ignoreCase the leaves are already closed over
  // folding, so set operations on them match ECMAScript's operations on folded sets.
  icu::UnicodeSet chars;
  // Strings of other than one code point (the empty string included).
  std::set<std::u32string> strings;
  // The static MayContainStrings of the grammar.
  bool may_contain_strings = false;

  // Union of code points and strings. The result may contain strings if either operand may.
  void add_union(const CharClass& other) {
    chars.addAll(other.chars);
    strings.insert(other.strings.begin(), other.strings.end());
    may_contain_strings = may_contain_strings || other.may_contain_strings;
  }
  // A string survives only if both operands hold it. Following the grammar, the intersection may
  // contain strings only when both operands may.
  void intersect(const CharClass& other) {
    chars.retainAll(other.chars);
    std::set<std::u32string> kept;
    for (const auto& s : strings)
      if (other.strings.count(s) != 0) kept.insert(s);
    strings = std::move(kept);
    may_contain_strings = may_contain_strings && other.may_contain_strings;
  }
  // The flag is left as the left operand's, because MayContainStrings of a subtraction depends
  // only on its first operand.
  void subtract(const CharClass& other) {
    chars.removeAll(other.chars);
    for (const auto& s : other.strings) strings.erase(s);
  }
};

// U+0000 through U+10FFFF inclusive, surrogates included. This is the universe that every
// complement is taken against.
icu::UnicodeSet all_code_points() { return icu::UnicodeSet(0, static_cast<UChar32>(MAX_CODE_POINT)); }

// https://tc39.es/ecma262/#sec-compiletocharset: "\d", "\s", "\w" and the
// line terminators that "." leaves out.
icu::UnicodeSet digit_set() { return icu::UnicodeSet('0', '9'); }

// The range 0x09 to 0x0D covers TAB, LF, VT, FF and CR. The Zs category supplies U+0020, U+00A0
// and the other space separators.
icu::UnicodeSet white_space_set() {
  // WhiteSpace and LineTerminator: TAB, VT, FF, ZWNBSP, USP (Zs), LF, CR,
  // LS, PS.
  icu::UnicodeSet set;
  set.add(0x09, 0x0D);
  set.add(0xFEFF);
  set.add(0x2028, 0x2029);
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeSet space_separators;
  space_separators.applyIntPropertyValue(UCHAR_GENERAL_CATEGORY_MASK, U_GC_ZS_MASK, status);
  set.addAll(space_separators);
  return set;
}

// Only the ASCII word characters. Under ignoreCase the callers widen this set with close_over, so
// that non-ASCII code points folding to an ASCII letter also count.
icu::UnicodeSet word_set() {
  icu::UnicodeSet set('a', 'z');
  set.add('A', 'Z');
  set.add('0', '9');
  set.add('_');
  return set;
}

// LF, CR, LS and PS. "." is the complement of this set, because the dotAll flag is never in effect
// here.
icu::UnicodeSet line_terminator_set() {
  icu::UnicodeSet set;
  set.add(0x0A);
  set.add(0x0D);
  set.add(0x2028, 0x2029);
  return set;
}

// ---------------------------------------------------------------------------
// Unicode property escapes: only the names ECMAScript lists, spelt exactly.

struct BinaryProperty {
  // The long property name that ECMAScript accepts.
  const char* name;
  // The short alias, or nullptr when only the long name is accepted.
  const char* alias;
  UProperty property;
};

// Names are compared exactly against the long name or the alias. No loose matching is done, so
// "alphabetic" or "Alpha_" is refused.
constexpr BinaryProperty BINARY_PROPERTIES[] = {
    {"ASCII_Hex_Digit", "AHex", UCHAR_ASCII_HEX_DIGIT},
    {"Alphabetic", "Alpha", UCHAR_ALPHABETIC},
    {"Bidi_Control", "Bidi_C", UCHAR_BIDI_CONTROL},
    {"Bidi_Mirrored", "Bidi_M", UCHAR_BIDI_MIRRORED},
    {"Case_Ignorable", "CI", UCHAR_CASE_IGNORABLE},
    {"Cased", nullptr, UCHAR_CASED},
    {"Changes_When_Casefolded", "CWCF", UCHAR_CHANGES_WHEN_CASEFOLDED},
    {"Changes_When_Casemapped", "CWCM", UCHAR_CHANGES_WHEN_CASEMAPPED},
    {"Changes_When_Lowercased", "CWL", UCHAR_CHANGES_WHEN_LOWERCASED},
    {"Changes_When_NFKC_Casefolded", "CWKCF", UCHAR_CHANGES_WHEN_NFKC_CASEFOLDED},
    {"Changes_When_Titlecased", "CWT", UCHAR_CHANGES_WHEN_TITLECASED},
    {"Changes_When_Uppercased", "CWU", UCHAR_CHANGES_WHEN_UPPERCASED},
    {"Dash", nullptr, UCHAR_DASH},
    {"Default_Ignorable_Code_Point", "DI", UCHAR_DEFAULT_IGNORABLE_CODE_POINT},
    {"Deprecated", "Dep", UCHAR_DEPRECATED},
    {"Diacritic", "Dia", UCHAR_DIACRITIC},
    {"Emoji", nullptr, UCHAR_EMOJI},
    {"Emoji_Component", "EComp", UCHAR_EMOJI_COMPONENT},
    {"Emoji_Modifier", "EMod", UCHAR_EMOJI_MODIFIER},
    {"Emoji_Modifier_Base", "EBase", UCHAR_EMOJI_MODIFIER_BASE},
    {"Emoji_Presentation", "EPres", UCHAR_EMOJI_PRESENTATION},
    {"Extended_Pictographic", "ExtPict", UCHAR_EXTENDED_PICTOGRAPHIC},
    {"Extender", "Ext", UCHAR_EXTENDER},
    {"Grapheme_Base", "Gr_Base", UCHAR_GRAPHEME_BASE},
    {"Grapheme_Extend", "Gr_Ext", UCHAR_GRAPHEME_EXTEND},
    {"Hex_Digit", "Hex", UCHAR_HEX_DIGIT},
    {"IDS_Binary_Operator", "IDSB", UCHAR_IDS_BINARY_OPERATOR},
    {"IDS_Trinary_Operator", "IDST", UCHAR_IDS_TRINARY_OPERATOR},
    {"ID_Continue", "IDC", UCHAR_ID_CONTINUE},
    {"ID_Start", "IDS", UCHAR_ID_START},
    {"Ideographic", "Ideo", UCHAR_IDEOGRAPHIC},
    {"Join_Control", "Join_C", UCHAR_JOIN_CONTROL},
    {"Logical_Order_Exception", "LOE", UCHAR_LOGICAL_ORDER_EXCEPTION},
    {"Lowercase", "Lower", UCHAR_LOWERCASE},
    {"Math", nullptr, UCHAR_MATH},
    {"Noncharacter_Code_Point", "NChar", UCHAR_NONCHARACTER_CODE_POINT},
    {"Pattern_Syntax", "Pat_Syn", UCHAR_PATTERN_SYNTAX},
    {"Pattern_White_Space", "Pat_WS", UCHAR_PATTERN_WHITE_SPACE},
    {"Quotation_Mark", "QMark", UCHAR_QUOTATION_MARK},
    {"Radical", nullptr, UCHAR_RADICAL},
    {"Regional_Indicator", "RI", UCHAR_REGIONAL_INDICATOR},
    {"Sentence_Terminal", "STerm", UCHAR_S_TERM},
    {"Soft_Dotted", "SD", UCHAR_SOFT_DOTTED},
    {"Terminal_Punctuation", "Term", UCHAR_TERMINAL_PUNCTUATION},
    {"Unified_Ideograph", "UIdeo", UCHAR_UNIFIED_IDEOGRAPH},
    {"Uppercase", "Upper", UCHAR_UPPERCASE},
    {"Variation_Selector", "VS", UCHAR_VARIATION_SELECTOR},
    {"White_Space", "space", UCHAR_WHITE_SPACE},
    {"XID_Continue", "XIDC", UCHAR_XID_CONTINUE},
    {"XID_Start", "XIDS", UCHAR_XID_START},
};

// A property of strings. ECMAScript gives these no aliases, so only the name is matched.
struct StringProperty {
  const char* name;
  UProperty property;
};

// The properties of strings of the "v" flag.
constexpr StringProperty STRING_PROPERTIES[] = {
    {"Basic_Emoji", UCHAR_BASIC_EMOJI},
    {"Emoji_Keycap_Sequence", UCHAR_EMOJI_KEYCAP_SEQUENCE},
    {"RGI_Emoji_Modifier_Sequence", UCHAR_RGI_EMOJI_MODIFIER_SEQUENCE},
    {"RGI_Emoji_Flag_Sequence", UCHAR_RGI_EMOJI_FLAG_SEQUENCE},
    {"RGI_Emoji_Tag_Sequence", UCHAR_RGI_EMOJI_TAG_SEQUENCE},
    {"RGI_Emoji_ZWJ_Sequence", UCHAR_RGI_EMOJI_ZWJ_SEQUENCE},
    {"RGI_Emoji", UCHAR_RGI_EMOJI},
};

// Whether `name` is exactly one of the names (short, long or further
// aliases) of `value` of `property`.
bool is_value_name(UProperty property, int32_t value, const std::string& name) {
  // Tries every name choice ICU has; a choice past the available aliases yields nullptr. This
  // check is needed because u_getPropertyValueEnum matches loosely (ignoring case, spaces, hyphens
  // and underscores), while ECMAScript requires the exact spelling of one of the names.
  for (int choice = 0; choice < 8; ++choice) {
    const char* candidate = u_getPropertyValueName(property, value, static_cast<UPropertyNameChoice>(choice));
    if (candidate != nullptr && name == candidate) return true;
  }
  return false;
}

// The mask form of General_Category makes grouped values work. For example "L" or "Letter" covers
// all letter categories, and "Lu" covers only one. An unknown or loosely spelt name yields
// nullopt, which the caller reports as an invalid property.
std::optional<icu::UnicodeSet> general_category_set(const std::string& value) {
  const int32_t mask = u_getPropertyValueEnum(UCHAR_GENERAL_CATEGORY_MASK, value.c_str());
  if (mask == UCHAR_INVALID_CODE || !is_value_name(UCHAR_GENERAL_CATEGORY_MASK, mask, value)) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeSet set;
  set.applyIntPropertyValue(UCHAR_GENERAL_CATEGORY_MASK, mask, status);
  if (U_FAILURE(status)) return std::nullopt;
  return set;
}

// Script and Script_Extensions share the Script value names, so the value is looked up as a Script
// in both cases. The set is then built with whichever property was asked for. The Unknown script
// is exempt from the usage check below.
std::optional<icu::UnicodeSet> script_set(UProperty property, const std::string& value) {
  const int32_t script = u_getPropertyValueEnum(UCHAR_SCRIPT, value.c_str());
  if (script == UCHAR_INVALID_CODE || !is_value_name(UCHAR_SCRIPT, script, value)) return std::nullopt;
  // ICU also knows ISO 15924 codes that Unicode has not encoded; those are
  // not values of the Script property.
  if (script != USCRIPT_UNKNOWN &&
      uscript_getUsage(static_cast<UScriptCode>(script)) == USCRIPT_USAGE_NOT_ENCODED)
    return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeSet set;
  set.applyIntPropertyValue(property, script, status);
  if (U_FAILURE(status)) return std::nullopt;
  return set;
}

// ---------------------------------------------------------------------------
// The syntax tree of a parsed expression.

enum class NodeKind {
  // An empty match. The parser represents an empty alternative as a sequence with no children
  // instead.
  empty,
  // A leaf matching one code point of a set, or one of a set of strings.
  char_class,
  // "^", "$", "\b" or "\B"; never quantified.
  assertion,
  // One child: the group's disjunction. The field `capture` tells capturing groups from
  // non-capturing ones.
  group,
  // One child: the body. The fields `lookbehind` and `negative` pick one of the four forms.
  lookaround,
  // One child: the repeated atom. The fields min, max, unbounded and greedy hold the count.
  quantifier,
  // "\N" or "\k<name>". After parsing, `reference` always holds the group number.
  backreference,
  // An Alternative: its children match one after another. It may have no children.
  sequence,
  // Two or more alternatives, tried in order.
  alternation,
};

// start and end are "^" and "$" without the multiline flag, so they are written as ICU's "\A" and
// "\z".
enum class AssertionKind { start, end, word_boundary, not_word_boundary };

// One node type for every kind. Only the fields listed under the node's kind carry meaning, and
// children own the subtree.
struct Node {
  explicit Node(NodeKind k) : kind(k) {}
  NodeKind kind;
  // make() records the parser position at creation. Most callers then overwrite it with the offset
  // of the construct's first code point, so error messages point at its start.
  std::size_t position = 0;  // in the source, in code points
  // char_class
  std::unique_ptr<CharClass> char_class;
  // assertion
  AssertionKind assertion = AssertionKind::start;
  // group: 0 for a non-capturing group, else the group's number
  std::size_t capture = 0;
  // lookaround
  bool lookbehind = false;
  // True for "(?!" and "(?<!".
  bool negative = false;
  // quantifier
  std::uint64_t min = 0;
  // The upper count; meaningful only when `unbounded` is false. For example "a{2,5}" gives min 2
  // and max 5.
  std::uint64_t max = 0;
  // Set for "*", "+" and "{n,}".
  bool unbounded = false;
  // False when the quantifier is followed by "?", as in "a*?".
  bool greedy = true;
  // backreference
  std::size_t reference = 0;
  // Non-empty only for "\k<name>"; RegExpParser::parse turns it into a group number once every
  // group is known.
  std::u32string reference_name;
  // Set by the analysis: a backreference that ECMAScript always matches as
  // empty here; a repetition whose body gets a tracking group.
  bool always_empty = false;
  // Set by Analysis for an optional body with a capture that can also match empty. IcuWriter then
  // wraps the body in a capturing tracking group, and exec clears the inner groups when that group
  // matched empty.
  bool track_empty_iteration = false;
  // Set by Analysis when the body can match only the empty string. IcuWriter then writes the
  // repetition as at most one run of the body.
  bool collapse_empty_body = false;
  // Children in source order. Leaves have none; group, lookaround and quantifier have exactly one.
  std::vector<std::unique_ptr<Node>> children;
};

using NodePtr = std::unique_ptr<Node>;

// Turns the code-point source back into UTF-8 for error messages.
std::string describe(std::u32string_view source) { return to_utf8(source); }

// ---------------------------------------------------------------------------
// https://tc39.es/ecma262/#sec-patterns with the UnicodeSetsMode ("v") grammar.

class RegExpParser {
 public:
  // The parser keeps only a view of the source. translate's local string must outlive it, and it
  // does, because the tree holds no views into the source.
  RegExpParser(std::u32string_view source, IgnoreCase ignore_case)
      : source_(source), ignore_case_(ignore_case == IgnoreCase::yes) {}

  // Parses the whole pattern into a tree. Backreferences are resolved only at the end, because a
  // named or numbered group may come after the reference, as in "\k<a>(?<a>x)". On error, the
  // first recorded reason is returned.
  PatternResult<NodePtr> parse() {
    NodePtr root = parse_disjunction(0);
    if (!root) return failure();
    // parse_alternative stops at "|" or ")", and parse_disjunction eats every "|". So only a ")"
    // without a matching "(" can stop the top level before the end.
    if (pos_ < source_.size()) {
      // Only an unbalanced ")" stops the top-level disjunction early.
      error("unmatched ')'");
      return failure();
    }
    // Resolve named and numbered backreferences now that every group is known.
    for (Node* reference : references_) {
      if (!reference->reference_name.empty()) {
        const auto found = group_names_.find(reference->reference_name);
        if (found == group_names_.end()) {
          error_at(reference->position, "a backreference names no group");
          return failure();
        }
        reference->reference = found->second;
      } else if (reference->reference > capture_count_) {
        error_at(reference->position, "a backreference refers to a group that does not exist");
        return failure();
      }
    }
    return root;
  }

  std::size_t capture_count() const { return capture_count_; }

 private:
  // Builds the error result from error_; callers set the reason before returning failure.
  PatternResult<NodePtr> failure() const { return pattern_error(error_); }

  // Keeps the first reason only. The innermost failure is recorded first, and the generic messages
  // of callers unwinding past it do not overwrite it.
  void error_at(std::size_t position, std::string_view reason) {
    if (!error_.empty()) return;
    error_ = "invalid regular expression \"" + describe(source_) + "\": " + std::string(reason) + " at offset " +
             std::to_string(position);
  }
  void error(std::string_view reason) { error_at(pos_, reason); }
  bool failed() const { return !error_.empty(); }

  bool at_end() const { return pos_ >= source_.size(); }
  // Past the end it returns char32_t(-1), a value that no comparison in the parser matches.
  // Lookahead such as peek(3) therefore needs no separate bounds check.
  char32_t peek(std::size_t ahead = 0) const {
    return pos_ + ahead < source_.size() ? source_[pos_ + ahead] : static_cast<char32_t>(-1);
  }
  bool eat(char32_t c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }

  // The node's position is the current parse position, in code points.
  NodePtr make(NodeKind kind) const {
    auto node = std::make_unique<Node>(kind);
    node->position = pos_;
    return node;
  }

  NodePtr make_class(CharClass cls) const {
    NodePtr node = make(NodeKind::char_class);
    node->char_class = std::make_unique<CharClass>(std::move(cls));
    return node;
  }

  // MaybeSimpleCaseFolding for a set of code points: under ignoreCase a
  // leaf set stands for every code point that folds like one of its members.
  void fold_leaf(icu::UnicodeSet& set) const {
    // Under ignoreCase, widens a leaf set to every code point that folds like one of its members.
    // Without ignoreCase the set is left unchanged.
    if (ignore_case_) CaseFolding::instance().close_over(set);
  }
  // Strings are stored folded, so under ignoreCase "AB" and "ab" become one entry. IcuWriter
  // widens each code point again when it writes them.
  std::u32string fold_string(std::u32string s) const {
    if (ignore_case_)
      for (char32_t& c : s) c = CaseFolding::fold(c);
    return s;
  }
  // A one-code-point class, folded under ignoreCase. For example 'a' becomes {'A', 'a'}.
  CharClass single(char32_t c) const {
    CharClass cls;
    cls.chars.add(static_cast<UChar32>(c));
    fold_leaf(cls.chars);
    return cls;
  }
  // A complement of a (folded) set: under ignoreCase the folded set is
  // already closed, so its complement is exactly what ECMAScript's
  // CharacterComplement matches.
  static icu::UnicodeSet complement_of(const icu::UnicodeSet& set) {
    // The complement over all code points. Under ignoreCase, [^a] gets the already closed set
    // {'A', 'a'} and so excludes both cases, as ECMAScript does.
    icu::UnicodeSet result = all_code_points();
    result.removeAll(set);
    return result;
  }

  // Disjunction :: Alternative | Alternative "|" Disjunction
  NodePtr parse_disjunction(int depth) {
    // Depth grows by one per group, lookaround or nested class. The limit bounds the recursion on
    // input such as two hundred and one "(" in a row.
    if (depth > MAX_NESTING) {
      error("groups are nested too deeply");
      return nullptr;
    }
    NodePtr first = parse_alternative(depth);
    if (!first) return nullptr;
    // A single alternative is returned as it is; an alternation node exists only when "|" occurs.
    if (peek() != '|') return first;
    NodePtr alternation = make(NodeKind::alternation);
    alternation->children.push_back(std::move(first));
    while (eat('|')) {
      NodePtr next = parse_alternative(depth);
      if (!next) return nullptr;
      alternation->children.push_back(std::move(next));
    }
    return alternation;
  }

  // Alternative :: [empty] | Alternative Term
  NodePtr parse_alternative(int depth) {
    // An alternative may be empty. For example, "a|" gives the second alternative a sequence with
    // no children, which is nullable and writes as nothing.
    NodePtr sequence = make(NodeKind::sequence);
    while (!at_end() && peek() != '|' && peek() != ')') {
      NodePtr term = parse_term(depth);
      if (!term) return nullptr;
      sequence->children.push_back(std::move(term));
    }
    return sequence;
  }

  // Term :: Assertion | Atom | Atom Quantifier
  NodePtr parse_term(int depth) {
    const std::size_t start = pos_;
    const char32_t c = peek();
    // Assertions. In Unicode mode none of them takes a quantifier.
    if (c == '^' || c == '$') {
      ++pos_;
      NodePtr node = make(NodeKind::assertion);
      node->position = start;
      node->assertion = c == '^' ? AssertionKind::start : AssertionKind::end;
      return refuse_quantifier(std::move(node));
    }
    // "\b" and "\B" outside a class are assertions. Inside a class, "\b" is a backspace character
    // instead.
    if (c == '\\' && (peek(1) == 'b' || peek(1) == 'B')) {
      pos_ += 2;
      NodePtr node = make(NodeKind::assertion);
      node->position = start;
      // Reads back the code point after the backslash to choose between "\b" and "\B".
      node->assertion = c == '\\' && source_[start + 1] == 'b' ? AssertionKind::word_boundary
                                                                : AssertionKind::not_word_boundary;
      return refuse_quantifier(std::move(node));
    }
    // Recognizes "(?=", "(?!", "(?<=" and "(?<!". "(?<name>" falls through to parse_group because
    // its fourth code point is neither "=" nor "!".
    if (c == '(' && peek(1) == '?' &&
        (peek(2) == '=' || peek(2) == '!' || (peek(2) == '<' && (peek(3) == '=' || peek(3) == '!')))) {
      const bool behind = peek(2) == '<';
      const bool negative = behind ? peek(3) == '!' : peek(2) == '!';
      // Skips the opening: four code points for a lookbehind, three for a lookahead.
      pos_ += behind ? 4 : 3;
      NodePtr node = make(NodeKind::lookaround);
      node->position = start;
      node->lookbehind = behind;
      node->negative = negative;
      NodePtr body = parse_disjunction(depth + 1);
      if (!body) return nullptr;
      if (!eat(')')) {
        error("unterminated group");
        return nullptr;
      }
      node->children.push_back(std::move(body));
      return refuse_quantifier(std::move(node));
    }
    // Every other term is an atom with an optional quantifier.
    NodePtr atom = parse_atom(depth);
    if (!atom) return nullptr;
    return parse_quantifier(std::move(atom));
  }

  // Fails with "nothing to repeat" when a quantifier follows a construct that may not take one.
  NodePtr refuse_quantifier(NodePtr node) {
    const char32_t c = peek();
    if (c == '*' || c == '+' || c == '?' || c == '{') {
      error("nothing to repeat");
      return nullptr;
    }
    return node;
  }

  // DecimalDigits, saturating.
  bool parse_decimal(std::uint64_t& value) {
    // Returns false without consuming anything when no digit follows. The caller then decides
    // whether that is an error or, after ",", an open upper bound.
    if (!is_ascii_digit(peek())) return false;
    value = 0;
    while (is_ascii_digit(peek())) {
      const std::uint64_t digit = peek() - '0';
      // Saturates instead of wrapping. A count with more than twenty digits becomes UINT64_MAX,
      // which check_repeat_minimums or the ICU clamp then handles.
      value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
      ++pos_;
    }
    return true;
  }

  // Quantifier :: QuantifierPrefix | QuantifierPrefix "?"
  NodePtr parse_quantifier(NodePtr atom) {
    const std::size_t start = pos_;
    std::uint64_t min = 0;
    std::uint64_t max = 0;
    bool unbounded = false;
    const char32_t c = peek();
    // "*" is zero or more, "+" one or more and "?" zero or one. The defaults min 0 and max 0 are
    // overwritten as each case needs.
    if (c == '*') {
      ++pos_;
      unbounded = true;
    } else if (c == '+') {
      ++pos_;
      min = 1;
      unbounded = true;
    } else if (c == '?') {
      ++pos_;
      max = 1;
    } else if (c == '{') {
      ++pos_;
      // In Unicode mode a lone "{" is not a literal, so "{" without a leading number is an error.
      if (!parse_decimal(min)) {
        error("incomplete quantifier");
        return nullptr;
      }
      // "{2,}" is unbounded with minimum 2, "{2,5}" reads both bounds, and "{3}" sets max = min =
      // 3.
      if (eat(',')) {
        if (!parse_decimal(max)) unbounded = true;
      } else {
        max = min;
      }
      if (!eat('}')) {
        error("incomplete quantifier");
        return nullptr;
      }
      // "{5,2}" is refused, with the error placed at the "{".
      if (!unbounded && max < min) {
        error_at(start, "numbers out of order in {} quantifier");
        return nullptr;
      }
    } else {
      return atom;
    }
    NodePtr node = make(NodeKind::quantifier);
    node->position = start;
    node->min = min;
    node->max = max;
    node->unbounded = unbounded;
    // A trailing "?" makes the repetition lazy and is consumed here, so it is not taken for a
    // second quantifier.
    node->greedy = !eat('?');
    node->children.push_back(std::move(atom));
    // A quantifier cannot follow a quantifier.
    const char32_t next = peek();
    // After "a*?" or "a+", a further "*", "+", "?" or "{" is an error, as ECMAScript forbids a
    // quantifier on a quantifier.
    if (next == '*' || next == '+' || next == '?' || next == '{') {
      error("nothing to repeat");
      return nullptr;
    }
    return node;
  }

  // Atom
  NodePtr parse_atom(int depth) {
    const std::size_t start = pos_;
    const char32_t c = peek();
    switch (c) {
      // "." matches any code point but the line terminators. It needs no folding, because line
      // terminators have no case variants.
      case '.': {
        ++pos_;
        CharClass cls;
        cls.chars = complement_of(line_terminator_set());
        return make_class(std::move(cls));
      }
      case '(':
        return parse_group(depth);
      case '[': {
        ++pos_;
        // A class at the current depth. Nested classes inside it go one level deeper.
        auto cls = parse_class_contents_and_close(depth);
        if (!cls) return nullptr;
        NodePtr node = make_class(std::move(*cls));
        node->position = start;
        return node;
      }
      case '\\':
        // Escapes outside classes: backreferences, class escapes and character escapes.
        return parse_atom_escape();
      case '*':
      case '+':
      case '?':
      case '{':
        error("nothing to repeat");
        return nullptr;
      case '}':
      case ']':
        // In Unicode mode, unmatched "}" and "]" are errors instead of literals.
        error("lone quantifier brackets");
        return nullptr;
      case ')':
      case '|':
        error("unexpected character");
        return nullptr;
      default:
        // Any other code point is a literal, folded under ignoreCase.
        ++pos_;
        return make_class(single(c));
    }
  }

  NodePtr parse_group(int depth) {
    const std::size_t start = pos_;
    ++pos_;  // "("
    NodePtr node = make(NodeKind::group);
    node->position = start;
    // "(?:" is non-capturing and "(?<name>" is named. Any other "(?" is refused.
    if (eat('?')) {
      if (eat(':')) {
        node->capture = 0;
      } else if (peek() == '<') {
        ++pos_;
        std::u32string name;
        if (!parse_group_name(name)) return nullptr;
        // Names must be unique. For example "(?<a>x)(?<a>y)" is refused.
        if (group_names_.count(name) != 0) {
          error_at(start, "duplicate capture group name");
          return nullptr;
        }
        // Groups are numbered in the order of their opening parenthesis, as ECMAScript counts
        // them, whether named or not.
        node->capture = ++capture_count_;
        group_names_[name] = node->capture;
      } else {
        // NOTE: pattern modifiers "(?ims-ims:...)" are a later ECMAScript
        // addition; they are refused like any other unknown group.
        error_at(start, "invalid group");
        return nullptr;
      }
    } else {
      // A plain "(" is a capturing group.
      node->capture = ++capture_count_;
    }
    NodePtr body = parse_disjunction(depth + 1);
    if (!body) return nullptr;
    if (!eat(')')) {
      error("unterminated group");
      return nullptr;
    }
    node->children.push_back(std::move(body));
    return node;
  }

  // GroupName :: "<" RegExpIdentifierName ">" (the "<" already read).
  bool parse_group_name(std::u32string& name) {
    while (true) {
      if (at_end()) {
        error("invalid capture group name");
        return false;
      }
      if (eat('>')) break;
      char32_t c = peek();
      if (c == '\\') {
        ++pos_;
        if (!eat('u')) {
          error("invalid capture group name");
          return false;
        }
        auto escaped = parse_unicode_escape_body();
        if (!escaped) {
          error("invalid Unicode escape in a capture group name");
          return false;
        }
        c = *escaped;
      } else {
        ++pos_;
      }
      // The first code point follows the rules for an identifier start; later ones those for an
      // identifier part.
      const NamePosition where = name.empty() ? NamePosition::first : NamePosition::rest;
      if (!is_valid_name_code_point(c, where)) {
        error("invalid capture group name");
        return false;
      }
      name.push_back(c);
    }
    if (name.empty()) {
      error("invalid capture group name");
      return false;
    }
    return true;
  }

  // The value of one hexadecimal digit, or -1, which callers use to stop.
  static int hex_value(char32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
  }

  // Checks all four digits before consuming any. A failure leaves pos_ unchanged, which the
  // surrogate-pair lookahead depends on.
  std::optional<char32_t> parse_hex4() {
    char32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hex_value(peek(static_cast<std::size_t>(i)));
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<char32_t>(digit);
    }
    pos_ += 4;
    return value;
  }

  // RegExpUnicodeEscapeSequence[+UnicodeMode] after "\u".
  std::optional<char32_t> parse_unicode_escape_body() {
    if (eat('{')) {
      char32_t value = 0;
      bool any = false;
      while (hex_value(peek()) >= 0) {
        value = value * 16 + static_cast<char32_t>(hex_value(peek()));
        if (value > MAX_CODE_POINT) return std::nullopt;
        any = true;
        ++pos_;
      }
      if (!any || !eat('}')) return std::nullopt;
      return value;
    }
    auto lead = parse_hex4();
    if (!lead) return std::nullopt;
    // A lead surrogate escape followed by a trail surrogate escape is one
    // code point.
    if (*lead >= 0xD800 && *lead <= 0xDBFF && peek() == '\\' && peek(1) == 'u') {
      const std::size_t saved = pos_;
      pos_ += 2;
      auto trail = parse_hex4();
      if (trail && *trail >= 0xDC00 && *trail <= 0xDFFF)
        return 0x10000 + ((*lead - 0xD800) << 10) + (*trail - 0xDC00);
      // When the second escape is not a trail surrogate, it is left to be parsed again, and the
      // lead surrogate stands alone.
      pos_ = saved;
    }
    return lead;
  }

  // The ECMAScript SyntaxCharacters; these, and "/", are the only identity escapes in Unicode
  // mode.
  static bool is_syntax_character(char32_t c) {
    switch (c) {
      case '^': case '$': case '\\': case '.': case '*': case '+': case '?':
      case '(': case ')': case '[': case ']': case '{': case '}': case '|':
        return true;
      default:
        return false;
    }
  }

  // CharacterEscape[+UnicodeMode] after "\": the escaped code point, or
  // nullopt (with the error set).
  std::optional<char32_t> parse_character_escape() {
    const char32_t c = peek();
    switch (c) {
      case 'f': ++pos_; return 0x0C;
      case 'n': ++pos_; return 0x0A;
      case 'r': ++pos_; return 0x0D;
      case 't': ++pos_; return 0x09;
      case 'v': ++pos_; return 0x0B;
      case 'c': {
        const char32_t letter = peek(1);
        if ((letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z')) {
          pos_ += 2;
          // The letter's code modulo 32. For example both "\cJ" (74) and "\cj" (106) give 10, a
          // line feed.
          return letter % 32;
        }
        error("invalid control escape");
        return std::nullopt;
      }
      case '0':
        // "\0" followed by a digit, such as "\01", would be a legacy octal escape, which Unicode
        // mode forbids.
        if (is_ascii_digit(peek(1))) {
          error("invalid decimal escape");
          return std::nullopt;
        }
        ++pos_;
        return 0;
      case 'x': {
        // Exactly two hex digits; "\x41" gives 0x41.
        const int high = hex_value(peek(1));
        const int low = hex_value(peek(2));
        if (high < 0 || low < 0) {
          error("invalid hexadecimal escape");
          return std::nullopt;
        }
        pos_ += 3;
        return static_cast<char32_t>(high * 16 + low);
      }
      case 'u': {
        ++pos_;
        auto value = parse_unicode_escape_body();
        if (!value) {
          error("invalid Unicode escape");
          return std::nullopt;
        }
        return value;
      }
      default:
        // IdentityEscape[+UnicodeMode] :: SyntaxCharacter | "/"
        if (is_syntax_character(c) || c == '/') {
          ++pos_;
          return c;
        }
        error("invalid escape");
        return std::nullopt;
    }
  }

  // CharacterClassEscape: "d D s S w W", or "p{...}" / "P{...}".
  // Returns nullopt without an error when the escape is not one of these.
  std::optional<CharClass> try_parse_class_escape() {
    // Consumes the escape letter only when it recognizes one. For other letters it returns nullopt
    // with nothing consumed and no error, so the caller can try a character escape. "p" and "P"
    // may set an error.
    const char32_t c = peek();
    CharClass cls;
    switch (c) {
      case 'd':
      case 'D':
        ++pos_;
        cls.chars = digit_set();
        // "\D" is the complement of "0"-"9". Digits fold only to themselves, so they need no
        // folding.
        if (c == 'D') cls.chars = complement_of(cls.chars);
        return cls;
      case 's':
      case 'S':
        ++pos_;
        // "\s" is not folded, because none of its members has a case variant outside the set.
        cls.chars = white_space_set();
        if (c == 'S') cls.chars = complement_of(cls.chars);
        return cls;
      case 'w':
      case 'W': {
        // WordCharacters: under ignoreCase also the code points that fold
        // into the basic word characters.
        ++pos_;
        cls.chars = word_set();
        // The set is folded before "\W" complements it. Under ignoreCase, "\W" therefore also
        // excludes non-ASCII code points whose folding is an ASCII word character.
        fold_leaf(cls.chars);
        if (c == 'W') cls.chars = complement_of(cls.chars);
        return cls;
      }
      case 'p':
      case 'P':
        ++pos_;
        return parse_property(c == 'P');
      default:
        return std::nullopt;
    }
  }

  // "\p{...}" after the "p": UnicodePropertyValueExpression.
  std::optional<CharClass> parse_property(bool negated) {
    // The offset of the backslash, used for every error about this escape.
    const std::size_t start = pos_ - 2;
    if (!eat('{')) {
      error_at(start, "invalid property name");
      return std::nullopt;
    }
    std::string name;
    std::string value;
    bool has_value = false;
    // Accepts only ASCII letters, digits and "_". The first "=" splits name from value; a second
    // "=" stops the loop, and the missing "}" then fails below.
    while (!at_end() && peek() != '}') {
      const char32_t c = peek();
      const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
      if (c == '=' && !has_value) {
        has_value = true;
        ++pos_;
        continue;
      }
      if (!(letter || is_ascii_digit(c))) break;
      (has_value ? value : name).push_back(static_cast<char>(c));
      ++pos_;
    }
    // "\p{}", "\p{gc=}" and a missing "}" are all invalid.
    if (!eat('}') || name.empty() || (has_value && value.empty())) {
      error_at(start, "invalid property name");
      return std::nullopt;
    }
    CharClass cls;
    std::optional<icu::UnicodeSet> set;
    if (has_value) {
      // UnicodePropertyName=UnicodePropertyValue
      if (name == "General_Category" || name == "gc") {
        set = general_category_set(value);
      } else if (name == "Script" || name == "sc") {
        set = script_set(UCHAR_SCRIPT, value);
      } else if (name == "Script_Extensions" || name == "scx") {
        set = script_set(UCHAR_SCRIPT_EXTENSIONS, value);
      }
    } else {
      // LoneUnicodePropertyNameOrValue: a General_Category value, a binary
      // property, or (with "v") a property of strings.
      if (name == "Any") {
        // "Any", "ASCII" and "Assigned" are ECMAScript's own names, with no ICU binary property of
        // the same name to look up.
        set = all_code_points();
      } else if (name == "ASCII") {
        set = icu::UnicodeSet(0, 0x7F);
      } else if (name == "Assigned") {
        UErrorCode status = U_ZERO_ERROR;
        icu::UnicodeSet unassigned;
        // "Assigned" is every code point outside the Cn (unassigned) category.
        unassigned.applyIntPropertyValue(UCHAR_GENERAL_CATEGORY_MASK, U_GC_CN_MASK, status);
        set = complement_of(unassigned);
      } else if (auto category = general_category_set(name)) {
        set = std::move(category);
      } else {
        for (const BinaryProperty& property : BINARY_PROPERTIES) {
          if (name == property.name || (property.alias != nullptr && name == property.alias)) {
            UErrorCode status = U_ZERO_ERROR;
            icu::UnicodeSet members;
            // A binary property's members are the code points where it has value 1 (true).
            members.applyIntPropertyValue(property.property, 1, status);
            if (U_SUCCESS(status)) set = std::move(members);
            break;
          }
        }
        if (!set) {
          for (const StringProperty& property : STRING_PROPERTIES) {
            if (name != property.name) continue;
            // "\P{RGI_Emoji}" is refused, because a complement of a set of strings is not defined.
            if (negated) {
              error_at(start, "a property of strings cannot be negated");
              return std::nullopt;
            }
            UErrorCode status = U_ZERO_ERROR;
            icu::UnicodeSet members;
            members.applyIntPropertyValue(property.property, 1, status);
            if (U_FAILURE(status)) break;
            // ICU's set of a string property holds ranges of code points and also strings.
            icu::UnicodeSetIterator it(members);
            while (it.next()) {
              if (it.isString()) {
                const icu::UnicodeString& s = it.getString();
                std::u32string text;
                // The ICU string is UTF-16; it is decoded into code points so that its length can
                // be counted.
                for (int32_t i = 0; i < s.length();) {
                  const UChar32 cp = s.char32At(i);
                  text.push_back(static_cast<char32_t>(cp));
                  i += U16_LENGTH(cp);
                }
                // A one-code-point string is kept with the single code points. The strings set
                // then holds only what needs an alternation of its own.
                if (text.size() == 1) {
                  cls.chars.add(static_cast<UChar32>(text[0]));
                } else {
                  cls.strings.insert(fold_string(std::move(text)));
                }
              } else {
                cls.chars.add(it.getCodepoint(), it.getCodepointEnd());
              }
            }
            fold_leaf(cls.chars);
            // A property of strings makes the class "may contain strings" even when every member
            // turned out to be a single code point, since the flag follows the grammar.
            cls.may_contain_strings = true;
            return cls;
          }
        }
      }
    }
    if (!set) {
      error_at(start, "invalid property name");
      return std::nullopt;
    }
    // The set is folded first and then complemented, the order the "v" flag uses. Under ignoreCase
    // "\P{Lu}" therefore excludes the lowercase partners of uppercase letters as well.
    cls.chars = std::move(*set);
    fold_leaf(cls.chars);
    if (negated) cls.chars = complement_of(cls.chars);
    return cls;
  }

  // AtomEscape after "\".
  NodePtr parse_atom_escape() {
    const std::size_t start = pos_;
    ++pos_;  // "\"
    if (at_end()) {
      error_at(start, "\\ at end of pattern");
      return nullptr;
    }
    const char32_t c = peek();
    // DecimalEscape: a backreference by number.
    if (c >= '1' && c <= '9') {
      std::uint64_t number = 0;
      parse_decimal(number);
      NodePtr node = make(NodeKind::backreference);
      node->position = start;
      // A number too large for size_t saturates, so it always fails the group-count check in
      // parse().
      node->reference = number > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(number);
      references_.push_back(node.get());
      return node;
    }
    // "k" GroupName: a backreference by name.
    if (c == 'k') {
      ++pos_;
      if (!eat('<')) {
        error_at(start, "invalid named reference");
        return nullptr;
      }
      std::u32string name;
      if (!parse_group_name(name)) return nullptr;
      NodePtr node = make(NodeKind::backreference);
      node->position = start;
      node->reference_name = std::move(name);
      references_.push_back(node.get());
      return node;
    }
    // A class escape is tried first. If it set an error (a bad "\p{...}"), parsing stops.
    // Otherwise the escape must be a character escape.
    if (auto cls = try_parse_class_escape()) return make_class(std::move(*cls));
    if (failed()) return nullptr;
    auto escaped = parse_character_escape();
    if (!escaped) return nullptr;
    return make_class(single(*escaped));
  }

  // -------------------------------------------------------------------------
  // CharacterClass[+UnicodeSetsMode]: "[" ClassContents "]" or "[^" ... "]",
  // the "[" already read.
  std::optional<CharClass> parse_class_contents_and_close(int depth) {
    // Nested classes count toward the same depth limit as groups.
    if (depth > MAX_NESTING) {
      error("classes are nested too deeply");
      return std::nullopt;
    }
    const std::size_t start = pos_ - 1;
    const bool negated = eat('^');
    CharClass contents;
    // "[]" is an empty class that matches nothing, and "[^]" is its complement, every code point.
    if (!eat(']')) {
      auto expression = parse_class_set_expression(depth);
      if (!expression) return std::nullopt;
      if (!eat(']')) {
        error("unterminated character class");
        return std::nullopt;
      }
      contents = std::move(*expression);
    }
    if (!negated) return contents;
    // A negated class may not contain strings.
    if (contents.may_contain_strings) {
      error_at(start, "negated character class may contain strings");
      return std::nullopt;
    }
    // The complement holds code points only; the strings of the operand are dropped, which the
    // check above makes empty.
    CharClass result;
    result.chars = complement_of(contents.chars);
    return result;
  }

  // These may not appear unescaped as characters inside a "v"-mode class.
  static bool is_class_set_syntax_character(char32_t c) {
    switch (c) {
      case '(': case ')': case '[': case ']': case '{': case '}': case '/': case '-': case '\\': case '|':
        return true;
      default:
        return false;
    }
  }

  // Doubled, these are reserved for set operators, so "!!" or "##" inside a class is an error
  // while a single "!" is a character.
  static bool is_class_set_reserved_double_punctuator_char(char32_t c) {
    switch (c) {
      case '&': case '!': case '#': case '$': case '%': case '*': case '+': case ',': case '.':
      case ':': case ';': case '<': case '=': case '>': case '?': case '@': case '^': case '`': case '~':
        return true;
      default:
        return false;
    }
  }

  // These may be escaped inside a class, so "\&" or "\-" gives the character itself.
  static bool is_class_set_reserved_punctuator(char32_t c) {
    switch (c) {
      case '&': case '-': case '!': case '#': case '%': case ',': case ':': case ';':
      case '<': case '=': case '>': case '@': case '`': case '~':
        return true;
      default:
        return false;
    }
  }

  // ClassSetCharacter, or nullopt (with the error set when it was invalid,
  // without it when the next code point starts something else).
  std::optional<char32_t> try_parse_class_set_character() {
    // Returns nullopt in two ways, which callers tell apart with failed(). Without an error,
    // nothing is consumed and the next code point starts an operator, a nested class or a class
    // escape. With an error, the character was invalid.
    const char32_t c = peek();
    if (at_end()) return std::nullopt;
    if (c == '\\') {
      const char32_t next = peek(1);
      // Inside a class "\b" is the backspace character, not a word boundary.
      if (next == 'b') {
        pos_ += 2;
        return 0x08;
      }
      if (is_class_set_reserved_punctuator(next)) {
        pos_ += 2;
        return next;
      }
      // Class escapes and "\q" are operands, not characters.
      switch (next) {
        // These escapes are left unconsumed for parse_class_set_operand, which turns them into
        // sets.
        case 'd': case 'D': case 's': case 'S': case 'w': case 'W': case 'p': case 'P': case 'q':
          return std::nullopt;
        default:
          break;
      }
      ++pos_;
      if (at_end()) {
        error("\\ at end of pattern");
        return std::nullopt;
      }
      return parse_character_escape();
    }
    // Unescaped syntax characters such as "]", "[", "-" or "|" end the character without an error.
    if (is_class_set_syntax_character(c)) return std::nullopt;
    if (is_class_set_reserved_double_punctuator_char(c) && peek(1) == c) {
      error("invalid set operation in character class");
      return std::nullopt;
    }
    ++pos_;
    return c;
  }

  // ClassSetOperand: NestedClass, ClassStringDisjunction or ClassSetCharacter.
  // `range_start` receives the character when the operand was a single
  // ClassSetCharacter (which may start a range).
  std::optional<CharClass> parse_class_set_operand(int depth, std::optional<char32_t>* range_start) {
    // The range start is cleared so that nested classes, "\q{...}" and class escapes can never
    // start a range.
    if (range_start != nullptr) range_start->reset();
    // A nested class, one level deeper.
    if (eat('[')) return parse_class_contents_and_close(depth + 1);
    if (peek() == '\\') {
      const char32_t next = peek(1);
      // "\q{...}" brings in literal strings; the "{" is required.
      if (next == 'q') {
        pos_ += 2;
        if (!eat('{')) {
          error("invalid escape");
          return std::nullopt;
        }
        return parse_class_string_disjunction();
      }
      // Tries a class escape such as "\d". If the escape is not one, the position goes back to the
      // backslash so that it is read as a character escape.
      const std::size_t saved = pos_;
      ++pos_;
      if (auto cls = try_parse_class_escape()) return cls;
      if (failed()) return std::nullopt;
      pos_ = saved;
    }
    auto c = try_parse_class_set_character();
    if (!c) {
      if (!failed()) error(at_end() ? "unterminated character class" : "invalid character in character class");
      return std::nullopt;
    }
    // Only a plain character can start a range such as "a-z".
    if (range_start != nullptr) *range_start = *c;
    return single(*c);
  }

  // ClassStringDisjunctionContents after "\q{".
  std::optional<CharClass> parse_class_string_disjunction() {
    // For example "\q{abc|d|}" gives the string "abc", the code point 'd' and the empty string.
    CharClass cls;
    std::u32string current;
    // A one-code-point alternative goes to the code points. Every other alternative, the empty one
    // included, goes to the strings and makes the class one that may contain strings.
    auto finish = [&]() {
      if (current.size() == 1) {
        cls.chars.add(static_cast<UChar32>(current[0]));
      } else {
        cls.strings.insert(fold_string(current));
        cls.may_contain_strings = true;
      }
      current.clear();
    };
    while (true) {
      if (at_end()) {
        error("unterminated class string disjunction");
        return std::nullopt;
      }
      if (eat('}')) break;
      if (eat('|')) {
        finish();
        continue;
      }
      auto c = try_parse_class_set_character();
      if (!c) {
        if (!failed()) error("invalid character in class string disjunction");
        return std::nullopt;
      }
      current.push_back(*c);
    }
    finish();
    // The code points are folded only once, after all alternatives are read; strings were folded
    // as they were added.
    fold_leaf(cls.chars);
    return cls;
  }

  // ClassSetExpression :: ClassUnion | ClassIntersection | ClassSubtraction
  std::optional<CharClass> parse_class_set_expression(int depth) {
    // The first operand and the operator after it decide among union, intersection and
    // subtraction. The three do not mix, so "[a&&b--c]" is an error.
    std::optional<char32_t> first_char;
    auto first = parse_class_set_operand(depth, &first_char);
    if (!first) return std::nullopt;
    // ClassIntersection :: ClassSetOperand "&&" [lookahead != "&"] ClassSetOperand ...
    if (peek() == '&' && peek(1) == '&') {
      CharClass result = std::move(*first);
      while (peek() == '&' && peek(1) == '&') {
        pos_ += 2;
        // "&&&" is refused; a third "&" cannot start the next operand.
        if (peek() == '&') {
          error("invalid set operation in character class");
          return std::nullopt;
        }
        auto operand = parse_class_set_operand(depth, nullptr);
        if (!operand) return std::nullopt;
        result.intersect(*operand);
      }
      // After an intersection only "]" may follow, so "[a&&bc]" is an error.
      if (peek() != ']') {
        error("invalid set operation in character class");
        return std::nullopt;
      }
      return result;
    }
    // ClassSubtraction :: ClassSetOperand "--" ClassSetOperand ...
    if (peek() == '-' && peek(1) == '-') {
      CharClass result = std::move(*first);
      while (peek() == '-' && peek(1) == '-') {
        pos_ += 2;
        auto operand = parse_class_set_operand(depth, nullptr);
        if (!operand) return std::nullopt;
        result.subtract(*operand);
      }
      // After a subtraction only "]" may follow.
      if (peek() != ']') {
        error("invalid set operation in character class");
        return std::nullopt;
      }
      return result;
    }
    // ClassUnion :: (ClassSetRange | ClassSetOperand)*
    CharClass result;
    std::optional<CharClass> operand = std::move(first);
    std::optional<char32_t> operand_char = first_char;
    while (true) {
      // A "-" after a plain character starts a range unless it is "--", which would be
      // subtraction.
      if (operand_char && peek() == '-' && peek(1) != '-') {
        // ClassSetRange :: ClassSetCharacter "-" ClassSetCharacter
        const std::size_t range_position = pos_;
        ++pos_;
        auto end = try_parse_class_set_character();
        if (!end) {
          if (!failed()) error("invalid character class range");
          return std::nullopt;
        }
        // Ranges must not run backwards. For example "[z-a]" is refused, with the error at the
        // "-".
        if (*end < *operand_char) {
          error_at(range_position, "range out of order in character class");
          return std::nullopt;
        }
        CharClass range;
        range.chars.add(static_cast<UChar32>(*operand_char), static_cast<UChar32>(*end));
        // The range is folded as a whole. Under ignoreCase, "[a-c]" therefore also matches "A" to
        // "C".
        fold_leaf(range.chars);
        result.add_union(range);
      } else {
        result.add_union(*operand);
      }
      // Stopping at the end of input leaves the missing "]" for parse_class_contents_and_close to
      // report.
      if (peek() == ']' || at_end()) break;
      // An operator after two or more union operands is an error, as in "[ab&&c]".
      if ((peek() == '&' && peek(1) == '&') || (peek() == '-' && peek(1) == '-')) {
        error("invalid set operation in character class");
        return std::nullopt;
      }
      operand = parse_class_set_operand(depth, &operand_char);
      if (!operand) return std::nullopt;
    }
    return result;
  }

  // The pattern as code points; all positions are indexes into it.
  std::u32string_view source_;
  bool ignore_case_;
  // The next code point to read.
  std::size_t pos_ = 0;
  // The number of capturing groups opened so far, which is also the number given to the latest
  // one.
  std::size_t capture_count_ = 0;
  // Group name to group number, used for duplicate checks and "\k<name>".
  std::map<std::u32string, std::size_t> group_names_;
  // Every backreference node, for resolution after parsing. The pointers stay valid while the tree
  // returned by parse lives.
  std::vector<Node*> references_;
  // The first error reason; empty while parsing succeeds.
  std::string error_;
};

// ---------------------------------------------------------------------------
// Where ICU's matching differs from ECMAScript's, decided on the tree.

bool is_nullable(const Node& node);

// Whether the node can match the empty string. A backreference is counted as nullable because its
// group may be undefined or empty. A class is nullable only when it holds the empty string.
bool is_nullable(const Node& node) {
  switch (node.kind) {
    case NodeKind::empty:
    case NodeKind::assertion:
    case NodeKind::lookaround:
    case NodeKind::backreference:
      return true;
    case NodeKind::char_class:
      return node.char_class->strings.count(std::u32string()) != 0;
    case NodeKind::group:
      return is_nullable(*node.children[0]);
    case NodeKind::quantifier:
      // A repetition is nullable when zero iterations are allowed or its body is nullable.
      return node.min == 0 || is_nullable(*node.children[0]);
    case NodeKind::sequence:
      for (const auto& child : node.children)
        if (!is_nullable(*child)) return false;
      return true;
    case NodeKind::alternation:
      for (const auto& child : node.children)
        if (is_nullable(*child)) return true;
      return false;
  }
  return true;
}

// Whether the node can only ever match the empty string.
bool matches_only_empty(const Node& node) {
  // Stricter than is_nullable: the node can match nothing but the empty string. A backreference
  // qualifies only once Analysis has marked it always empty, and "a{0}" qualifies through its zero
  // maximum.
  switch (node.kind) {
    case NodeKind::empty:
    case NodeKind::assertion:
    case NodeKind::lookaround:
      return true;
    case NodeKind::backreference:
      return node.always_empty;
    case NodeKind::char_class:
      // A class qualifies only when its sole member is the empty string, as in "[\q{}]".
      return node.char_class->chars.isEmpty() && node.char_class->strings.size() == 1 &&
             node.char_class->strings.begin()->empty();
    case NodeKind::group:
      return matches_only_empty(*node.children[0]);
    case NodeKind::quantifier:
      return (!node.unbounded && node.max == 0) || matches_only_empty(*node.children[0]);
    case NodeKind::sequence:
    case NodeKind::alternation:
      for (const auto& child : node.children)
        if (!matches_only_empty(*child)) return false;
      return true;
  }
  return false;
}

// Whether every way of matching the node that consumes nothing comes after
// every way that consumes something, in backtracking order. For a greedy
// repetition of such a body, an extra empty iteration (which ICU takes and
// ECMAScript refuses) then only ever stands in for stopping, with the same
// continuation.
bool empty_comes_last(const Node& node) {
  // Used to decide whether a greedy repetition of a nullable body still matches as in ECMAScript,
  // where ICU would take an empty iteration that ECMAScript refuses.
  switch (node.kind) {
    case NodeKind::empty:
    case NodeKind::assertion:
    case NodeKind::lookaround:
    case NodeKind::backreference:  // one way only
      return true;
    case NodeKind::char_class:
      return true;  // strings longest first, the empty string last
    case NodeKind::group:
      return empty_comes_last(*node.children[0]);
    case NodeKind::quantifier: {
      const Node& body = *node.children[0];
      // A body that only matches empty has just one way of matching, so order does not matter.
      if (matches_only_empty(body)) return true;
      // A lazy repetition tries fewer iterations first. With min 0 the empty way comes first, and
      // a nullable body adds empty iterations, so only a non-nullable body with min above zero
      // qualifies.
      if (!node.greedy) return node.min > 0 && !is_nullable(body);
      // A greedy repetition tries more iterations first. That ends with the empty way as long as
      // the body itself puts its empty match last.
      return !is_nullable(body) || empty_comes_last(body);
    }
    case NodeKind::sequence:
      for (const auto& child : node.children)
        if (!empty_comes_last(*child)) return false;
      return true;
    case NodeKind::alternation: {
      // After the first nullable alternative, every later one must match only empty. For example
      // "(?:a|)" qualifies, while "(?:|a)" and "(?:a?|b)" do not.
      bool seen_nullable = false;
      for (const auto& child : node.children) {
        if (seen_nullable) {
          if (!matches_only_empty(*child)) return false;
          continue;
        }
        if (is_nullable(*child)) {
          if (!empty_comes_last(*child)) return false;
          seen_nullable = true;
        }
      }
      return true;
    }
  }
  return false;
}

// Whether a capturing group occurs anywhere in the subtree.
bool contains_capture(const Node& node) {
  if (node.kind == NodeKind::group && node.capture != 0) return true;
  for (const auto& child : node.children)
    if (contains_capture(*child)) return true;
  return false;
}

// Appends the numbers of the subtree's capturing groups in pre-order.
void collect_captures(const Node& node, std::vector<std::size_t>& out) {
  if (node.kind == NodeKind::group && node.capture != 0) out.push_back(node.capture);
  for (const auto& child : node.children) collect_captures(*child, out);
}

// Walks the tree once to record where groups and backreferences sit. It then refuses the patterns
// whose captures or backreferences ICU would resolve differently, and marks the nodes IcuWriter
// must write specially. It must run before IcuWriter, which reads those marks.
class Analysis {
 public:
  explicit Analysis(std::u32string_view source) : source_(source) {}

  // Repetitions are checked during the walk, then references, then groups. The first unsupported
  // construct found gives the error.
  PatternResult<void> run(Node& root, std::size_t capture_count) {
    // Indexed by ECMAScript group number; slot 0 stays unused.
    groups_.assign(capture_count + 1, GroupInfo{});
    std::vector<Node*> ancestors;
    std::size_t order = 0;
    walk(root, ancestors, order);
    if (!error_.empty()) return pattern_error(error_);
    for (const ReferenceInfo& reference : references_) {
      check_reference(reference);
      if (!error_.empty()) return pattern_error(error_);
    }
    for (std::size_t g = 1; g < groups_.size(); ++g) {
      check_capture(groups_[g]);
      if (!error_.empty()) return pattern_error(error_);
    }
    return Ok{};
  }

 private:
  // Where a capturing group sits: its ancestors from the root down, and its open and close numbers
  // in the walk's order.
  struct GroupInfo {
    Node* node = nullptr;
    std::vector<Node*> ancestors;  // root first
    std::size_t open = 0;
    std::size_t close = 0;
  };
  // Where a backreference sits. Its open number is compared with its group's numbers.
  struct ReferenceInfo {
    Node* node = nullptr;
    std::vector<Node*> ancestors;
    std::size_t open = 0;
  };

  // Keeps only the first reason, like RegExpParser::error_at.
  void unsupported(std::size_t position, std::string_view what) {
    if (!error_.empty()) return;
    error_ = "regular expression \"" + describe(source_) + "\" at offset " + std::to_string(position) +
             " needs what the matching engine cannot do as ECMAScript does: " + std::string(what);
  }

  // Gives each node an open number before its children. A capturing group also gets a close number
  // after them. For "(a)\1" the root sequence is 0, the group 1, its body sequence 2, 'a' 3, the
  // group's close 4 and the backreference 5.
  void walk(Node& node, std::vector<Node*>& ancestors, std::size_t& order) {
    const std::size_t open = order++;
    if (node.kind == NodeKind::backreference) references_.push_back({&node, ancestors, open});
    if (node.kind == NodeKind::quantifier) check_repetition(node);
    ancestors.push_back(&node);
    for (auto& child : node.children) walk(*child, ancestors, order);
    ancestors.pop_back();
    if (node.kind == NodeKind::group && node.capture != 0) {
      GroupInfo& info = groups_[node.capture];
      info.node = &node;
      // The ancestors stored exclude the node itself, because it was already popped.
      info.ancestors = ancestors;
      info.open = open;
      info.close = order++;
    }
  }

  // Whether any ancestor is a lookbehind, positive or negative.
  static bool inside_lookbehind(const std::vector<Node*>& ancestors) {
    for (const Node* a : ancestors)
      if (a->kind == NodeKind::lookaround && a->lookbehind) return true;
    return false;
  }

  // ECMAScript refuses an iteration that matches the empty string once the
  // minimum count is reached; ICU takes it.
  void check_repetition(Node& quantifier) {
    // Decides how a repetition with a nullable body can be written for ICU: collapsed, given a
    // tracking group, left as it is, or refused.
    const Node& body = *quantifier.children[0];
    // For example "a?" and "a*" can iterate past their minimum, while "a{3}" cannot, so it is left
    // as it is.
    const bool more_than_minimum = quantifier.unbounded || quantifier.max > quantifier.min;
    if (!more_than_minimum || !is_nullable(body)) return;
    if (matches_only_empty(body)) {
      // Only the first `min` iterations happen: the body once, or not at all.
      quantifier.collapse_empty_body = true;
      return;
    }
    // A lazy unbounded repetition of a nullable body is refused outright.
    if (!quantifier.greedy && quantifier.unbounded) {
      // NOTE: ICU 72's matcher does not terminate on such a repetition when
      // what follows fails (for example "a(?:b?)*?x" on "a").
      unsupported(quantifier.position,
                  "an unbounded lazy repetition whose body can match the empty string");
      return;
    }
    // A greedy repetition is kept only when its body tries the empty match last. An extra empty
    // iteration is then the same as stopping.
    if (quantifier.greedy && !empty_comes_last(body)) {
      unsupported(quantifier.position,
                  "a greedy repetition whose body can match the empty string before a longer match");
      return;
    }
    // Without captures inside, the extra empty iteration leaves no trace in the results.
    if (!contains_capture(body)) return;
    // For example "(?:(a)?)?" or "(?:(a)|)?": one tracking group is enough, because there is at
    // most one iteration.
    if (!quantifier.unbounded && quantifier.max == 1) {
      // An optional body: when ICU's one iteration matched empty, ECMAScript
      // took no iteration, so the body's groups are undefined. A tracking
      // group tells the two apart after the match.
      quantifier.track_empty_iteration = true;
      return;
    }
    unsupported(quantifier.position,
                "a capturing group in a repetition whose body can match the empty string");
  }

  // ECMAScript resets the groups inside a repeated atom at each iteration;
  // ICU keeps the value of an earlier iteration, so a group there has to take
  // part in every iteration.
  void check_capture(const GroupInfo& group) {
    // Skips a group slot that was never filled in by the walk.
    if (group.node == nullptr) return;
    if (inside_lookbehind(group.ancestors)) {
      unsupported(group.node->position, "a capturing group inside a lookbehind");
      return;
    }
    for (std::size_t i = 0; i < group.ancestors.size(); ++i) {
      const Node* q = group.ancestors[i];
      // Only repetitions that can run more than once can carry a group value from an earlier
      // iteration.
      if (q->kind != NodeKind::quantifier || (!q->unbounded && q->max <= 1)) continue;
      for (std::size_t j = i + 1; j < group.ancestors.size(); ++j) {
        const Node* a = group.ancestors[j];
        // Below a negative lookaround the group never holds a value afterward, whatever ICU does.
        if (a->kind == NodeKind::lookaround && a->negative) break;  // undefined either way
        // A group that an iteration can skip, as in "(?:(a)|b)*" or "(?:(a)?x)+", would keep ICU's
        // earlier value. A group reached in every iteration, as in "(?:x(a))+", is allowed.
        if (a->kind == NodeKind::alternation || (a->kind == NodeKind::quantifier && a->min == 0)) {
          unsupported(group.node->position,
                      "a capturing group that an iteration of a repetition can skip");
          return;
        }
      }
    }
  }

  // Marks the backreferences that ECMAScript always matches as empty, and refuses those whose
  // group may or may not have matched.
  void check_reference(const ReferenceInfo& reference) {
    Node& node = *reference.node;
    const GroupInfo& group = groups_[node.reference];
    if (inside_lookbehind(reference.ancestors)) {
      unsupported(node.position, "a backreference inside a lookbehind");
      return;
    }
    // A reference inside its own group or before the group: the group is
    // always undefined there (an enclosing repetition resets it), so
    // ECMAScript matches the empty string.
    if (group.open > reference.open || group.close > reference.open) {
      node.always_empty = true;
      return;
    }
    // The deepest common ancestor of the group and the reference.
    std::size_t common = 0;
    while (common < group.ancestors.size() && common < reference.ancestors.size() &&
           group.ancestors[common] == reference.ancestors[common])
      ++common;
    // In another alternative of the same alternation, the group has not
    // matched in this pass.
    if (common > 0 && group.ancestors[common - 1]->kind == NodeKind::alternation) {
      node.always_empty = true;
      return;
    }
    bool may_be_skipped = false;
    // Only the group's ancestors below the common one matter. Above it, the group and the
    // reference are entered together.
    for (std::size_t j = common; j < group.ancestors.size(); ++j) {
      const Node* a = group.ancestors[j];
      if (a->kind == NodeKind::lookaround && a->negative) {
        // The group is inside a negative lookaround that the reference is
        // outside of: always undefined there.
        node.always_empty = true;
        return;
      }
      // For example "(a)?\1" or "(?:(a)|b)\1": the group may be undefined or set, so the reference
      // is refused.
      if (a->kind == NodeKind::alternation || (a->kind == NodeKind::quantifier && a->min == 0))
        may_be_skipped = true;
    }
    if (may_be_skipped)
      unsupported(node.position, "a backreference to a group that may not have taken part in the match");
  }

  std::u32string_view source_;
  // One entry per ECMAScript group, filled in by walk.
  std::vector<GroupInfo> groups_;
  // Every backreference in walk order.
  std::vector<ReferenceInfo> references_;
  std::string error_;
};

// ---------------------------------------------------------------------------
// Writing the tree in ICU's syntax.

struct Tracking {
  // The ICU number of the tracking group wrapped around the repetition's body.
  std::size_t icu_group = 0;
  // The groups to clear when the tracking group matched empty.
  std::vector<std::size_t> inner_groups;  // ECMAScript group numbers
};

// Writes the analysed tree as an ICU pattern. It numbers ICU groups as it writes each "(",
// including tracking groups that ECMAScript does not have, and records the mapping back.
class IcuWriter {
 public:
  // The mapping has one slot per ECMAScript group; slot 0 stays 0.
  IcuWriter(std::size_t capture_count, bool ignore_case)
      : ignore_case_(ignore_case), icu_group_of_(capture_count + 1, 0) {}

  void write(const Node& node) {
    switch (node.kind) {
      case NodeKind::empty:
        out_ += "(?:)";
        return;
      case NodeKind::char_class:
        write_class(*node.char_class);
        return;
      case NodeKind::assertion:
        write_assertion(node.assertion);
        return;
      case NodeKind::group:
        if (node.capture != 0) {
          // ICU numbers groups by the order of their "(" in the written text. Counting here in
          // write order, tracking groups included, yields the same numbers.
          icu_group_of_[node.capture] = ++icu_groups_;
          out_ += "(";
        } else {
          out_ += "(?:";
        }
        write(*node.children[0]);
        out_ += ")";
        return;
      case NodeKind::lookaround:
        out_ += node.lookbehind ? (node.negative ? "(?<!" : "(?<=") : (node.negative ? "(?!" : "(?=");
        write(*node.children[0]);
        out_ += ")";
        return;
      case NodeKind::quantifier:
        write_quantifier(node);
        return;
      case NodeKind::backreference:
        if (node.always_empty) {
          out_ += "(?:)";
          return;
        }
        // The group's ICU number is known: backreferences to later groups
        // were turned into empty matches.
        out_ += ignore_case_ ? "(?i:\\" : "(?:\\";
        out_ += std::to_string(icu_group_of_[node.reference]);
        out_ += ")";
        return;
      case NodeKind::sequence:
        for (const auto& child : node.children) write(*child);
        return;
      case NodeKind::alternation: {
        out_ += "(?:";
        bool first = true;
        for (const auto& child : node.children) {
          if (!first) out_ += "|";
          first = false;
          write(*child);
        }
        out_ += ")";
        return;
      }
    }
  }

  // Moves the pattern out; call it once, after write.
  std::string take() { return std::move(out_); }
  const std::vector<std::size_t>& icu_group_of() const { return icu_group_of_; }
  const std::vector<Tracking>& tracking() const { return tracking_; }
  bool clamped() const { return clamped_; }

 private:
  // ASCII letters and digits are written as they are; everything else as "\x{...}". For example
  // "." (0x2E) becomes "\x{2E}", so no code point can act as ICU syntax.
  void write_code_point(char32_t c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out_.push_back(static_cast<char>(c));
      return;
    }
    static const char* const HEX = "0123456789ABCDEF";
    std::string hex;
    do {
      hex.insert(hex.begin(), HEX[c & 0xF]);
      c >>= 4;
    } while (c != 0);
    out_ += "\\x{" + hex + "}";
  }

  void write_set(const icu::UnicodeSet& set) {
    // An empty set must match nothing: the complement of every code point.
    if (set.isEmpty()) {
      out_ += "[^\\x{0}-\\x{10FFFF}]";
      return;
    }
    // A one-code-point set is written as that code point alone, without brackets.
    if (set.getRangeCount() == 1 && set.getRangeStart(0) == set.getRangeEnd(0)) {
      write_code_point(static_cast<char32_t>(set.getRangeStart(0)));
      return;
    }
    out_ += "[";
    // Ranges come in ascending order, so each becomes "start-end" inside one bracket.
    for (int32_t r = 0; r < set.getRangeCount(); ++r) {
      write_code_point(static_cast<char32_t>(set.getRangeStart(r)));
      if (set.getRangeEnd(r) != set.getRangeStart(r)) {
        out_ += "-";
        write_code_point(static_cast<char32_t>(set.getRangeEnd(r)));
      }
    }
    out_ += "]";
  }

  // Code points of a string are stored folded under ignoreCase; each stands
  // for all the code points that fold to it.
  void write_string_code_point(char32_t c) {
    // Under ignoreCase, a folded 'a' is written as "[Aa]".
    icu::UnicodeSet set(static_cast<UChar32>(c), static_cast<UChar32>(c));
    if (ignore_case_) CaseFolding::instance().close_over(set);
    write_set(set);
  }

  // For example strings {"ab", "xyz", ""} with chars {'c'} give "(?:xyz|ab|c|)". If the class has
  // no code points, the never-matching set takes the middle place.
  void write_class(const CharClass& cls) {
    if (cls.strings.empty()) {
      write_set(cls.chars);
      return;
    }
    // Strings longest first, then the single code points, then the empty
    // string (https://tc39.es/ecma262/#sec-compileatom, CharacterClass).
    std::vector<const std::u32string*> strings;
    bool has_empty = false;
    for (const auto& s : cls.strings) {
      if (s.empty())
        has_empty = true;
      else
        strings.push_back(&s);
    }
    // Equal lengths keep the std::set order, so the output is deterministic.
    std::stable_sort(strings.begin(), strings.end(),
                     [](const std::u32string* a, const std::u32string* b) { return a->size() > b->size(); });
    out_ += "(?:";
    for (const std::u32string* s : strings) {
      for (char32_t c : *s) write_string_code_point(c);
      out_ += "|";
    }
    write_set(cls.chars);
    // The empty string becomes a final empty alternative, tried last.
    if (has_empty) out_ += "|";
    out_ += ")";
  }

  // The ECMAScript word characters, widened under ignoreCase like "\w".
  void write_word_set() {
    icu::UnicodeSet set = word_set();
    if (ignore_case_) CaseFolding::instance().close_over(set);
    write_set(set);
  }

  void write_assertion(AssertionKind kind) {
    switch (kind) {
      case AssertionKind::start:
        // "\A" and "\z" anchor at the very start and end, as "^" and "$" do without the multiline
        // flag. ICU's "$" would also match before a final line terminator.
        out_ += "\\A";
        return;
      case AssertionKind::end:
        out_ += "\\z";
        return;
      case AssertionKind::word_boundary:
      case AssertionKind::not_word_boundary: {
        // IsWordChar on either side, with ECMAScript's word characters.
        const bool boundary = kind == AssertionKind::word_boundary;
        out_ += "(?:(?<=";
        write_word_set();
        out_ += boundary ? ")(?!" : ")(?=";
        write_word_set();
        out_ += ")|(?<!";
        write_word_set();
        out_ += boundary ? ")(?=" : ")(?!";
        write_word_set();
        out_ += "))";
        return;
      }
    }
  }

  void write_quantifier(const Node& node) {
    const Node& body = *node.children[0];
    if (node.collapse_empty_body) {
      // A body that only matches the empty string: ECMAScript refuses every
      // iteration past the minimum, so the body runs once (minimum at least
      // one) or never; a body that never runs still has its groups numbered.
      out_ += node.min == 0 ? "(?:(?!)(?:" : "(?:(?:";
      write(body);
      out_ += node.min == 0 ? "))?" : "))";
      return;
    }
    if (node.track_empty_iteration) {
      // The tracking group gets the next ICU number before the body is written, so numbering stays
      // in text order.
      Tracking tracking;
      tracking.icu_group = ++icu_groups_;
      collect_captures(body, tracking.inner_groups);
      tracking_.push_back(std::move(tracking));
      out_ += "(";
    } else {
      out_ += "(?:";
    }
    write(body);
    out_ += ")";
    std::uint64_t max = node.max;
    bool unbounded = node.unbounded;
    // Only the upper bound is relaxed; check_repeat_minimums has already refused minimums above
    // the limit.
    if (!unbounded && max > ICU_MAX_REPEAT) {
      // NOTE: ICU's counts stop at 16777215; a larger upper bound is
      // unbounded, which matches the same on inputs shorter than that.
      unbounded = true;
      clamped_ = true;
    }
    // The shortest ICU form is chosen. min 0 or 1 unbounded give "*" and "+", 0..1 gives "?", min
    // 2 unbounded gives "{2,}", 2..5 gives "{2,5}" and 3..3 gives "{3}".
    if (node.min == 0 && unbounded) {
      out_ += "*";
    } else if (node.min == 1 && unbounded) {
      out_ += "+";
    } else if (node.min == 0 && max == 1 && !unbounded) {
      out_ += "?";
    } else {
      out_ += "{" + std::to_string(node.min);
      if (unbounded)
        out_ += ",";
      else if (max != node.min)
        out_ += "," + std::to_string(max);
      out_ += "}";
    }
    // A lazy repetition takes a trailing "?".
    if (!node.greedy) out_ += "?";
  }

  bool ignore_case_;
  std::string out_;
  // The ICU groups numbered so far.
  std::size_t icu_groups_ = 0;
  // ECMAScript group number to ICU group number.
  std::vector<std::size_t> icu_group_of_;
  // One entry per tracking group, in write order.
  std::vector<Tracking> tracking_;
  // Set when an upper bound was made unbounded; exec then limits the input length.
  bool clamped_ = false;
};

// A minimum above ICU's limit cannot be relaxed the way an upper bound can, so the whole pattern
// is refused.
PatternResult<void> check_repeat_minimums(const Node& node, std::u32string_view source) {
  if (node.kind == NodeKind::quantifier && node.min > ICU_MAX_REPEAT)
    return pattern_error("regular expression \"" + describe(source) + "\" at offset " +
                         std::to_string(node.position) +
                         " needs what the matching engine cannot do as ECMAScript does: "
                         "a repetition count above 16777215");
  for (const auto& child : node.children)
    if (auto checked = check_repeat_minimums(*child, source); checked.has_error()) return checked;
  return Ok{};
}

// What exec needs after compiling: the ICU pattern, the ECMAScript group count, the group mapping,
// the tracking groups and whether a bound was clamped.
struct Translation {
  std::string pattern;
  std::size_t capture_count = 0;
  std::vector<std::size_t> icu_group_of;
  std::vector<Tracking> tracking;
  bool clamped = false;
};

// Runs the whole translation in order: parse, check minimums, analyse (which sets the flags the
// writer reads), then write. Each step returns on the first error.
PatternResult<Translation> translate(std::string_view source_utf8, IgnoreCase ignore_case) {
  const std::u32string source = to_code_points(source_utf8);
  RegExpParser parser(source, ignore_case);
  auto parsed = parser.parse();
  if (parsed.has_error()) return make_error(std::move(parsed).error());
  NodePtr root = std::move(parsed).value();
  if (auto checked = check_repeat_minimums(*root, source); checked.has_error())
    return make_error(std::move(checked).error());
  Analysis analysis(source);
  // Analysis must run before the writer, since it sets always_empty, collapse_empty_body and
  // track_empty_iteration.
  if (auto analysed = analysis.run(*root, parser.capture_count()); analysed.has_error())
    return make_error(std::move(analysed).error());
  IcuWriter writer(parser.capture_count(), ignore_case == IgnoreCase::yes);
  writer.write(*root);
  Translation translation;
  translation.capture_count = parser.capture_count();
  translation.icu_group_of = writer.icu_group_of();
  translation.tracking = writer.tracking();
  translation.clamped = writer.clamped();
  translation.pattern = writer.take();
  // ICU refuses an empty pattern.
  if (translation.pattern.empty()) translation.pattern = "(?:)";
  return translation;
}

// Lets a unique_ptr close a compiled ICU expression.
struct RegexCloser {
  void operator()(URegularExpression* regex) const { uregex_close(regex); }
};
using RegexHandle = std::unique_ptr<URegularExpression, RegexCloser>;

// Lets a unique_ptr close an ICU UText.
struct TextCloser {
  void operator()(UText* text) const { utext_close(text); }
};
using TextHandle = std::unique_ptr<UText, TextCloser>;

}  // namespace

// Shared, through compiled_, by every copy of an EcmaRegExp; it holds the translation and the
// compiled ICU pattern, which exec only clones.
struct EcmaRegExp::Compiled {
  Translation translation;
  RegexHandle regex;
};

// Returns the ICU pattern only, without compiling it.
PatternResult<std::string> translate_regexp_for_icu(std::string_view source, IgnoreCase ignore_case) {
  auto translation = translate(source, ignore_case);
  if (translation.has_error()) return make_error(std::move(translation).error());
  return std::move(translation).value().pattern;
}

// Translates, then compiles with ICU. Failures from ICU, such as an unbounded lookbehind, are
// reported as patterns the engine cannot match as ECMAScript does.
PatternResult<EcmaRegExp> EcmaRegExp::create(std::string_view source, IgnoreCase ignore_case) {
  auto translation = translate(source, ignore_case);
  if (translation.has_error()) return make_error(std::move(translation).error());
  auto compiled = std::make_shared<Compiled>();
  compiled->translation = std::move(translation).value();
  const std::string& pattern = compiled->translation.pattern;
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse_error{};
  UText pattern_text = UTEXT_INITIALIZER;
  utext_openUTF8(&pattern_text, pattern.data(), static_cast<int64_t>(pattern.size()), &status);
  // No flags: case-insensitivity is already built into the written sets and backreferences.
  URegularExpression* regex = uregex_openUText(&pattern_text, 0, &parse_error, &status);
  utext_close(&pattern_text);
  if (U_FAILURE(status)) {
    if (regex != nullptr) uregex_close(regex);
    std::string reason = u_errorName(status);
    // ICU needs a bounded length for each lookbehind, so a lookbehind containing "*" or "+" fails
    // here.
    if (status == U_REGEX_LOOK_BEHIND_LIMIT) reason = "a lookbehind of unbounded length";
    return pattern_error("regular expression \"" + std::string(source) +
                         "\" needs what the matching engine cannot do as ECMAScript does: " + reason);
  }
  compiled->regex.reset(regex);
  return EcmaRegExp(std::move(compiled));
}

// The ECMAScript count; tracking groups are not included.
std::size_t EcmaRegExp::group_count() const { return compiled_->translation.capture_count; }

const std::string& EcmaRegExp::engine_pattern() const { return compiled_->translation.pattern; }

// Finds the first match, searching from the start of the input. It returns nullopt when there is
// none. Otherwise it returns one entry per ECMAScript group, with entry 0 the whole match and
// nullopt for a group that did not take part.
PatternResult<std::optional<RegExpCaptures>> EcmaRegExp::exec(std::string_view input) const {
  const Translation& translation = compiled_->translation;
  UErrorCode status = U_ZERO_ERROR;
  // Each match runs on its own clone, so that one compiled expression can be
  // used from several threads.
  RegexHandle regex(uregex_clone(compiled_->regex.get(), &status));
  if (U_FAILURE(status)) return pattern_error(std::string("regular expression engine: ") + u_errorName(status));
  // Matching runs on valid UTF-8 made from the input, and captured text is cut from that copy.
  const std::string text = utf8::to_valid(input);
  // A clamped bound matches the same as unbounded only on inputs of at most 16777215 code points,
  // so longer inputs are refused.
  if (translation.clamped && to_code_points(text).size() > ICU_MAX_REPEAT)
    return pattern_error("input too long for a repetition count above 16777215");
  TextHandle ut(utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
  uregex_setUText(regex.get(), ut.get(), &status);
  const bool found = uregex_find64(regex.get(), 0, &status) != 0;
  if (U_FAILURE(status))
    return pattern_error(std::string("regular expression match failed: ") + u_errorName(status));
  if (!found) return std::optional<RegExpCaptures>();
  // ICU reports a start of -1 for a group that did not take part, which becomes nullopt.
  auto group_text = [&](std::size_t icu_group) -> std::optional<std::string> {
    UErrorCode s = U_ZERO_ERROR;
    const int64_t start = uregex_start64(regex.get(), static_cast<int32_t>(icu_group), &s);
    const int64_t end = uregex_end64(regex.get(), static_cast<int32_t>(icu_group), &s);
    if (U_FAILURE(s) || start < 0 || end < start) return std::nullopt;
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
  };
  RegExpCaptures captures(translation.capture_count + 1);
  captures[0] = group_text(0);
  // Each ECMAScript group is read from its ICU group number.
  for (std::size_t g = 1; g <= translation.capture_count; ++g) captures[g] = group_text(translation.icu_group_of[g]);
  // An optional body whose one iteration matched empty counts as no iteration in ECMAScript, so
  // the groups inside it are cleared.
  for (const Tracking& tracking : translation.tracking) {
    auto iteration = group_text(tracking.icu_group);
    if (iteration && iteration->empty())
      for (std::size_t g : tracking.inner_groups) captures[g].reset();
  }
  return std::optional<RegExpCaptures>(std::move(captures));
}

}  // namespace corvelle::url_pattern
