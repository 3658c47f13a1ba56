#include "support/url_pattern_constructor_string.h"

#include <string>

#include "support/url_pattern_canonicalize.h"
#include "support/url_pattern_component.h"
#include "support/url_pattern_tokenizer.h"
#include "support/url_pattern_unicode.h"

namespace corvelle::url_pattern {
namespace {

// https://urlpattern.spec.whatwg.org/#constructor-string-parser-state
enum class ParserState { init, protocol, authority, username, password, hostname, port, pathname, search, hash, done };

// https://urlpattern.spec.whatwg.org/#constructor-string-parser
class ConstructorStringParser {
 public:
  ConstructorStringParser(std::u32string input, TokenList token_list)
      : input_(std::move(input)), token_list_(std::move(token_list)) {}

  PatternResult<UrlPatternInit> run();

 private:
  // https://urlpattern.spec.whatwg.org/#change-state
  void change_state(ParserState new_state, std::size_t skip) {
    // 1. Store the component that just ended.
    if (state_ != ParserState::init && state_ != ParserState::authority && state_ != ParserState::done)
      component_for(state_) = make_a_component_string();
    // 2. Components that the jump passes over get their defaults.
    if (state_ != ParserState::init && new_state != ParserState::done) {
      // 2.1. Past the authority to a later component: an empty hostname.
      if ((state_ == ParserState::protocol || state_ == ParserState::authority ||
           state_ == ParserState::username || state_ == ParserState::password) &&
          (new_state == ParserState::port || new_state == ParserState::pathname ||
           new_state == ParserState::search || new_state == ParserState::hash) &&
          !result_.hostname)
        result_.hostname = std::string();
      // 2.2. Past the pathname to the search or hash: "/" for a special
      // scheme, otherwise the empty string.
      if ((state_ == ParserState::protocol || state_ == ParserState::authority ||
           state_ == ParserState::username || state_ == ParserState::password ||
           state_ == ParserState::hostname || state_ == ParserState::port) &&
          (new_state == ParserState::search || new_state == ParserState::hash) && !result_.pathname)
        result_.pathname = protocol_matches_a_special_scheme_flag_ ? "/" : "";
      // 2.3. Past the search to the hash: an empty search.
      if ((state_ == ParserState::protocol || state_ == ParserState::authority ||
           state_ == ParserState::username || state_ == ParserState::password ||
           state_ == ParserState::hostname || state_ == ParserState::port || state_ == ParserState::pathname) &&
          new_state == ParserState::hash && !result_.search)
        result_.search = std::string();
    }
    // 3-6.
    state_ = new_state;
    token_index_ += skip;
    component_start_ = token_index_;
    token_increment_ = 0;
  }

  std::optional<std::string>& component_for(ParserState state) {
    switch (state) {
      case ParserState::protocol: return result_.protocol;
      case ParserState::username: return result_.username;
      case ParserState::password: return result_.password;
      case ParserState::hostname: return result_.hostname;
      case ParserState::port: return result_.port;
      case ParserState::pathname: return result_.pathname;
      case ParserState::search: return result_.search;
      case ParserState::hash: return result_.hash;
      default: break;
    }
    return result_.base_url;  // not reached: init, authority and done store nothing
  }

  // https://urlpattern.spec.whatwg.org/#rewind
  void rewind() {
    // 1. Set token index to component start.
    token_index_ = component_start_;
    // 2. Set token increment to 0.
    token_increment_ = 0;
  }

  // https://urlpattern.spec.whatwg.org/#rewind-and-set-state
  void rewind_and_set_state(ParserState state) {
    rewind();
    state_ = state;
  }

  // https://urlpattern.spec.whatwg.org/#get-a-safe-token
  const Token& get_a_safe_token(std::size_t index) const {
    // 1. In range: that token.
    if (index < token_list_.size()) return token_list_[index];
    // 2-6. Otherwise the last token, which is the "end" token.
    return token_list_.back();
  }

  // https://urlpattern.spec.whatwg.org/#is-a-non-special-pattern-char
  bool is_a_non_special_pattern_char(std::size_t index, std::string_view value) const {
    // 1. Let token be the result of getting a safe token.
    const Token& token = get_a_safe_token(index);
    // 2. If token's value is not value, then return false.
    if (token.value != value) return false;
    // 3. A "char", "escaped-char" or "invalid-char" token is a plain code point.
    return token.type == TokenType::character || token.type == TokenType::escaped_char ||
           token.type == TokenType::invalid_char;
  }

  // https://urlpattern.spec.whatwg.org/#is-a-protocol-suffix
  bool is_a_protocol_suffix() const { return is_a_non_special_pattern_char(token_index_, ":"); }

  // https://urlpattern.spec.whatwg.org/#next-is-authority-slashes
  bool next_is_authority_slashes() const {
    // 1-3. The next two tokens are both "/".
    return is_a_non_special_pattern_char(token_index_ + 1, "/") &&
           is_a_non_special_pattern_char(token_index_ + 2, "/");
  }

  // https://urlpattern.spec.whatwg.org/#is-an-identity-terminator
  bool is_an_identity_terminator() const { return is_a_non_special_pattern_char(token_index_, "@"); }

  // https://urlpattern.spec.whatwg.org/#is-a-password-prefix
  bool is_a_password_prefix() const { return is_a_non_special_pattern_char(token_index_, ":"); }

  // https://urlpattern.spec.whatwg.org/#is-a-port-prefix
  bool is_a_port_prefix() const { return is_a_non_special_pattern_char(token_index_, ":"); }

  // https://urlpattern.spec.whatwg.org/#is-a-pathname-start
  bool is_a_pathname_start() const { return is_a_non_special_pattern_char(token_index_, "/"); }

  // https://urlpattern.spec.whatwg.org/#is-a-search-prefix
  bool is_a_search_prefix() const {
    // 1. A plain "?" is a search prefix.
    if (is_a_non_special_pattern_char(token_index_, "?")) return true;
    // 2. A token whose value is not "?" is not.
    if (token_list_[token_index_].value != "?") return false;
    // 3-4. A "?" modifier at the very start is one.
    if (token_index_ == 0) return true;
    // 5-6. A "?" after a name, regexp, close or asterisk modifies it; otherwise
    // it starts the search.
    const Token& previous_token = get_a_safe_token(token_index_ - 1);
    return previous_token.type != TokenType::name && previous_token.type != TokenType::regexp &&
           previous_token.type != TokenType::close && previous_token.type != TokenType::asterisk;
  }

  // https://urlpattern.spec.whatwg.org/#is-a-hash-prefix
  bool is_a_hash_prefix() const { return is_a_non_special_pattern_char(token_index_, "#"); }

  // https://urlpattern.spec.whatwg.org/#is-a-group-open
  bool is_a_group_open() const { return token_list_[token_index_].type == TokenType::open; }

  // https://urlpattern.spec.whatwg.org/#is-a-group-close
  bool is_a_group_close() const { return token_list_[token_index_].type == TokenType::close; }

  // https://urlpattern.spec.whatwg.org/#is-an-ipv6-open
  bool is_an_ipv6_open() const { return is_a_non_special_pattern_char(token_index_, "["); }

  // https://urlpattern.spec.whatwg.org/#is-an-ipv6-close
  bool is_an_ipv6_close() const { return is_a_non_special_pattern_char(token_index_, "]"); }

  // https://urlpattern.spec.whatwg.org/#make-a-component-string
  std::string make_a_component_string() const {
    // 1. Assert: token index is less than the token list's size.
    // 2-5. The code points from the component start token to the current token.
    const Token& token = token_list_[token_index_];
    const std::size_t component_start_input_index = get_a_safe_token(component_start_).index;
    const std::size_t end_index = token.index;
    if (end_index <= component_start_input_index) return std::string();
    // 6. The code point substring of the input between them.
    return to_utf8(std::u32string_view(input_).substr(component_start_input_index,
                                                      end_index - component_start_input_index));
  }

  // https://urlpattern.spec.whatwg.org/#compute-protocol-matches-a-special-scheme-flag
  PatternResult<void> compute_protocol_matches_a_special_scheme_flag() {
    // 1. Let protocol string be the result of making a component string.
    const std::string protocol_string = make_a_component_string();
    // 2. Compile it as a protocol component.
    auto protocol_component = compile_a_component(protocol_string, canonicalize_protocol, default_options());
    if (protocol_component.has_error())
      return pattern_error("invalid protocol pattern \"" + protocol_string + "\": " +
                           protocol_component.error().message);
    // 3. Set the flag when it matches a special scheme.
    auto special = protocol_component_matches_a_special_scheme(*protocol_component);
    if (special.has_error()) return make_error(std::move(special).error());
    if (*special) protocol_matches_a_special_scheme_flag_ = true;
    return Ok{};
  }

  std::u32string input_;
  TokenList token_list_;
  UrlPatternInit result_;
  std::size_t component_start_ = 0;
  std::size_t token_index_ = 0;
  std::size_t token_increment_ = 1;
  std::size_t group_depth_ = 0;
  long hostname_ipv6_bracket_depth_ = 0;  // below zero after an unbalanced "]"
  bool protocol_matches_a_special_scheme_flag_ = false;
  ParserState state_ = ParserState::init;
};

PatternResult<UrlPatternInit> ConstructorStringParser::run() {
  // 2. While token index is less than the token list's size:
  while (token_index_ < token_list_.size()) {
    // 2.1. Set token increment to 1.
    token_increment_ = 1;
    // 2.2. At the "end" token:
    if (token_list_[token_index_].type == TokenType::end) {
      // 2.2.1. Still in "init": no protocol, so a relative pattern string.
      if (state_ == ParserState::init) {
        // 2.2.1.1. Run rewind.
        rewind();
        // 2.2.1.2-2.2.1.4. It begins with the hash, the search or the pathname.
        if (is_a_hash_prefix()) {
          change_state(ParserState::hash, 1);
        } else if (is_a_search_prefix()) {
          change_state(ParserState::search, 1);
        } else {
          change_state(ParserState::pathname, 0);
        }
        // 2.2.1.5-2.2.1.6.
        token_index_ += token_increment_;
        continue;
      }
      // 2.2.2. Still in "authority": no "@", so no username or password.
      if (state_ == ParserState::authority) {
        rewind_and_set_state(ParserState::hostname);
        token_index_ += token_increment_;
        continue;
      }
      // 2.2.3-2.2.4.
      change_state(ParserState::done, 0);
      break;
    }
    // 2.3. "{" opens a group; component boundaries inside it are ignored.
    if (is_a_group_open()) {
      ++group_depth_;
      token_index_ += token_increment_;
      continue;
    }
    // 2.4. Inside a group only its "}" counts.
    if (group_depth_ > 0) {
      if (is_a_group_close()) {
        --group_depth_;
      } else {
        token_index_ += token_increment_;
        continue;
      }
    }
    // 2.5. Switch on state.
    switch (state_) {
      case ParserState::init:
        // 2.5.1. A protocol suffix ":" ends the protocol.
        if (is_a_protocol_suffix()) rewind_and_set_state(ParserState::protocol);
        break;
      case ParserState::protocol:
        if (is_a_protocol_suffix()) {
          // 2.5.2.1. Compile the protocol to see whether it matches a special scheme.
          if (auto computed = compute_protocol_matches_a_special_scheme_flag(); computed.has_error())
            return make_error(std::move(computed).error());
          // 2.5.2.2-2.5.2.5. "//" or a special scheme leads to the authority.
          ParserState next_state = ParserState::pathname;
          std::size_t skip = 1;
          if (next_is_authority_slashes()) {
            next_state = ParserState::authority;
            skip = 3;
          } else if (protocol_matches_a_special_scheme_flag_) {
            next_state = ParserState::authority;
          }
          // 2.5.2.6.
          change_state(next_state, skip);
        }
        break;
      case ParserState::authority:
        // 2.5.3. An "@" means there are credentials; "/", "?" or "#" that there are none.
        if (is_an_identity_terminator()) {
          rewind_and_set_state(ParserState::username);
        } else if (is_a_pathname_start() || is_a_search_prefix() || is_a_hash_prefix()) {
          rewind_and_set_state(ParserState::hostname);
        }
        break;
      case ParserState::username:
        // 2.5.4.
        if (is_a_password_prefix()) {
          change_state(ParserState::password, 1);
        } else if (is_an_identity_terminator()) {
          change_state(ParserState::hostname, 1);
        }
        break;
      case ParserState::password:
        // 2.5.5.
        if (is_an_identity_terminator()) change_state(ParserState::hostname, 1);
        break;
      case ParserState::hostname:
        // 2.5.6. Brackets of an IPv6 address; ":" outside them starts the port.
        if (is_an_ipv6_open()) {
          ++hostname_ipv6_bracket_depth_;
        } else if (is_an_ipv6_close()) {
          --hostname_ipv6_bracket_depth_;
        } else if (is_a_port_prefix() && hostname_ipv6_bracket_depth_ == 0) {
          change_state(ParserState::port, 1);
        } else if (is_a_pathname_start()) {
          change_state(ParserState::pathname, 0);
        } else if (is_a_search_prefix()) {
          change_state(ParserState::search, 1);
        } else if (is_a_hash_prefix()) {
          change_state(ParserState::hash, 1);
        }
        break;
      case ParserState::port:
        // 2.5.7.
        if (is_a_pathname_start()) {
          change_state(ParserState::pathname, 0);
        } else if (is_a_search_prefix()) {
          change_state(ParserState::search, 1);
        } else if (is_a_hash_prefix()) {
          change_state(ParserState::hash, 1);
        }
        break;
      case ParserState::pathname:
        // 2.5.8.
        if (is_a_search_prefix()) {
          change_state(ParserState::search, 1);
        } else if (is_a_hash_prefix()) {
          change_state(ParserState::hash, 1);
        }
        break;
      case ParserState::search:
        // 2.5.9.
        if (is_a_hash_prefix()) change_state(ParserState::hash, 1);
        break;
      case ParserState::hash:
        // 2.5.10. Do nothing.
        break;
      case ParserState::done:
        // 2.5.11. Not reached.
        break;
    }
    // 2.6. Increment token index by token increment.
    token_index_ += token_increment_;
  }
  // 3. A hostname without a port means the default port.
  if (result_.hostname && !result_.port) result_.port = std::string();
  // 4. Return result.
  return result_;
}

}  // namespace

// https://urlpattern.spec.whatwg.org/#parse-a-constructor-string
PatternResult<UrlPatternInit> parse_a_constructor_string(std::string_view input) {
  // 1. A new parser whose token list is the input tokenized under the lenient policy.
  std::u32string code_points = to_code_points(input);
  auto token_list = tokenize(std::u32string_view(code_points), TokenizePolicy::lenient);
  if (token_list.has_error()) return make_error(std::move(token_list).error());
  ConstructorStringParser parser(std::move(code_points), std::move(token_list).value());
  // 2-4.
  return parser.run();
}

}  // namespace corvelle::url_pattern
