/*
 * Turns preprocessed shader and effect text into a Program. Tokenize cuts the lines into tokens
 * closed by an End token, and Parser walks them by recursive descent with a single cursor, looking
 * ahead instead of stepping back. Its first error sets a flag that the loops and callers test to
 * get out. Types must be declared before use, because names are looked up in the structs read so
 * far. Function bodies become Stmt and Expr trees, while annotation values, states and global
 * initializers stay token lists, which ParseExpression and NumbersOf can read on their own.
 */
#include "shader/hlsl.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

namespace shader {
namespace {

enum : int { E_SYNTAX = 3000, E_TYPE = 3001, E_EOF = 3003, E_UNSUPPORTED = 3086 };

// The cast matters: the character functions are undefined for negative values, which a plain char
// can hold.
bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TypePtr Numeric(D3DXPARAMETER_TYPE t, UINT rows, UINT cols, const std::string& name) {
  auto type = std::make_shared<Type>();
  type->type = t;
  type->rows = rows;
  type->columns = cols;
  // The class follows from the shape. Every type with several rows starts as a column matrix, and
  // row order is tracked apart from the type; a float1x4 has one row and so counts as a vector.
  type->cls = rows > 1 ? D3DXPC_MATRIX_COLUMNS : cols > 1 ? D3DXPC_VECTOR : D3DXPC_SCALAR;
  type->name = name;
  return type;
}

TypePtr Object(D3DXPARAMETER_TYPE t, const std::string& name) {
  auto type = std::make_shared<Type>();
  type->cls = D3DXPC_OBJECT;
  type->type = t;
  // Objects have no components, which the zero rows and columns record.
  type->rows = type->columns = 0;
  type->name = name;
  return type;
}

// Methods read at the cursor and leave it behind what they accepted. After a failure they may
// return null or half-filled results, so callers check m_failed before storing anything.
class Parser {
 public:
  Parser(const std::vector<Token>& tokens, Program* program, Diagnostics* diag)
      : m_tokens(tokens), m_program(program), m_diag(diag) {}

  // A top-level step must consume a token or fail, or this loop would not end.
  bool Run() {
    while (!AtEnd() && !m_failed) TopLevel();
    return !m_failed;
  }

 private:
  const Token& Peek(size_t ahead = 0) const {
    size_t i = m_pos + ahead;
    // Looking past the end gives the last token, which must be End; lookahead therefore needs no
    // bounds checks.
    return i < m_tokens.size() ? m_tokens[i] : m_tokens.back();
  }
  bool AtEnd() const { return Peek().kind == Token::End; }
  const Token& Next() {
    const Token& t = Peek();
    // The cursor stays on the last token. The returned reference is into the token list, so it
    // remains valid however far the parser moves on.
    if (m_pos < m_tokens.size() - 1) ++m_pos;
    return t;
  }
  bool Is(const char* text, size_t ahead = 0) const {
    const Token& t = Peek(ahead);
    // Strings and numbers do not match, so a string holding "{" is not taken for a brace.
    return (t.kind == Token::Punct || t.kind == Token::Ident) && t.text == text;
  }
  bool Accept(const char* text) {
    if (!Is(text)) return false;
    Next();
    return true;
  }
  void Fail(const Token& at, int code, const std::string& message) {
    // What follows a first error is mostly its consequence, so just the first is reported.
    if (m_failed) return;
    m_failed = true;
    m_diag->Error(at.file, at.line, at.col, code, message);
  }
  void Unexpected(const Token& at) {
    if (at.kind == Token::End) Fail(at, E_EOF, "syntax error: unexpected end of file");
    else Fail(at, E_SYNTAX, "syntax error: unexpected token '" + at.text + "'");
  }
  bool Expect(const char* text) {
    if (Accept(text)) return true;
    Unexpected(Peek());
    return false;
  }
  // On failure the name is empty and the error is already recorded; callers may go on to their
  // next check of m_failed.
  std::string ExpectIdent() {
    if (Peek().kind != Token::Ident) {
      Unexpected(Peek());
      return std::string();
    }
    return Next().text;
  }

  static bool IsModifier(const std::string& s) {
    static const char* mods[] = {"uniform", "static",  "const",          "extern",    "shared",  "volatile",
                                 "inline",  "precise", "nointerpolation", "linear",   "centroid", "noperspective",
                                 "row_major", "column_major", "in", "out", "inout"};
    for (const char* m : mods)
      if (s == m) return true;
    return false;
  }

  void TopLevel() {
    const Token& t = Peek();
    if (Accept(";")) return;
    if (t.kind == Token::Punct && t.text == "#" && Is("pragma", 1)) {
      // #pragma pack_matrix(row_major | column_major), kept by the preprocessor.
      Next();
      Next();
      if (Accept("pack_matrix") && Accept("(")) {
        if (Peek().text == "row_major") m_packRowMajor = true;
        if (Peek().text == "column_major") m_packRowMajor = false;
      }
      const int line = t.line;
      while (!AtEnd() && Peek().line == line && Peek().file == t.file) Next();
      return;
    }
    if (t.kind != Token::Ident) {
      Unexpected(t);
      return;
    }
    // The brace in third place marks a definition.
    if (t.text == "struct" && Peek(2).text == "{") {
      Struct();
      return;
    }
    if (t.text == "typedef") {
      while (!AtEnd() && !Accept(";")) Next();
      return;
    }
    std::string lower = Lower(t.text);
    if (lower == "technique" || lower == "technique9") {
      Next();
      TechniqueBlock();
      return;
    }
    Declaration();
  }

  void Struct() {
    Next();  // struct
    std::string name = ExpectIdent();
    auto type = std::make_shared<Type>();
    type->cls = D3DXPC_STRUCT;
    type->type = D3DXPT_VOID;
    type->name = name;
    // One row and one column, so that code multiplying rows by columns does not get zero for a
    // struct.
    type->rows = type->columns = 1;
    Expect("{");
    while (!m_failed && !Is("}")) {
      if (AtEnd()) {
        Unexpected(Peek());
        return;
      }
      while (Peek().kind == Token::Ident && IsModifier(Peek().text)) Next();
      TypePtr memberType = ParseType();
      if (!memberType) return;
      // One type serves all names up to the semicolon, as in "float3 a, b[2];".
      do {
        Member m;
        m.type = memberType;
        m.name = ExpectIdent();
        m.elements = ArraySize();
        while (Accept(":")) m.semantic = SemanticOrRegister(nullptr);
        type->members.push_back(m);
      } while (!m_failed && Accept(","));
      Expect(";");
    }
    Expect("}");
    // Registered after the closing brace, so a struct cannot contain itself: its name is still
    // unknown while the members are read.
    m_program->structs[name] = type;
    m_program->structOrder.push_back(type);
    if (!Accept(";")) Unexpected(Peek());
  }

  // Reads a type; null (with an error) when the name is no type.
  TypePtr ParseType() {
    const Token& t = Peek();
    if (t.kind != Token::Ident) {
      Unexpected(t);
      return nullptr;
    }
    Next();
    // Without "<", both words fall through to TypeFromName, which gives them four floats or 4x4.
    if ((t.text == "vector" || t.text == "matrix") && Accept("<")) {
      std::string base = ExpectIdent();
      std::vector<UINT> dims;
      while (Accept(",")) {
        if (Peek().kind != Token::Number) {
          Unexpected(Peek());
          return nullptr;
        }
        dims.push_back(static_cast<UINT>(std::atoi(Next().text.c_str())));
      }
      if (!Expect(">")) return nullptr;
      TypePtr scalar = TypeFromName(base, *m_program);
      bool matrix = t.text == "matrix";
      // The number of dimensions is tested before dims[0] and dims[1] are read; the order of these
      // conditions keeps the indexing in range.
      if (!scalar || scalar->cls != D3DXPC_SCALAR || dims.size() != (matrix ? 2u : 1u) || dims[0] < 1 ||
          dims[0] > 4 || (matrix && (dims[1] < 1 || dims[1] > 4))) {
        Fail(t, E_TYPE, "invalid " + t.text + " type");
        return nullptr;
      }
      return matrix ? Numeric(scalar->type, dims[0], dims[1], t.text) : Numeric(scalar->type, 1, dims[0], t.text);
    }
    TypePtr type = TypeFromName(t.text, *m_program);
    if (!type) Fail(t, E_TYPE, "unrecognized identifier '" + t.text + "'");
    return type;
  }

  // Returns 0 when there are no brackets, which the rest of the code takes as "no array". The size
  // has to be a plain number, not an expression.
  UINT ArraySize() {
    if (!Accept("[")) return 0;
    const Token& n = Peek();
    if (n.kind != Token::Number) {
      Unexpected(n);
      return 0;
    }
    Next();
    // Base 0 accepts hexadecimal as well: "0x10" gives 16.
    long v = std::strtol(n.text.c_str(), nullptr, 0);
    if (v < 1 || v > 65536) {
      Fail(n, E_SYNTAX, "array dimension must be between 1 and 65536");
      return 0;
    }
    Expect("]");
    return static_cast<UINT>(v);
  }

  // After ":": a semantic name, register(x#) or register(profile, x#) or packoffset(...).
  std::string SemanticOrRegister(Variable* var) {
    // A semantic is returned by name. For register and packoffset the result is empty, and a
    // usable register goes straight into `var`, which is null where bindings do not matter.
    std::string name = ExpectIdent();
    if (name == "register" || name == "packoffset") {
      Expect("(");
      std::string reg = ExpectIdent();
      // In "register(vs_2_0, c3)" the first name is a profile, so the second replaces it.
      if (Accept(",")) reg = ExpectIdent();
      // Skips what is left before the bracket, such as the ".x" of "packoffset(c0.x)".
      while (!m_failed && !Accept(")")) {
        if (AtEnd()) {
          Unexpected(Peek());
          break;
        }
        Next();
      }
      if (var && name == "register" && reg.size() >= 2) {
        char set = static_cast<char>(std::tolower(static_cast<unsigned char>(reg[0])));
        const char* digits = reg.c_str() + 1;
        // Accepts c, s, b or i in either case, followed by digits alone: "C12" gives set 'c',
        // index 12. Fewer than six digits keep atoi in range. Other forms leave the variable
        // unbound.
        if (std::strchr("csbi", set) && std::strspn(digits, "0123456789") == std::strlen(digits) &&
            std::strlen(digits) < 6) {
          var->registerSet = set;
          var->registerIndex = std::atoi(digits);
        }
      }
      return std::string();
    }
    return name;
  }

  // Reads "<type name = value; ...>", or gives an empty list when no "<" follows. An array size is
  // checked but not kept.
  std::vector<Annotation> Annotations() {
    std::vector<Annotation> list;
    if (!Accept("<")) return list;
    while (!m_failed && !Accept(">")) {
      Annotation a;
      a.type = ParseType();
      if (!a.type) return list;
      a.name = ExpectIdent();
      ArraySize();
      Expect("=");
      a.value = ValueTokens();
      Expect(";");
      list.push_back(a);
    }
    return list;
  }

  // Tokens up to the next "," or ";" outside brackets.
  std::vector<Token> ValueTokens(bool stopAtComma = false) {
    std::vector<Token> value;
    // Counts open brackets of all three kinds, so the commas in "{1, 2}" or "float2(1, 2)" do not
    // end the value.
    int depth = 0;
    while (!m_failed) {
      const Token& t = Peek();
      if (t.kind == Token::End) {
        Unexpected(t);
        break;
      }
      // The separator is left for the caller to consume. Testing the kind keeps a string such as
      // ";" from ending the value.
      if (depth == 0 && (t.text == ";" || (stopAtComma && t.text == ",")) && t.kind == Token::Punct) break;
      if (t.kind == Token::Punct) {
        if (t.text == "(" || t.text == "{" || t.text == "[") ++depth;
        if (t.text == ")" || t.text == "}" || t.text == "]") {
          // A closing bracket with no partner belongs to something outside, so the value lacks its
          // semicolon.
          if (--depth < 0) {
            Unexpected(t);
            break;
          }
        }
      }
      value.push_back(Next());
    }
    return value;
  }

  // Reads "{ Name = value; Name[2] = value; }" for passes and for sampler_state. Values stay
  // tokens, since their meaning depends on the state.
  std::vector<StateAssignment> StateBlock() {
    std::vector<StateAssignment> states;
    if (!Expect("{")) return states;
    while (!m_failed && !Accept("}")) {
      StateAssignment s;
      // Kept so that errors found later can point to this state.
      s.where = Peek();
      s.name = ExpectIdent();
      if (Accept("[")) {
        if (Peek().kind != Token::Number) {
          Unexpected(Peek());
          return states;
        }
        s.index = std::atoi(Next().text.c_str());
        Expect("]");
      }
      Expect("=");
      s.value = ValueTokens();
      Expect(";");
      if (!m_failed) states.push_back(s);
    }
    return states;
  }

  void TechniqueBlock() {
    Technique tech;
    if (Peek().kind == Token::Ident) tech.name = Next().text;
    tech.annotations = Annotations();
    Expect("{");
    while (!m_failed && !Accept("}")) {
      // The keyword is matched in any case, like "technique" itself.
      if (Lower(Peek().text) != "pass") {
        Unexpected(Peek());
        return;
      }
      Next();
      Pass pass;
      if (Peek().kind == Token::Ident) pass.name = Next().text;
      pass.annotations = Annotations();
      pass.states = StateBlock();
      tech.passes.push_back(pass);
    }
    // The semicolon after a technique is optional.
    Accept(";");
    m_program->techniques.push_back(tech);
  }

  void Declaration() {
    // Holds what all names of one declaration share, the modifiers and the type. Each variable
    // starts as a copy, so a register or semantic given to one does not reach the next.
    Variable proto;
    proto.where = Peek();
    while (Peek().kind == Token::Ident && IsModifier(Peek().text)) {
      const std::string& m = Next().text;
      if (m == "static") proto.isStatic = true;
      if (m == "shared") proto.isShared = true;
      if (m == "row_major") proto.rowMajor = true;
      if (m == "column_major") proto.columnMajor = true;
    }
    if (m_packRowMajor && !proto.columnMajor) proto.rowMajor = true;
    proto.type = ParseType();
    if (!proto.type) return;
    const Token& nameToken = Peek();
    std::string name = ExpectIdent();
    if (m_failed) return;
    // Variables and functions look alike up to the name; the bracket decides.
    if (Is("(")) {
      Function(proto.type, name, nameToken);
      return;
    }
    for (;;) {
      Variable v = proto;
      v.name = name;
      v.where = nameToken;
      v.elements = ArraySize();
      while (Accept(":")) {
        // Colons can repeat, as in ": WORLD : register(c0)". An empty result means a register,
        // already stored in v, and must not wipe out the semantic.
        std::string semantic = SemanticOrRegister(&v);
        if (!semantic.empty()) v.semantic = semantic;
      }
      v.annotations = Annotations();
      if (Accept("=")) {
        if (Is("sampler_state")) {
          Next();
          v.samplerStates = StateBlock();
        } else {
          // Stops at a comma outside brackets, so "float a = 1, b = 2;" gives two variables.
          v.initializer = ValueTokens(true);
        }
      }
      if (m_failed) return;
      m_program->globals.push_back(v);
      if (!Accept(",")) break;
      name = ExpectIdent();
      if (m_failed) return;
    }
    Expect(";");
  }

  // Reads the parameters, then the body. The function is stored once its body has parsed, so
  // Program::functions holds no bare declarations.
  void Function(TypePtr returnType, const std::string& name, const Token& where) {
    // Qualified because inside this class the plain name means the method.
    shader::Function f;
    f.name = name;
    f.returnType = returnType;
    f.where = where;
    Expect("(");
    // "(void)" is an empty list; "void" followed by anything else is left to ParseType.
    if (Is("void") && Is(")", 1)) Next();
    while (!m_failed && !Accept(")")) {
      Parameter p;
      p.where = Peek();
      bool sawIn = false;
      while (Peek().kind == Token::Ident && IsModifier(Peek().text)) {
        const std::string& m = Next().text;
        if (m == "in") sawIn = true;
        // Plain "out" passes nothing in, while "in out" does both, the same as "inout".
        if (m == "out") p.out = true, p.in = sawIn;
        if (m == "inout") p.in = p.out = true;
        if (m == "uniform") p.uniform = true;
      }
      p.type = ParseType();
      if (!p.type) return;
      p.name = ExpectIdent();
      p.elements = ArraySize();
      while (Accept(":")) p.semantic = SemanticOrRegister(nullptr);
      if (Accept("=")) {
        const size_t start = m_pos;
        // Conditional stops at a comma, which here separates parameters.
        p.defaultValue = Is("{") ? Initializer() : Conditional();
        if (m_failed) return;
        // Names used by a default count as names of the function, so that ReachableNames finds the
        // globals behind them.
        for (size_t i = start; i < m_pos; ++i)
          if (m_tokens[i].kind == Token::Ident) f.names.insert(m_tokens[i].text);
      }
      f.params.push_back(p);
      if (!Is(")") && !Expect(",")) return;
    }
    while (Accept(":")) f.semantic = SemanticOrRegister(nullptr);
    if (m_failed) return;
    if (Accept(";")) return;  // a declaration without a body
    const Token& open = Peek();
    if (!Is("{")) {
      Unexpected(open);
      return;
    }
    // An unclosed body is reported at its brace, not at the end of the file.
    int depth = 0;
    // Matches the braces before parsing. Without this pass a missing brace would surface as some
    // error far below it.
    for (size_t i = m_pos; i < m_tokens.size(); ++i) {
      const Token& t = m_tokens[i];
      if (t.kind == Token::End) {
        Fail(open, E_EOF, "unexpected end of file: '{' is not closed");
        return;
      }
      if (t.kind == Token::Punct && t.text == "{") ++depth;
      if (t.kind == Token::Punct && t.text == "}" && --depth == 0) break;
    }
    const size_t start = m_pos;
    f.body = Statement();
    if (m_failed) return;
    // Takes every identifier of the body, locals and member names too. The set is wider than the
    // true references but misses none written in the text.
    for (size_t i = start; i < m_pos; ++i)
      if (m_tokens[i].kind == Token::Ident) f.names.insert(m_tokens[i].text);
    m_program->functions.push_back(f);
  }

  // ---- function bodies ----

  ExprPtr Make(Expr::Kind kind, const Token& where, std::string text = std::string()) {
    auto e = std::make_shared<Expr>();
    e->kind = kind;
    e->where = where;
    e->text = std::move(text);
    return e;
  }

  // A type name at the cursor ("float3", "matrix<float, 2, 2>", a struct); its length in tokens, 0 if none.
  size_t TypeAhead(size_t ahead = 0) const {
    // Looks without consuming, so callers can decide before they commit.
    const Token& t = Peek(ahead);
    if (t.kind != Token::Ident) return 0;
    if ((t.text == "vector" || t.text == "matrix") && Is("<", ahead + 1)) {
      // Searches a few tokens for the closing ">". "vector<float, 3>" ends at offset 5, which
      // gives a length of 6; without a ">" it is no type.
      for (size_t k = ahead + 2; k < ahead + 10; ++k)
        if (Is(">", k)) return k - ahead + 1;
      return 0;
    }
    return TypeFromName(t.text, *m_program) ? 1 : 0;
  }

  void SkipAttributes() {
    // Matches "[loop]" and "[unroll(4)]" before a statement. A bracket followed by anything else
    // is left alone.
    while (Is("[") && Peek(1).kind == Token::Ident && (Is("]", 2) || Is("(", 2))) {
      Next();
      Next();
      if (Accept("(")) {
        while (!m_failed && !Accept(")")) {
          if (AtEnd()) return Unexpected(Peek());
          Next();
        }
      }
      Expect("]");
    }
  }

  bool DeclarationAhead() const {
    size_t k = 0;
    // Steps over modifiers such as "const" first; "in" and "out" do not start a local variable.
    while (Peek(k).kind == Token::Ident && IsModifier(Peek(k).text) && Peek(k).text != "in" && Peek(k).text != "out")
      ++k;
    size_t n = TypeAhead(k);
    // A name after the type makes a declaration: "float3 n" is one, while "float3(1, 2, 3)" is an
    // expression.
    return n && Peek(k + n).kind == Token::Ident;
  }

  StmtPtr MakeStmt(Stmt::Kind kind, const Token& where) {
    auto s = std::make_shared<Stmt>();
    s->kind = kind;
    s->where = where;
    return s;
  }

  // Leaves the semicolon to the caller, because a plain statement and a for header each expect it
  // themselves.
  StmtPtr LocalDeclaration() {
    StmtPtr s = MakeStmt(Stmt::Declare, Peek());
    bool isConst = false, isStatic = false;
    while (Peek().kind == Token::Ident && IsModifier(Peek().text)) {
      const std::string& m = Next().text;
      isConst |= m == "const";
      isStatic |= m == "static";
    }
    TypePtr type = ParseType();
    if (!type) return nullptr;
    do {
      LocalVar v;
      v.where = Peek();
      v.type = type;
      v.isConst = isConst;
      v.isStatic = isStatic;
      v.name = ExpectIdent();
      v.elements = ArraySize();
      while (Accept(":")) SemanticOrRegister(nullptr);
      if (Accept("=")) v.init = Initializer();
      if (m_failed) return nullptr;
      s->vars.push_back(v);
    } while (Accept(","));
    return s;
  }

  ExprPtr Initializer() {
    // Without a brace this is one expression up to the next comma. Lists may nest, and a comma
    // before the closing brace is accepted.
    if (!Is("{")) return Assignment();
    ExprPtr list = Make(Expr::InitList, Next());
    while (!m_failed && !Accept("}")) {
      list->args.push_back(Initializer());
      if (!Is("}") && !Expect(",")) return nullptr;
    }
    return m_failed ? nullptr : list;
  }

  StmtPtr Statement() {
    // Limits the recursion so that deeply nested input ends in an error instead of exhausting the
    // stack. The counter is shared with UnaryExpr, so statements and expressions add up.
    if (++m_nesting > 200) {
      Fail(Peek(), E_SYNTAX, "statements nested too deeply");
      return nullptr;
    }
    StmtPtr s = StatementInner();
    --m_nesting;
    return m_failed ? nullptr : s;
  }

  StmtPtr StatementInner() {
    // Attributes are dropped, leaving no trace in the tree.
    SkipAttributes();
    const Token& t = Peek();
    if (Accept("{")) {
      StmtPtr block = MakeStmt(Stmt::Block, t);
      while (!m_failed && !Accept("}")) {
        if (AtEnd()) {
          Unexpected(Peek());
          return nullptr;
        }
        block->body.push_back(Statement());
      }
      return block;
    }
    if (Accept(";")) return MakeStmt(Stmt::Empty, t);
    if (t.kind == Token::Ident) {
      const std::string word = t.text;
      if (word == "if") {
        Next();
        StmtPtr s = MakeStmt(Stmt::If, t);
        Expect("(");
        s->expr = Expression();
        Expect(")");
        // body[0] is the branch taken when true; body[1] exists only with an else. An else goes to
        // the nearest if, since the inner statement sees it first.
        s->body.push_back(Statement());
        if (Accept("else")) s->body.push_back(Statement());
        return s;
      }
      if (word == "for") {
        Next();
        StmtPtr s = MakeStmt(Stmt::For, t);
        Expect("(");
        // An empty statement fills body[0] when there is no initial part, so the loop body is
        // body[1] either way. A missing condition or step leaves `expr` or `step` unset.
        if (Is(";")) s->body.push_back(MakeStmt(Stmt::Empty, Peek()));
        else if (DeclarationAhead()) s->body.push_back(LocalDeclaration());
        else {
          StmtPtr init = MakeStmt(Stmt::Expression, Peek());
          init->expr = Expression();
          s->body.push_back(init);
        }
        Expect(";");
        if (!Is(";")) s->expr = Expression();
        Expect(";");
        if (!Is(")")) s->step = Expression();
        Expect(")");
        s->body.push_back(Statement());
        return s;
      }
      if (word == "while") {
        Next();
        StmtPtr s = MakeStmt(Stmt::While, t);
        Expect("(");
        s->expr = Expression();
        Expect(")");
        s->body.push_back(Statement());
        return s;
      }
      if (word == "do") {
        Next();
        // The body is read first but fills the same fields as a while loop: body[0] and expr.
        StmtPtr s = MakeStmt(Stmt::Do, t);
        s->body.push_back(Statement());
        if (!Accept("while")) Unexpected(Peek());
        Expect("(");
        s->expr = Expression();
        Expect(")");
        Expect(";");
        return s;
      }
      if (word == "break" || word == "continue" || word == "discard") {
        Next();
        Expect(";");
        return MakeStmt(word == "break" ? Stmt::Break : word == "continue" ? Stmt::Continue : Stmt::Discard, t);
      }
      if (word == "return") {
        Next();
        StmtPtr s = MakeStmt(Stmt::Return, t);
        if (!Is(";")) s->expr = Expression();
        Expect(";");
        return s;
      }
      // Reported by name here, since further on these words would give a less telling syntax
      // error.
      if (word == "struct" || word == "typedef" || word == "asm" || t.kind == Token::Asm) {
        Fail(t, E_UNSUPPORTED, "'" + word + "' is not supported inside a function");
        return nullptr;
      }
      // Tested after the keywords and before expressions, because both a declaration and a
      // constructor call begin with a type name.
      if (DeclarationAhead()) {
        StmtPtr s = LocalDeclaration();
        Expect(";");
        return s;
      }
    }
    if (t.kind == Token::Asm) {
      Fail(t, E_UNSUPPORTED, "'asm' blocks are not supported inside a function");
      return nullptr;
    }
    StmtPtr s = MakeStmt(Stmt::Expression, t);
    s->expr = Expression();
    Expect(";");
    return s;
  }

 public:
  // Joins comma expressions to the left: "a, b, c" becomes ((a, b), c). Lists whose commas
  // separate items call Assignment instead.
  ExprPtr Expression() {
    ExprPtr e = Assignment();
    while (!m_failed && Is(",")) {
      ExprPtr c = Make(Expr::Comma, Next());
      c->args = {e, Assignment()};
      e = c;
    }
    return m_failed ? nullptr : e;
  }
  bool AtEndOfInput() const { return AtEnd(); }
  ExprPtr InitializerOrExpression() { return Is("{") ? Initializer() : Expression(); }

 private:
  ExprPtr Assignment() {
    ExprPtr lhs = Conditional();
    static const char* ops[] = {"=", "+=", "-=", "*=", "/=", "%="};
    for (const char* op : ops) {
      if (!m_failed && Is(op) && Peek().kind == Token::Punct) {
        ExprPtr a = Make(Expr::Assign, Next(), op);
        // Recursing on the right makes "a = b = c" assign c to b first. Whether the left side can
        // be assigned is not checked here.
        a->args = {lhs, Assignment()};
        return a;
      }
    }
    return lhs;
  }

  ExprPtr Conditional() {
    ExprPtr c = BinaryLevel(0);
    if (m_failed || !Is("?")) return c;
    ExprPtr t = Make(Expr::Ternary, Next());
    // Both branches may hold a further "?:", so "a ? b : c ? d : e" reads as a ? b : (c ? d : e).
    ExprPtr a = Assignment();
    Expect(":");
    ExprPtr b = Assignment();
    t->args = {c, a, b};
    return t;
  }

  // Each level handles the operators of one row, and its operands come from the next, tighter row.
  // In "a + b * c" the "+" level therefore receives b * c as one operand.
  ExprPtr BinaryLevel(int level) {
    // Ordered from loosest to tightest binding; moving a row changes how expressions group.
    static const std::vector<std::vector<std::string>> levels = {
        {"||"}, {"&&"}, {"|"}, {"^"}, {"&"}, {"==", "!="}, {"<", ">", "<=", ">="}, {"+", "-"}, {"*", "/", "%"}};
    if (level == static_cast<int>(levels.size())) return UnaryExpr();
    ExprPtr lhs = BinaryLevel(level + 1);
    for (;;) {
      if (m_failed) return nullptr;
      const Token& t = Peek();
      if (t.kind != Token::Punct) return lhs;
      bool match = false;
      for (const std::string& op : levels[level]) match |= t.text == op;
      if (!match) return lhs;
      ExprPtr b = Make(Expr::Binary, Next(), t.text);
      b->args = {lhs, BinaryLevel(level + 1)};
      // The result becomes the left operand of the next round, so "a - b - c" is (a - b) - c.
      lhs = b;
    }
  }

  ExprPtr UnaryExpr() {
    // Brackets, casts and chains of signs come back through here, so one check bounds them.
    if (++m_nesting > 200) {
      Fail(Peek(), E_SYNTAX, "expression nested too deeply");
      return nullptr;
    }
    ExprPtr e = UnaryInner();
    --m_nesting;
    return m_failed ? nullptr : e;
  }

  ExprPtr UnaryInner() {
    const Token& t = Peek();
    if (t.kind == Token::Punct && (t.text == "-" || t.text == "+" || t.text == "!" || t.text == "~" || t.text == "++" ||
                                   t.text == "--")) {
      ExprPtr u = Make(Expr::Unary, Next(), t.text);
      // The operand includes its postfix parts: "-v.x" negates v.x.
      u->args = {UnaryExpr()};
      return u;
    }
    if (t.kind == Token::Punct && t.text == "(") {
      size_t n = TypeAhead(1);
      // "(float3)v" is a cast because the bracket closes right after the type. "(float3(1, 2, 3))"
      // fails this test and is read as a bracketed expression.
      if (n && Is(")", 1 + n)) {
        ExprPtr c = Make(Expr::Cast, Next());
        c->type = ParseType();
        Expect(")");
        // The cast takes a unary operand, so "(int)a + b" converts a alone.
        c->args = {UnaryExpr()};
        return c;
      }
    }
    return PostfixExpr(Primary());
  }

  ExprPtr Primary() {
    const Token& t = Peek();
    if (t.kind == Token::Number) return Make(Expr::Literal, Next(), t.text);
    if (t.kind == Token::Ident && (t.text == "true" || t.text == "false")) return Make(Expr::Literal, Next(), t.text);
    // Brackets leave no node; the shape of the tree already records the grouping.
    if (Accept("(")) {
      ExprPtr e = Expression();
      Expect(")");
      return e;
    }
    if (t.kind == Token::Ident) {
      size_t n = TypeAhead();
      if (n && Is("(", n)) {
        ExprPtr c = Make(Expr::Call, t, t.text);
        // A constructor such as "float4(a, 1)" is a Call whose type is set. Calls by function
        // name, made below, do not set it.
        c->type = ParseType();
        Arguments(c.get());
        return c;
      }
      Next();
      if (Is("(")) {
        ExprPtr c = Make(Expr::Call, t, t.text);
        Arguments(c.get());
        return c;
      }
      return Make(Expr::Name, t, t.text);
    }
    Unexpected(t);
    return nullptr;
  }

  void Arguments(Expr* call) {
    Expect("(");
    while (!m_failed && !Accept(")")) {
      // Assignment leaves commas alone, so each one separates two arguments.
      call->args.push_back(Assignment());
      if (!Is(")") && !Expect(",")) return;
    }
  }

  // Wraps the expression from the inside out: "a.b[1].x" becomes member x of index 1 of member b
  // of a.
  ExprPtr PostfixExpr(ExprPtr e) {
    for (;;) {
      // Also catches a null from Primary, which comes with a recorded failure.
      if (m_failed) return nullptr;
      const Token& t = Peek();
      if (Accept(".")) {
        ExprPtr m = Make(Expr::Member, t, ExpectIdent());
        m->args = {e};
        e = m;
      } else if (Accept("[")) {
        ExprPtr i = Make(Expr::Index, t);
        i->args = {e, Expression()};
        Expect("]");
        e = i;
      } else if (t.kind == Token::Punct && (t.text == "++" || t.text == "--")) {
        ExprPtr p = Make(Expr::Postfix, Next(), t.text);
        p->args = {e};
        e = p;
      } else {
        return e;
      }
    }
  }

 private:

  // A reference, so the list must outlive the parser; it must also be non-empty and end with End.
  const std::vector<Token>& m_tokens;
  Program* m_program;
  Diagnostics* m_diag;
  size_t m_pos = 0;
  int m_nesting = 0;
  bool m_failed = false;
  bool m_packRowMajor = false;  // #pragma pack_matrix(row_major)
};

}  // namespace

// Cuts the lines into tokens that carry file, line and column for messages. After an error the
// scan stops, but the End token is still added, so the result alone does not show success.
std::vector<Token> Tokenize(const std::vector<SourceLine>& lines, Diagnostics* diag) {
  std::vector<Token> tokens;
  size_t li = 0, pos = 0;
  // Stamps the token with the line `li` stands on at that moment, so it has to be called before
  // the scan moves to another line. Columns count from 1.
  auto make = [&](Token::Kind kind, std::string text, size_t col) {
    Token t;
    t.kind = kind;
    t.text = std::move(text);
    t.file = lines[li].file;
    t.line = lines[li].line;
    t.col = static_cast<int>(col) + 1;
    return t;
  };
  static const char* twoChar[] = {"==", "!=", "<=", ">=", "&&", "||", "++", "--", "+=", "-=", "*=", "/=", "::"};
  while (li < lines.size()) {
    const std::string& s = lines[li].text;
    // Tokens end with their line; asm blocks are the exception and advance `li` themselves.
    if (pos >= s.size()) {
      ++li;
      pos = 0;
      continue;
    }
    char c = s[pos];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++pos;
      continue;
    }
    size_t start = pos;
    // Blanks and tabs have been skipped above, so what is caught here is other control characters
    // and bytes outside ASCII, wherever a token should start.
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(c));
      diag->Error(lines[li].file, lines[li].line, static_cast<int>(start) + 1, E_SYNTAX,
                  std::string("syntax error: invalid character ") + hex);
      break;
    }
    if (IsIdentStart(c)) {
      while (pos < s.size() && IsIdentChar(s[pos])) ++pos;
      std::string word = s.substr(start, pos - start);
      // asm { ... }: the block's raw text, lines kept, up to the closing brace.
      size_t p = pos;
      while (p < s.size() && std::isspace(static_cast<unsigned char>(s[p]))) ++p;
      // The brace may stand on a later line with blank ones between. The position moves there only
      // once the brace is found; otherwise "asm" stays an ordinary name.
      size_t peekLine = li;
      if (Lower(word) == "asm" && p >= s.size()) {
        while (peekLine + 1 < lines.size() && lines[peekLine + 1].text.find_first_not_of(" \t\r") == std::string::npos)
          ++peekLine;
        if (peekLine + 1 < lines.size()) {
          const std::string& n = lines[peekLine + 1].text;
          size_t q = n.find_first_not_of(" \t\r");
          if (q != std::string::npos && n[q] == '{') {
            li = peekLine + 1;
            p = q;
          }
        }
      }
      const std::string& cur = lines[li].text;
      if (Lower(word) == "asm" && p < cur.size() && cur[p] == '{') {
        // Made after the move, so the token has the brace's line, which is also the line where the
        // block's text begins.
        Token t = make(Token::Asm, std::string(), start);
        std::string body;
        size_t q = p + 1;
        bool closed = false;
        while (li < lines.size()) {
          const std::string& l = lines[li].text;
          // The first "}" closes the block; braces inside it are not counted.
          size_t close = l.find('}', q);
          if (close != std::string::npos) {
            body += l.substr(q, close - q);
            pos = close + 1;
            closed = true;
            break;
          }
          body += l.substr(std::min(q, l.size())) + "\n";
          // Lines the preprocessor dropped still count, so the block's line numbers hold.
          if (li + 1 < lines.size())
            for (int gap = lines[li].line + 1; gap < lines[li + 1].line && body.size() < (1u << 20); ++gap) body += "\n";
          ++li;
          q = 0;
        }
        if (!closed) {
          // Uses the position saved in t, because `li` is now past the last line.
          diag->Error(t.file, t.line, t.col, E_EOF, "unexpected end of file in asm block");
          break;
        }
        t.text = body;
        tokens.push_back(t);
        continue;
      }
      tokens.push_back(make(Token::Ident, word, start));
      continue;
    }
    // A dot starts a number only before a digit: ".5" is a number, the dot in "v.x" is not.
    if (std::isdigit(static_cast<unsigned char>(c)) ||
        (c == '.' && pos + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[pos + 1])))) {
      if (c == '0' && pos + 1 < s.size() && (s[pos + 1] == 'x' || s[pos + 1] == 'X')) {
        pos += 2;
        while (pos < s.size() && std::isxdigit(static_cast<unsigned char>(s[pos]))) ++pos;
      } else {
        while (pos < s.size() && (std::isdigit(static_cast<unsigned char>(s[pos])) || s[pos] == '.')) ++pos;
        if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
          ++pos;
          if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) ++pos;
          while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) ++pos;
        }
      }
      while (pos < s.size() && std::strchr("fFhHlLuU", s[pos])) ++pos;
      // The text keeps its suffix, as in "1.5f"; NumbersOf removes it when converting.
      tokens.push_back(make(Token::Number, s.substr(start, pos - start), start));
      continue;
    }
    if (c == '"') {
      std::string text;
      ++pos;
      while (pos < s.size() && s[pos] != '"') {
        // Knows \n and \t; any other escaped character stands for itself, which lets \" appear
        // inside a string.
        if (s[pos] == '\\' && pos + 1 < s.size()) {
          ++pos;
          text += s[pos] == 'n' ? '\n' : s[pos] == 't' ? '\t' : s[pos];
        } else {
          text += s[pos];
        }
        ++pos;
      }
      if (pos >= s.size()) {
        diag->Error(lines[li].file, lines[li].line, static_cast<int>(start) + 1, E_SYNTAX, "newline in string");
        break;
      }
      ++pos;
      tokens.push_back(make(Token::String, text, start));
      continue;
    }
    // Starts with the single character and prefers a two-character operator, so "<=" is one token
    // and not "<" and "=".
    std::string op(1, c);
    for (const char* two : twoChar)
      if (s.compare(pos, 2, two) == 0) op = two;
    pos += op.size();
    tokens.push_back(make(Token::Punct, op, start));
  }
  // Placed just behind the last character, so that "unexpected end of file" points there. Empty
  // input still gets a valid position.
  Token end;
  end.kind = Token::End;
  end.file = lines.empty() ? std::string("memory") : lines.back().file;
  end.line = lines.empty() ? 1 : lines.back().line;
  end.col = lines.empty() ? 1 : static_cast<int>(lines.back().text.size()) + 1;
  tokens.push_back(end);
  return tokens;
}

bool ParseProgram(const std::vector<Token>& tokens, Program* program, Diagnostics* diag) {
  // The parser reads the last token when it looks past the end, so an empty list must not reach
  // it.
  if (tokens.empty()) return false;
  Parser parser(tokens, program, diag);
  return parser.Run();
}

ExprPtr ParseExpression(const std::vector<Token>& tokens, const Program& program, Diagnostics* diag) {
  // Copied because the parser needs an End token, which a stored value list lacks.
  std::vector<Token> list = tokens;
  Token end;
  end.kind = Token::End;
  if (!list.empty()) end.file = list.back().file, end.line = list.back().line, end.col = list.back().col + 1;
  list.push_back(end);
  // The parser only reads the program's struct names here.
  Parser parser(list, const_cast<Program*>(&program), diag);
  ExprPtr e = parser.InitializerOrExpression();
  // The whole list has to be used up: "1 2" parses its first number and is then refused.
  if (e && !parser.AtEndOfInput()) {
    diag->Error(list.front().file, list.front().line, list.front().col, E_SYNTAX, "syntax error: unexpected token");
    return nullptr;
  }
  return diag->Failed() ? nullptr : e;
}

// Looks up structs first, so a user's struct can take a built-in name. Object types match in any
// case, numeric ones exactly. Built-in types are made anew on each call, so compare their contents
// and not their pointers.
TypePtr TypeFromName(const std::string& name, const Program& program) {
  auto found = program.structs.find(name);
  if (found != program.structs.end()) return found->second;
  std::string lower = Lower(name);
  static const std::pair<const char*, D3DXPARAMETER_TYPE> objects[] = {
      {"sampler", D3DXPT_SAMPLER},          {"sampler1d", D3DXPT_SAMPLER1D},   {"sampler2d", D3DXPT_SAMPLER2D},
      {"sampler3d", D3DXPT_SAMPLER3D},      {"samplercube", D3DXPT_SAMPLERCUBE}, {"texture", D3DXPT_TEXTURE},
      {"texture1d", D3DXPT_TEXTURE1D},      {"texture2d", D3DXPT_TEXTURE2D},   {"texture3d", D3DXPT_TEXTURE3D},
      {"texturecube", D3DXPT_TEXTURECUBE},  {"string", D3DXPT_STRING},         {"vertexshader", D3DXPT_VERTEXSHADER},
      {"pixelshader", D3DXPT_PIXELSHADER}};
  for (const auto& o : objects)
    if (lower == o.first) return Object(o.second, name);
  if (name == "void") {
    auto v = std::make_shared<Type>();
    v->name = name;
    return v;
  }
  if (name == "vector") return Numeric(D3DXPT_FLOAT, 1, 4, name);
  if (name == "matrix") return Numeric(D3DXPT_FLOAT, 4, 4, name);
  // Several names share one type: half and double count as float, uint and dword as int.
  static const std::pair<const char*, D3DXPARAMETER_TYPE> scalars[] = {
      {"float", D3DXPT_FLOAT}, {"half", D3DXPT_FLOAT}, {"double", D3DXPT_FLOAT}, {"int", D3DXPT_INT},
      {"uint", D3DXPT_INT},    {"dword", D3DXPT_INT},  {"bool", D3DXPT_BOOL}};
  for (const auto& s : scalars) {
    size_t n = std::strlen(s.first);
    if (name.compare(0, n, s.first) != 0) continue;
    // What follows the base name gives the shape: "float4x3" leaves "4x3", so 4 rows and 3
    // columns. "float3" is one row of 3. Any other rest, such as "float5", matches nothing.
    std::string dims = name.substr(n);
    if (dims.empty()) return Numeric(s.second, 1, 1, name);
    if (dims.size() == 1 && dims[0] >= '1' && dims[0] <= '4') return Numeric(s.second, 1, static_cast<UINT>(dims[0] - '0'), name);
    if (dims.size() == 3 && dims[0] >= '1' && dims[0] <= '4' && dims[1] == 'x' && dims[2] >= '1' && dims[2] <= '4')
      return Numeric(s.second, static_cast<UINT>(dims[0] - '0'), static_cast<UINT>(dims[2] - '0'), name);
  }
  return nullptr;
}

// Collects the names used by `entry` and by the functions it leads to, breadth first. The result
// mixes globals, locals and functions; callers test it for the names they care about. The entry's
// own name is in it only if some visited function mentions it.
std::set<std::string> ReachableNames(const Program& program, const std::string& entry) {
  std::set<std::string> names, visited;
  std::deque<std::string> pending{entry};
  while (!pending.empty()) {
    std::string fn = pending.front();
    pending.pop_front();
    // A function is expanded once, so recursion in the text does not loop here.
    if (!visited.insert(fn).second) continue;
    for (const Function& f : program.functions) {
      // Goes on through the whole list, so overloads with the same name all contribute.
      if (f.name != fn) continue;
      for (const std::string& n : f.names) {
        names.insert(n);
        // Names that are no function may be queued as well; they match nothing above and drop out.
        if (!visited.count(n)) pending.push_back(n);
      }
    }
  }
  return names;
}

// Flattens a constant initializer: "{ 1, -2.5, float2(3, 4) }" gives 1, -2.5, 3, 4. Braces and
// constructors add no structure. Anything that needs evaluating, such as a variable or "*",
// returns false, and `values` may then hold a partial list.
bool NumbersOf(const std::vector<Token>& tokens, std::vector<float>* values) {
  values->clear();
  bool negate = false;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (t.kind == Token::Number) {
      std::string text = t.text;
      while (!text.empty() && std::strchr("fFhHlLuU", text.back())) text.pop_back();
      float v = text.compare(0, 2, "0x") == 0 || text.compare(0, 2, "0X") == 0
                    ? static_cast<float>(std::strtoul(text.c_str(), nullptr, 16))
                    : std::strtof(text.c_str(), nullptr);
      values->push_back(negate ? -v : v);
      negate = false;
    } else if (t.kind == Token::Ident && (t.text == "true" || t.text == "false")) {
      values->push_back(t.text == "true" ? 1.0f : 0.0f);
    } else if (t.kind == Token::Punct && t.text == "-") {
      // The sign waits for the next number, and a second minus cancels it.
      negate = !negate;
    } else if (t.kind == Token::Punct && (t.text == "{" || t.text == "}" || t.text == "," || t.text == "(" ||
                                          t.text == ")" || t.text == "+")) {
    } else if (t.kind == Token::Ident && i + 1 < tokens.size() && tokens[i + 1].text == "(") {
      // A constructor such as float4(...).
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace shader
