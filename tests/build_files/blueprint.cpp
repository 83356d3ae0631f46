/*
 * Parses one Android.bp text in a single pass, with a recursive-descent Parser that moves a
 * position through the text. run reads a word at the top level and hands off to module or to an
 * assignment. value and single read values, joining them with '+'. skip runs between tokens and
 * passes the text of each line comment to note, which appends note names to the BlueprintFile. The
 * first failure is latched with its line, and every loop then stops. Module::name and
 * Module::strings read the parsed props afterwards.
 */
#include "blueprint.h"

#include <ctype.h>

namespace bpcheck {

namespace {

// Names are ASCII letters, digits and '_' only, so "a-b" or "a.b" is not one name.
bool is_name_char(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The names at the start of a note: "a, b_test c (why)" gives a, b_test, c.
std::vector<std::string> note_names(const std::string& rest) {
  std::vector<std::string> names;
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == ',' || rest[i] == '\t')) ++i;
    size_t start = i;
    while (i < rest.size() && is_name_char(rest[i])) ++i;
    // Stops at the first word that is followed by something other than a blank or comma. For "a,
    // c(why)", it collects a, then reads c, sees '(' and breaks without adding c.
    if (i == start || (i < rest.size() && rest[i] != ' ' && rest[i] != ',' && rest[i] != '\t')) {
      break;
    }
    names.push_back(rest.substr(start, i - start));
  }
  return names;
}

// s_ is a reference to the caller's text, so the text must outlive the Parser; parse_blueprint
// keeps both alive for one call.
class Parser {
 public:
  Parser(const std::string& text, const std::string& dir, BlueprintFile* out)
      : s_(text), dir_(dir), out_(out) {}

  bool run(std::string* error) {
    skip();
    while (ok_ && pos_ < s_.size()) {
      std::string word = ident();
      skip();
      if (!ok_) break;
      // A module may be written as `type { k: v }` or `type ( k = v )`; module picks the separator
      // from the bracket.
      if (peek() == '{' || peek() == '(') {
        module(word);
      } else if (peek() == '=') {
        ++pos_;
        vars_[word] = value();
      } else if (s_.compare(pos_, 2, "+=") == 0) {
        pos_ += 2;
        Value add = value();
        // A `+=` on an undefined variable joins onto a default Value, which is an empty string. `x
        // += "b"` then gives "b", while `x += ["b"]` fails with "different kinds".
        vars_[word] = join(vars_[word], add);
      } else {
        fail("expected a module or an assignment after '" + word + "'");
      }
      skip();
    }
    // The error has the form "<line>: <message>", the line being where the first failure happened.
    if (!ok_) *error = std::to_string(error_line_) + ": " + error_;
    return ok_;
  }

 private:
  char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }

  int line_at(size_t pos) const {
    int line = 1;
    for (size_t i = 0; i < pos && i < s_.size(); ++i) line += s_[i] == '\n';
    return line;
  }

  // Only the first failure is kept; later calls return at once, so the message and line describe
  // the first problem, not its follow-on errors.
  void fail(const std::string& what) {
    if (!ok_) return;
    ok_ = false;
    error_ = what;
    error_line_ = line_at(pos_);
  }

  // Skips blanks and comments; keeps the notes of line comments.
  void skip() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (isspace(static_cast<unsigned char>(c))) {
        ++pos_;
      } else if (s_.compare(pos_, 2, "//") == 0) {
        size_t end = s_.find('\n', pos_);
        if (end == std::string::npos) end = s_.size();
        // Only line comments can carry notes; block comments are skipped whole.
        note(s_.substr(pos_ + 2, end - pos_ - 2));
        pos_ = end;
      } else if (s_.compare(pos_, 2, "/*") == 0) {
        size_t end = s_.find("*/", pos_ + 2);
        // An unclosed block comment moves to the end of the text so that every loop ends.
        if (end == std::string::npos) {
          fail("comment not closed");
          pos_ = s_.size();
          return;
        }
        pos_ = end + 2;
      } else {
        return;
      }
    }
  }

  void note(const std::string& comment) {
    static const std::string kHostOnly = "Host only:";
    static const std::string kNotBuilt = "Not built here:";
    // Only spaces before the note word are skipped, so "//Host only:" and "// Host only:" both
    // count but a tab-indented one does not.
    size_t start = comment.find_first_not_of(' ');
    if (start == std::string::npos) return;
    if (comment.compare(start, kHostOnly.size(), kHostOnly) == 0) {
      for (auto& n : note_names(comment.substr(start + kHostOnly.size())))
        out_->host_only.push_back(n);
    } else if (comment.compare(start, kNotBuilt.size(), kNotBuilt) == 0) {
      for (auto& n : note_names(comment.substr(start + kNotBuilt.size())))
        out_->not_built_here.push_back(n);
    }
  }

  std::string ident() {
    size_t start = pos_;
    while (pos_ < s_.size() && is_name_char(s_[pos_])) ++pos_;
    if (start == pos_) fail(std::string("unexpected '") + peek() + "'");
    return s_.substr(start, pos_ - start);
  }

  void module(const std::string& type) {
    Module m;
    m.type = type;
    m.dir = dir_;
    m.line = line_at(pos_);
    // '{' pairs with '}' and ':' separators, '(' with ')' and '='.
    char close = peek() == '{' ? '}' : ')';
    ++pos_;
    m.props = members(close, close == '}' ? ':' : '=');
    out_->modules.push_back(std::move(m));
  }

  std::map<std::string, Value> members(char close, char sep) {
    std::map<std::string, Value> props;
    skip();
    // A trailing comma before the closing bracket is accepted, since the loop checks for the close
    // after each comma.
    while (ok_ && peek() != close) {
      std::string key = ident();
      skip();
      if (peek() != sep) {
        fail(std::string("expected '") + sep + "' after '" + key + "'");
        break;
      }
      ++pos_;
      props[key] = value();
      skip();
      if (peek() == ',') {
        ++pos_;
        skip();
      } else if (peek() != close) {
        fail(std::string("expected ',' or '") + close + "'");
      }
    }
    // The closing bracket is consumed only on success; after a failure the position stays where
    // the error was found.
    if (ok_) ++pos_;
    return props;
  }

  // On a kind mismatch it fails and returns an unchanged copy of a; the caller's loop then stops
  // on ok_.
  Value join(const Value& a, const Value& b) {
    Value v = a;
    if (a.kind == Value::kString && b.kind == Value::kString) {
      v.text += b.text;
    } else if (a.kind == Value::kList && b.kind == Value::kList) {
      v.items.insert(v.items.end(), b.items.begin(), b.items.end());
    } else {
      fail("'+' of values of different kinds");
    }
    return v;
  }

  Value value() {
    Value v = single();
    skip();
    while (ok_ && peek() == '+') {
      ++pos_;
      v = join(v, single());
      skip();
    }
    return v;
  }

  Value single() {
    skip();
    Value v;
    char c = peek();
    if (c == '"') {
      ++pos_;
      while (pos_ < s_.size() && s_[pos_] != '"') {
        // A backslash makes the next character literal, so "-DNAME=\"x\"" yields -DNAME="x", as
        // the reader test expects.
        if (s_[pos_] == '\\' && pos_ + 1 < s_.size()) ++pos_;
        v.text += s_[pos_++];
      }
      if (pos_ >= s_.size()) fail("string not closed");
      ++pos_;
    } else if (c == '[') {
      v.kind = Value::kList;
      ++pos_;
      skip();
      while (ok_ && peek() != ']') {
        v.items.push_back(value());
        skip();
        if (peek() == ',') {
          ++pos_;
          skip();
        } else if (peek() != ']') {
          fail("expected ',' or ']'");
        }
      }
      ++pos_;
    } else if (c == '{') {
      v.kind = Value::kMap;
      ++pos_;
      v.map = members('}', ':');
    } else if (c == '-' || isdigit(static_cast<unsigned char>(c))) {
      v.kind = Value::kInt;
      size_t start = pos_++;
      while (isdigit(static_cast<unsigned char>(peek()))) ++pos_;
      v.text = s_.substr(start, pos_ - start);
    } else {
      std::string word = ident();
      if (word == "true" || word == "false") {
        v.kind = Value::kBool;
        v.flag = word == "true";
      } else if (vars_.count(word) != 0) {
        v = vars_[word];
      } else if (ok_) {
        fail("unknown variable '" + word + "'");
      }
    }
    return v;
  }

  const std::string& s_;
  std::string dir_;
  BlueprintFile* out_;
  size_t pos_ = 0;
  bool ok_ = true;
  std::string error_;
  int error_line_ = 0;
  // Variables live for one file only; each parse_blueprint call starts with none.
  std::map<std::string, Value> vars_;
};

}  // namespace

// Returns an empty name when "name" is absent or is not a string.
std::string Module::name() const {
  auto it = props.find("name");
  return it != props.end() && it->second.kind == Value::kString ? it->second.text : "";
}

// Items of the list that are not strings are dropped silently.
std::vector<std::string> Module::strings(const std::string& prop) const {
  std::vector<std::string> out;
  auto it = props.find(prop);
  if (it == props.end() || it->second.kind != Value::kList) return out;
  for (const Value& v : it->second.items) {
    if (v.kind == Value::kString) out.push_back(v.text);
  }
  return out;
}

// out is only appended to, never cleared; the syntax-error test reuses one BlueprintFile across
// calls.
bool parse_blueprint(const std::string& text, const std::string& dir, BlueprintFile* out,
                     std::string* error) {
  Parser parser(text, dir, out);
  return parser.run(error);
}

}  // namespace bpcheck
