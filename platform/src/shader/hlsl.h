// The HLSL reader: tokens and the top-level structure of an HLSL or effect text (structs, uniform
// globals with types, semantics, registers, annotations and initialisers, functions with their
// parameters, bodies as syntax trees and the names they use, techniques and passes with state
// assignments). Types of expressions are worked out when a body is translated (shader/hlsl_glsl.h).
#pragma once

#include <d3dx9shader.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "shader/preprocess.h"

namespace shader {

struct Token {
  enum Kind { Ident, Number, String, Punct, Asm, End } kind = End;
  std::string text;  // Asm: the block's text between the braces
  std::string file;
  int line = 0, col = 0;
};

struct Type;
struct Member {
  std::string name;
  std::shared_ptr<Type> type;
  UINT elements = 0;  // 0: not an array
  std::string semantic;
};

struct Type {
  D3DXPARAMETER_CLASS cls = D3DXPC_SCALAR;
  D3DXPARAMETER_TYPE type = D3DXPT_VOID;
  UINT rows = 1, columns = 1;
  std::string name;              // the type's name as written (struct name for structs)
  std::vector<Member> members;   // structs
};
using TypePtr = std::shared_ptr<Type>;

struct Annotation {
  std::string name;
  TypePtr type;
  std::vector<Token> value;  // tokens of the value
};

struct StateAssignment {
  std::string name;
  int index = -1;  // Name[index]
  std::vector<Token> value;
  Token where;
};

struct Variable {
  std::string name;
  TypePtr type;
  UINT elements = 0;
  std::string semantic;
  bool isStatic = false, isShared = false;
  bool rowMajor = false, columnMajor = false;
  char registerSet = 0;  // 'c', 's', 'b', 'i' for an explicit register(...)
  int registerIndex = -1;
  std::vector<Annotation> annotations;
  std::vector<Token> initializer;           // tokens after "=" (values)
  std::vector<StateAssignment> samplerStates;  // sampler_state { ... }
  Token where;
};

// Syntax trees of function bodies.
struct Expr;
struct Stmt;
using ExprPtr = std::shared_ptr<Expr>;
using StmtPtr = std::shared_ptr<Stmt>;

struct Expr {
  enum Kind {
    Literal,    // text: the number, "true" or "false"
    Name,       // text: the identifier
    Unary,      // text: "-", "+", "!", "~", "++", "--" (prefix); args[0]
    Postfix,    // text: "++" or "--"; args[0]
    Binary,     // text: the operator; args[0], args[1]
    Assign,     // text: "=", "+=", ...; args[0] the target, args[1] the value
    Ternary,    // args: condition, then, else
    Call,       // text: the function or type name; args: the arguments
    Member,     // text: the member or swizzle; args[0]
    Index,      // args[0][args[1]]
    Cast,       // type; args[0]
    InitList,   // { args... }
    Comma,      // args[0], args[1]
  } kind = Literal;
  std::string text;
  std::vector<ExprPtr> args;
  TypePtr type;  // Cast, and Call when it names a type
  Token where;
};

struct LocalVar {
  std::string name;
  TypePtr type;
  UINT elements = 0;
  ExprPtr init;
  bool isConst = false, isStatic = false;
  Token where;
};

struct Stmt {
  enum Kind { Block, Declare, Expression, If, For, While, Do, Break, Continue, Return, Discard, Empty } kind = Empty;
  std::vector<StmtPtr> body;  // Block: statements; If: then[, else]; loops: the body (For: init, body)
  std::vector<LocalVar> vars;  // Declare
  ExprPtr expr;                // Expression, Return value, loop and if condition
  ExprPtr step;                // For
  Token where;
};

struct Parameter {
  std::string name;
  TypePtr type;
  UINT elements = 0;
  std::string semantic;
  bool in = true, out = false, uniform = false;
  ExprPtr defaultValue;  // "= value": what a call that leaves the argument out passes
  Token where;
};

struct Function {
  std::string name;
  TypePtr returnType;
  std::string semantic;
  std::vector<Parameter> params;
  std::set<std::string> names;  // identifiers its body uses
  StmtPtr body;                 // null for a declaration without a body
  Token where;
};

struct Pass {
  std::string name;
  std::vector<Annotation> annotations;
  std::vector<StateAssignment> states;
};

struct Technique {
  std::string name;
  std::vector<Annotation> annotations;
  std::vector<Pass> passes;
};

struct Program {
  std::vector<SourceLine> source;  // the preprocessed text the program was read from
  std::map<std::string, TypePtr> structs;
  std::vector<TypePtr> structOrder;  // structs in the order they were declared
  std::vector<Variable> globals;
  std::vector<Function> functions;
  std::vector<Technique> techniques;
};

std::vector<Token> Tokenize(const std::vector<SourceLine>& lines, Diagnostics* diag);
// Reads the top-level structure; false with errors on a visible syntax error.
bool ParseProgram(const std::vector<Token>& tokens, Program* program, Diagnostics* diag);

// Reads a type name ("float4x3", "matrix", "sampler2D", a struct name); null when unknown.
TypePtr TypeFromName(const std::string& name, const Program& program);

// Names used by the function and every function it calls, transitively.
std::set<std::string> ReachableNames(const Program& program, const std::string& entry);

// Numbers of an initialiser or annotation value ("{1, 2, 3}", "float4(1, 2, 3, 4)", "-0.5",
// "true"); false when it holds anything else.
bool NumbersOf(const std::vector<Token>& tokens, std::vector<float>* values);

// Reads an expression from tokens (an initialiser); null with an error when it is not one.
ExprPtr ParseExpression(const std::vector<Token>& tokens, const Program& program, Diagnostics* diag);

}  // namespace shader
