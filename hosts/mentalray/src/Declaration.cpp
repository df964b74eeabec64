// Reading shader declarations in the renderer's .mi syntax:
//   declare shader [result type] "name" ( [array] type "param", ... ) [version N] [apply ...] end declare
#include <quorvane/mentalray/Renderer.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unordered_set>

namespace quorvane::mentalray {

namespace {

// One lexical unit. For a String, `text` holds the characters between the quotes; for a Punct,
// exactly one character. `line` counts from 1 and serves the error messages; no token spans two
// lines, so one number is enough.
struct Token {
  enum Kind { Word, String, Number, Punct, End } kind;
  std::string text;
  int line;
};

// Walks the text once, choosing the token kind by its first character. Blanks and '#' comments
// yield no token, and a character that starts no other kind becomes a Punct, so an unterminated
// string is the only error raised here.
std::vector<Token> tokenize(std::string_view text, std::string_view source) {
  std::vector<Token> out;
  int line = 1;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\n') {
      ++line, ++i;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (c == '"') {
      // There are no escape sequences: the string runs to the next quote on the same line, and a
      // backslash is kept as an ordinary character.
      const std::size_t start = ++i;
      while (i < text.size() && text[i] != '"' && text[i] != '\n') ++i;
      if (i >= text.size() || text[i] != '"')
        throw RenderError(std::string(source) + ":" + std::to_string(line) + ": unterminated string");
      out.push_back({Token::String, std::string(text.substr(start, i - start)), line});
      ++i;
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      const std::size_t start = i;
      while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_')) ++i;
      out.push_back({Token::Word, std::string(text.substr(start, i - start)), line});
    } else if (std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.') {
      const std::size_t start = i++;
      // Signs, letters and dots are taken greedily, so "1e-5" stays one token, but so does "1-2".
      // Whether the text is a valid number is checked only where a value is read, as for the
      // version.
      while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '.' ||
                                 text[i] == '-' || text[i] == '+'))
        ++i;
      out.push_back({Token::Number, std::string(text.substr(start, i - start)), line});
    } else {
      out.push_back({Token::Punct, std::string(1, c), line});
      ++i;
    }
  }
  // The End token is present even for empty text, so the parser can peek without checking bounds.
  out.push_back({Token::End, "", line});
  return out;
}

// Matches case-sensitively and leaves `type` untouched when it returns false.
bool typeOf(const std::string& word, ParamType& type) {
  if (word == "integer")
    type = ParamType::Integer;
  else if (word == "scalar")
    type = ParamType::Scalar;
  else if (word == "boolean")
    type = ParamType::Boolean;
  else if (word == "vector")
    type = ParamType::Vector;
  else if (word == "color")
    type = ParamType::Color;
  else if (word == "string" || word == "shader" || word == "texture" || word == "color_texture" ||
           word == "scalar_texture" || word == "vector_texture" || word == "lightprofile" ||
           word == "light" || word == "material" || word == "geometry" || word == "data")
    type = ParamType::String;  // a tag: one 32-bit place
  else
    return false;
  return true;
}

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Recursive descent with one token of lookahead: all() finds the declarations and shader() reads
// one of them. Errors leave as RenderError, so a text yields all its shader declarations or none.
class Parser {
 public:
  Parser(std::vector<Token> t, std::string_view source) : t_(std::move(t)), source_(source) {}

  std::vector<ShaderDeclaration> all() {
    std::vector<ShaderDeclaration> out;
    while (peek().kind != Token::End) {
      if (isWord("declare")) {
        next();
        if (!isWord("shader")) {
          skipBlock();  // phenomena and other declarations are not ours
          continue;
        }
        next();
        out.push_back(shader());
      } else {
        next();  // statements other than declarations are skipped
      }
    }
    return out;
  }

 private:
  const Token& peek() const { return t_[pos_]; }
  // Returns the current token and steps past it, except at End, where it stays. A loop that skips
  // tokens must therefore test for End itself or it would never finish.
  const Token& next() { return t_[pos_ < t_.size() - 1 ? pos_++ : pos_]; }
  bool isWord(const char* w) const { return peek().kind == Token::Word && peek().text == w; }
  bool isPunct(char c) const { return peek().kind == Token::Punct && peek().text[0] == c; }

  // Reports the line of the current token, so a check has to fail before next() consumes the token
  // it complains about.
  [[noreturn]] void fail(const std::string& what) const {
    throw RenderError(std::string(source_) + ":" + std::to_string(peek().line) + ": " + what);
  }

  // Skips through the next "end declare". An "end" followed by anything else does not stop it, and
  // a quoted "end" is a String, not a Word. Running out of text ends the skip without an error.
  void skipBlock() {
    while (peek().kind != Token::End) {
      if (isWord("end")) {
        next();
        if (isWord("declare")) {
          next();
          return;
        }
      } else {
        next();
      }
    }
  }

  // Entered with "declare shader" already consumed; returns with "end declare" consumed, ready for
  // all() to go on.
  ShaderDeclaration shader() {
    ShaderDeclaration d;
    d.sourceFile = std::filesystem::path(std::string(source_));
    // The result type is optional: a word before the quoted name is taken as the type, whatever it
    // is, except "struct".
    if (peek().kind == Token::Word) {
      d.resultType = next().text;
      if (d.resultType == "struct") fail("struct results are not supported");
    }
    if (peek().kind != Token::String) fail("expected the shader's name in quotes");
    d.name = next().text;
    if (!isPunct('(')) fail("expected '(' after shader \"" + d.name + "\"");
    next();
    std::unordered_set<std::string> seen;  // names in lower case: parameters compare without case
    while (!isPunct(')')) {
      if (peek().kind == Token::End) fail("declaration of \"" + d.name + "\" ends inside its parameter list");
      ParamDecl p;
      if (isWord("array")) {
        p.isArray = true;
        next();
      }
      if (peek().kind != Token::Word || !typeOf(peek().text, p.type))
        fail("unknown parameter type \"" + peek().text + "\" in shader \"" + d.name + "\"");
      next();
      if (peek().kind != Token::String)
        fail("expected a parameter name in quotes in shader \"" + d.name + "\"");
      p.name = next().text;
      if (!seen.insert(lowered(p.name)).second)
        fail("parameter \"" + p.name + "\" declared twice in shader \"" + d.name + "\"");
      d.params.push_back(p);
      // Defaults and soft limits of a parameter are not used by this renderer.
      while (!isPunct(',') && !isPunct(')')) {
        if (peek().kind == Token::End)
          fail("declaration of \"" + d.name + "\" ends inside its parameter list");
        // Without this check, the inner ')' would be taken for the end of the parameter list.
        if (isPunct('('))
          fail("nested parameter lists (struct) are not supported in shader \"" + d.name + "\"");
        next();
      }
      if (isPunct(',')) next();
    }
    next();  // ')'
    // Words other than "version", such as an apply clause, are stepped over until "end".
    while (!isWord("end")) {
      if (peek().kind == Token::End) fail("declaration of \"" + d.name + "\" has no \"end declare\"");
      if (isWord("version")) {
        next();
        if (peek().kind != Token::Number)
          fail("expected a number after version in shader \"" + d.name + "\"");
        try {
          std::size_t used = 0;
          d.version = std::stoi(peek().text, &used);
          // stoi stops at the first character it cannot use: for "1.5" it returns 1 with `used` 1
          // of 3, so the text is rejected. The throw lands in the catch below, which gives this
          // case and an overflowing number the same message.
          if (used != peek().text.size()) throw std::invalid_argument("trailing");
        } catch (const std::exception&) {
          fail("bad version number \"" + peek().text + "\" in shader \"" + d.name + "\"");
        }
      }
      next();
    }
    next();
    if (!isWord("declare")) fail("expected \"end declare\" after shader \"" + d.name + "\"");
    next();
    return d;
  }

  std::vector<Token> t_;
  std::size_t pos_ = 0;
  // A view, not a copy: the caller's name must outlive the parser.
  std::string_view source_;
};

// Folds case byte by byte with tolower, as lowered() does, so names the duplicate check accepts as
// distinct are also distinct to findParam.
bool equalNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

int ShaderDeclaration::findParam(std::string_view wanted) const {
  for (std::size_t i = 0; i < params.size(); ++i)
    if (equalNoCase(params[i].name, wanted)) return static_cast<int>(i);
  return -1;
}

std::vector<ShaderDeclaration> ShaderDeclaration::parseText(std::string_view text,
                                                            std::string_view sourceName) {
  return Parser(tokenize(text, sourceName), sourceName).all();
}

// Parses the whole file before looking for the name, so a syntax error in another shader's
// declaration fails the call too. The shader name is compared with case, unlike parameter names.
ShaderDeclaration ShaderDeclaration::parseFile(const std::filesystem::path& file,
                                               std::string_view shaderName) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw RenderError(file.string() + ": cannot read shader declaration file");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (auto& d : parseText(text, file.string()))
    if (d.name == shaderName) {
      d.sourceFile = file;
      return d;
    }
  throw RenderError(file.string() + ": declares no shader \"" + std::string(shaderName) + "\"");
}

int paramSize(ParamType type) {
  switch (type) {
    case ParamType::Vector:
      return 12;
    case ParamType::Color:
      return 16;
    // Integers, scalars, booleans and the tags stored as String take one 32-bit word each.
    default:
      return 4;
  }
}

}  // namespace quorvane::mentalray
