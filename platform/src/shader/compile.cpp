/*
 * Turns HLSL text into a shader token stream made of a short assembled body, a constant table and
 * the program itself in carried blocks. CompileText preprocesses, tokenizes and parses, then
 * CompileEntry gives the reachable uniforms their registers, builds the table, generates and
 * assembles the body, and test-translates the program. The order matters: the table needs final
 * registers, and the translation reads them back from the table. The stages share one Diagnostics,
 * and its failure state decides what the caller receives.
 */
#include "shader/compile.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "shader/assembler.h"
#include "shader/buffer.h"
#include "shader/ctab.h"
#include "shader/hlsl_glsl.h"
#include "shader/token_glsl.h"
#include "shader/tokens.h"

namespace shader {
namespace {

enum : int { E_ENTRY = 3501, E_PROFILE = 3539, E_OVERLAP = 4500, E_TOO_MANY = 4550 };

// The cast to unsigned char is needed because toupper is undefined for negative char values.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

struct Semantic {
  std::string name;  // upper case, without the index
  UINT index = 0;
};

// Splits off trailing digits as the index: "texcoord3" gives TEXCOORD and 3, "COLOR" gives index
// 0. A suffix of four or more digits also gives 0, which keeps stoul in range. For text of digits
// alone, find_last_not_of returns npos, d wraps to 0, the name is empty and the result is false.
bool SplitSemantic(const std::string& text, Semantic* out) {
  if (text.empty()) return false;
  std::string upper = Upper(text);
  size_t d = upper.find_last_not_of("0123456789") + 1;
  out->name = upper.substr(0, d);
  out->index = d < upper.size() && upper.size() - d < 4 ? static_cast<UINT>(std::stoul(upper.substr(d))) : 0;
  return !out->name.empty();
}

// Semantics of a parameter or return value, struct members expanded.
void Collect(const TypePtr& type, const std::string& semantic, std::vector<Semantic>* out, int depth = 0) {
  // The depth limit bounds the recursion through nested structs. A struct's own semantic is
  // ignored in favour of those on its members.
  if (!type || depth > 8) return;
  if (type->cls == D3DXPC_STRUCT) {
    for (const Member& m : type->members) Collect(m.type, m.semantic, out, depth + 1);
    return;
  }
  Semantic s;
  if (SplitSemantic(semantic, &s)) out->push_back(s);
}

// var points into program.globals or into CompileEntry's local uniformParams, so neither vector
// may change while allocations are in use.
struct Allocation {
  CtabEntry entry;
  const Variable* var = nullptr;
  bool explicitRegister = false;
};

UINT FloatRegisterLimit(uint32_t version) {
  if (IsVertexVersion(version)) return 256;
  UINT major = MajorOf(version);
  return major < 2 ? 8 : major == 2 ? 32 : 224;
}

}  // namespace

uint32_t ProfileVersion(const std::string& profile) {
  std::string p = profile;
  for (char& c : p) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (p.size() < 6 || p[2] != '_') return 0;
  // These profiles share minor version 1, so "ps_2_b" gives 0xFFFF0201. That nonzero minor is what
  // later lets a pixel shader use int and bool registers.
  if (p == "vs_2_a" || p == "ps_2_a" || p == "ps_2_b") return (p[0] == 'v' ? 0xFFFE0000u : 0xFFFF0000u) | 0x0201;
  // ParseVersionName takes more spellings than are valid compile targets, so these are turned away
  // before it is asked.
  if (p == "vs_1_0" || p == "ps_1_0" || p.find('.') != std::string::npos || p.substr(3) == "2_x") return 0;
  return ParseVersionName(p);
}

bool CompileEntry(const Program& program, const std::string& entry, const std::string& profile, DWORD flags,
                  const Token& where, std::vector<uint32_t>* tokens, Diagnostics* diag) {
  const uint32_t version = ProfileVersion(profile);
  if (!version) {
    diag->Error(where.file, where.line, where.col, E_PROFILE, "invalid target or profile '" + profile + "'");
    return false;
  }
  const Function* fn = nullptr;
  // The loop does not stop at a match, so the last function with this name is the entry point.
  for (const Function& f : program.functions)
    if (f.name == entry) fn = &f;
  if (!fn) {
    diag->Error(where.file, where.line, where.col, E_ENTRY, "'" + entry + "': entrypoint not found");
    return false;
  }
  const bool vertex = IsVertexVersion(version);
  const UINT major = MajorOf(version), minor = version & 0xFF;
  // Without these register sets, as on ps_2_0, ints and bools are placed in float registers
  // instead.
  const bool intBoolRegisters = vertex ? major >= 2 : (major == 3 || (major == 2 && minor != 0));
  std::set<std::string> used = ReachableNames(program, entry);

  // Constants: the uniforms the entry point reaches, in declaration order.
  std::vector<Allocation> allocations;
  // Uniform parameters become variables named with a leading "$", so parameter x and global x stay
  // separate entries. They carry no register request and are kept even if the body does not use
  // them.
  std::vector<Variable> uniformParams;
  for (const Parameter& p : fn->params) {
    if (!p.uniform) continue;
    Variable v;
    v.name = "$" + p.name;
    v.type = p.type;
    v.elements = p.elements;
    v.where = fn->where;
    uniformParams.push_back(v);
  }
  std::vector<const Variable*> candidates;
  for (const Variable& v : program.globals)
    if (!v.isStatic && used.count(v.name)) candidates.push_back(&v);
  // Takes addresses of vector elements, so uniformParams must be complete by now; a later
  // push_back could leave them dangling.
  for (const Variable& v : uniformParams) candidates.push_back(&v);
  for (const Variable* v : candidates) {
    const Type& t = *v->type;
    Allocation a;
    a.var = v;
    a.entry.name = v->name;
    a.entry.type = v->type;
    a.entry.elements = v->elements;
    // A layout written on the variable wins; the compile flag only affects variables that state
    // neither.
    a.entry.rowMajor = v->rowMajor || ((flags & D3DXSHADER_PACKMATRIX_ROWMAJOR) && !v->columnMajor);
    UINT elements = v->elements ? v->elements : 1;
    if (t.cls == D3DXPC_OBJECT) {
      if (t.type < D3DXPT_SAMPLER || t.type > D3DXPT_SAMPLERCUBE) continue;
      a.entry.set = D3DXRS_SAMPLER;
      a.entry.count = elements;
    } else if (t.cls == D3DXPC_STRUCT || t.type == D3DXPT_FLOAT || !intBoolRegisters) {
      a.entry.set = D3DXRS_FLOAT4;
      // The product is taken in 64 bits and capped at 1048576, far above any register limit, so a
      // huge array is refused by claim instead of wrapping to a small count.
      a.entry.count = static_cast<UINT>(std::min<uint64_t>(uint64_t(RegistersOf(t, a.entry.rowMajor)) * elements, 1u << 20));
    } else if (t.type == D3DXPT_BOOL) {
      a.entry.set = D3DXRS_BOOL;
      // Bools take one register per component: a bool3 array of 2 needs 1 * 3 * 2 = 6.
      a.entry.count = t.rows * t.columns * elements;
    } else if (t.type == D3DXPT_INT) {
      a.entry.set = D3DXRS_INT4;
      a.entry.count = RegistersOf(t, a.entry.rowMajor) * elements;
    } else {
      continue;
    }
    char letter = a.entry.set == D3DXRS_SAMPLER ? 's' : a.entry.set == D3DXRS_BOOL ? 'b'
                                                   : a.entry.set == D3DXRS_INT4  ? 'i' : 'c';
    if (v->registerSet) {
      // A request for a c register moves an int or bool to the float set, and the count is redone
      // because float registers are counted per row or column, not per component.
      if (v->registerSet == 'c' && letter != 'c' && a.entry.set != D3DXRS_SAMPLER) {
        a.entry.set = D3DXRS_FLOAT4;
        a.entry.count = static_cast<UINT>(std::min<uint64_t>(uint64_t(RegistersOf(t, a.entry.rowMajor)) * elements, 1u << 20));
        letter = 'c';
      }
      // A request whose letter does not match the variable's set is ignored, and the variable is
      // placed automatically.
      if (v->registerSet == letter) {
        a.explicitRegister = true;
        a.entry.index = static_cast<UINT>(v->registerIndex);
      }
    }
    allocations.push_back(a);
  }

  // Explicit registers first, then the first free run for the others.
  std::map<D3DXREGISTER_SET, std::vector<std::string>> owners;
  // Indexed by D3DXREGISTER_SET, so the order must stay bool, int4, float4, sampler.
  const UINT limits[] = {16, 16, FloatRegisterLimit(version), vertex ? 4u : 16u};
  // Marks an entry's registers with its owner's name; an empty string means free. A failure may
  // leave some registers marked, which is harmless only because both callers then abandon the
  // compile.
  auto claim = [&](Allocation& a) {
    std::vector<std::string>& regs = owners[a.entry.set];
    UINT limit = limits[a.entry.set];
    if (a.entry.index + a.entry.count > limit) {
      diag->Error(a.var->where.file, a.var->where.line, a.var->where.col, E_TOO_MANY,
                  "'" + a.var->name + "' does not fit in the registers of " + profile);
      return false;
    }
    if (regs.size() < limit) regs.resize(limit);
    for (UINT r = a.entry.index; r < a.entry.index + a.entry.count; ++r) {
      if (!regs[r].empty()) {
        diag->Error(a.var->where.file, a.var->where.line, a.var->where.col, E_OVERLAP,
                    "'" + a.var->name + "' overlaps the registers of '" + regs[r] + "'");
        return false;
      }
      regs[r] = a.var->name;
    }
    return true;
  };
  for (Allocation& a : allocations)
    if (a.explicitRegister && !claim(a)) return false;
  for (Allocation& a : allocations) {
    if (a.explicitRegister) continue;
    std::vector<std::string>& regs = owners[a.entry.set];
    regs.resize(limits[a.entry.set]);
    UINT start = 0;
    // First fit: r counts the free registers before a taken one, and the search resumes just past
    // it. With count 4 and only c2 taken, r stops at 2, start becomes 3, and c3 to c6 are chosen.
    while (start + a.entry.count <= regs.size()) {
      UINT r = 0;
      while (r < a.entry.count && regs[start + r].empty()) ++r;
      if (r == a.entry.count) break;
      start += r + 1;
    }
    // If no run was long enough, start + count exceeds the limit here, so claim reports that the
    // variable does not fit.
    a.entry.index = start;
    if (!claim(a)) return false;
  }

  // Default values from initialisers, laid out by the same rules the table's writers use.
  std::vector<CtabEntry> entries;
  for (const Allocation& a : allocations) entries.push_back(a.entry);
  // Built first without defaults, because the tree read from it is what maps initialiser values to
  // registers. The data proper starts after two leading tokens.
  std::vector<uint32_t> table = BuildCtab(entries, version, profile, flags);
  ConstantTree tree;
  if (tree.Read(reinterpret_cast<const uint8_t*>(&table[2]), (table.size() - 2) * 4)) {
    bool anyDefault = false;
    for (size_t i = 0; i < allocations.size(); ++i) {
      std::vector<float> values;
      if (allocations[i].var->initializer.empty() || !NumbersOf(allocations[i].var->initializer, &values) ||
          values.empty() || entries[i].set == D3DXRS_SAMPLER)
        continue;
      ConstantTree::Writes writes;
      // Pairs the tree's constants with allocations by position, so building and reading the table
      // must keep the order of entries.
      tree.Fill(tree.TopLevel()[i], values.data(), values.size(), &writes);
      std::vector<float>& image = entries[i].defaults;
      // The image holds four floats per register, counted from the entry's first one: for an entry
      // at c5, a write to c7 lands at offset (7 - 5) * 4 = 8. Registers the initialiser does not
      // reach stay zero.
      image.assign(entries[i].count * 4, 0.0f);
      for (const auto& w : writes.floats)
        std::copy(w.second.begin(), w.second.end(), image.begin() + (w.first - entries[i].index) * 4);
      for (const auto& w : writes.ints)
        for (int c = 0; c < 4; ++c) image[(w.first - entries[i].index) * 4 + c] = static_cast<float>(w.second[c]);
      // A bool sets only the first of its register's four floats.
      for (const auto& w : writes.bools) image[(w.first - entries[i].index) * 4] = w.second ? 1.0f : 0.0f;
      anyDefault = true;
    }
    if (anyDefault) table = BuildCtab(entries, version, profile, flags);
  }

  // The body: declare inputs, outputs and samplers, then move the first input to every output.
  std::vector<Semantic> inputs, outputs;
  for (const Parameter& p : fn->params) {
    if (p.uniform) continue;
    // A parameter flagged both in and out is collected in both lists.
    if (p.in) Collect(p.type, p.semantic, &inputs);
    if (p.out) Collect(p.type, p.semantic, &outputs);
  }
  Collect(fn->returnType, fn->semantic, &outputs);
  std::string text = profile + "\n";
  std::string source;
  std::vector<std::string> moves;
  UINT nextInput = 0;
  for (const Semantic& s : inputs) {
    std::string usage = s.name == "POSITION" ? "position" : s.name == "NORMAL" ? "normal"
                      : s.name == "TEXCOORD" ? "texcoord" : s.name == "COLOR" ? "color"
                      : s.name == "TANGENT" ? "tangent" : s.name == "BINORMAL" ? "binormal"
                      : s.name == "BLENDWEIGHT" ? "blendweight" : s.name == "BLENDINDICES" ? "blendindices"
                      : s.name == "PSIZE" ? "psize" : s.name == "FOG" ? "fog" : "";
    std::string reg;
    if (vertex) {
      if (usage.empty() || nextInput >= 16) continue;
      reg = "v" + std::to_string(nextInput++);
      text += "dcl_" + usage + std::to_string(s.index) + " " + reg + "\n";
    } else if (major >= 3) {
      // These two are declared but leave reg empty, so they never become the source of the moves.
      if (s.name == "VPOS") text += "dcl vPos.xy\n";
      if (s.name == "VFACE") text += "dcl vFace\n";
      if (usage.empty() || nextInput >= 10) continue;
      reg = "v" + std::to_string(nextInput++);
      text += "dcl_" + usage + std::to_string(s.index) + " " + reg + "\n";
    } else if (s.name == "TEXCOORD" && s.index < 8 && (major >= 2 || s.index < 4)) {
      reg = "t" + std::to_string(s.index);
      // Pixel shader 1.4 copies the coordinate to r1 and reads it there; earlier 1.x versions load
      // it in place with texcoord and read the t register itself.
      text += major >= 2 ? "dcl " + reg + "\n" : (minor >= 4 ? "texcrd r1.rgb, " + reg + "\n" : "texcoord " + reg + "\n");
      if (major < 2) reg = minor >= 4 ? "r1" : reg;
    } else if (s.name == "COLOR" && s.index < 2) {
      reg = "v" + std::to_string(s.index);
      if (major >= 2) text += "dcl " + reg + "\n";
    }
    // Only the first input that got a register feeds the outputs; later ones are merely declared.
    if (source.empty() && !reg.empty()) source = reg;
  }
  for (const Allocation& a : allocations) {
    if (a.entry.set != D3DXRS_SAMPLER || (vertex && major < 3) || (!vertex && major < 2)) continue;
    const char* kind = a.entry.type->type == D3DXPT_SAMPLERCUBE ? "cube" : a.entry.type->type == D3DXPT_SAMPLER3D ? "volume" : "2d";
    for (UINT e = 0; e < a.entry.count; ++e) text += std::string("dcl_") + kind + " s" + std::to_string(a.entry.index + e) + "\n";
  }
  if (source.empty()) {
    // No input: a constant of zeros in a register the table leaves free.
    std::vector<std::string>& regs = owners[D3DXRS_FLOAT4];
    regs.resize(FloatRegisterLimit(version));
    // Looks just above the highest used register: with c0 to c3 taken, k drops to 4. If the last
    // register is taken, it scans from c0 for a gap. With none free, source stays empty and no
    // moves are written.
    UINT k = static_cast<UINT>(regs.size());
    while (k > 0 && regs[k - 1].empty()) --k;
    if (k >= regs.size()) k = 0;
    while (k < regs.size() && !regs[k].empty()) ++k;
    if (k < regs.size()) {
      text += "def c" + std::to_string(k) + ", 0, 0, 0, 0\n";
      source = "c" + std::to_string(k);
    }
  }
  UINT nextOutput = 0;
  bool colorWritten = false;
  for (const Semantic& s : outputs) {
    std::string reg;
    // Version 3 vertex outputs are numbered in order of appearance and need a dcl, while earlier
    // versions write to fixed register names. Semantics not matched get no register.
    if (vertex && major >= 3) {
      std::string usage = s.name == "POSITION" ? "position" : s.name == "TEXCOORD" ? "texcoord"
                        : s.name == "COLOR" ? "color" : s.name == "FOG" ? "fog" : s.name == "PSIZE" ? "psize"
                        : s.name == "NORMAL" ? "normal" : s.name == "TANGENT" ? "tangent" : "";
      if (usage.empty() || nextOutput >= 12) continue;
      reg = "o" + std::to_string(nextOutput++);
      text += "dcl_" + usage + std::to_string(s.index) + " " + reg + "\n";
    } else if (vertex) {
      if (s.name == "POSITION") reg = "oPos";
      else if (s.name == "COLOR" && s.index < 2) reg = "oD" + std::to_string(s.index);
      else if (s.name == "TEXCOORD" && s.index < 8) reg = "oT" + std::to_string(s.index);
      else if (s.name == "FOG") reg = "oFog";
      else if (s.name == "PSIZE") reg = "oPts";
    } else if (major < 2) {
      if (s.name == "COLOR" && s.index == 0) reg = "r0";
    } else if (s.name == "COLOR" && s.index < 4) {
      reg = "oC" + std::to_string(s.index);
    } else if (s.name == "DEPTH") {
      reg = "oDepth";
    }
    if (reg.empty() || source.empty()) continue;
    colorWritten |= reg == "r0" || reg == "oC0";
    moves.push_back("mov " + reg + ", " + source + "\n");
  }
  // Gives a pixel shader that wrote no first colour, such as one returning only DEPTH, a move to
  // that output.
  if (!vertex && !colorWritten && !source.empty()) moves.push_back(std::string("mov ") + (major < 2 ? "r0" : "oC0") + ", " + source + "\n");
  // Moves are held back until now so that every declaration precedes the first mov.
  for (const std::string& m : moves) text += m;

  std::vector<SourceLine> lines;
  size_t pos = 0;
  int lineNo = 0;
  // Each generated piece ends in a newline, so find always succeeds. Assembly errors refer to
  // these line numbers, not to the HLSL text.
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    SourceLine l;
    l.file = "compiled " + entry;
    l.line = ++lineNo;
    l.text = text.substr(pos, end - pos);
    lines.push_back(l);
    pos = end + 1;
  }
  std::vector<uint32_t> body;
  if (!Assemble(lines, &body, diag, where.file)) return false;

  // The program itself: translated once here so that what the device cannot run fails now, with
  // its place in the text, then carried in the stream for the device.
  ConstantTree placed;
  placed.Read(reinterpret_cast<const uint8_t*>(&table[2]), (table.size() - 2) * 4);
  ShaderCode code;
  // Only success or failure matters here; the translated code is dropped.
  if (!TranslateHlsl(program, entry, version, placed, &code, diag)) return false;
  std::vector<uint32_t> carried = ProgramBlocks(program.source, entry, profile);

  // The version token must lead the stream, so the table and the carried blocks go between it and
  // the rest of the body.
  tokens->assign(body.begin(), body.begin() + 1);
  tokens->insert(tokens->end(), table.begin(), table.end());
  tokens->insert(tokens->end(), carried.begin(), carried.end());
  tokens->insert(tokens->end(), body.begin() + 1, body.end());
  return true;
}

// The outputs are cleared first, so a failed call never leaves a stale pointer behind. On success
// ppErrors stays null.
HRESULT CompileText(const SourceText& source, LPCSTR entry, LPCSTR profile, DWORD flags, LPD3DXBUFFER* ppShader,
                    LPD3DXBUFFER* ppErrors, LPD3DXCONSTANTTABLE* ppTable) {
  if (ppShader) *ppShader = nullptr;
  if (ppErrors) *ppErrors = nullptr;
  if (ppTable) *ppTable = nullptr;
  Diagnostics diag;
  std::vector<SourceLine> lines;
  std::vector<uint32_t> tokens;
  Program program;
  if (Preprocess(source, &lines, &diag)) {
    std::vector<Token> list = Tokenize(lines, &diag);
    // CompileEntry packs these lines into the stream through ProgramBlocks, so they must be stored
    // before it runs.
    program.source = lines;
    if (!diag.Failed() && ParseProgram(list, &program, &diag)) {
      Token where;
      where.file = source.name;
      where.line = where.col = 1;
      // The result is ignored because failures are read from diag below. A null entry or profile
      // becomes an empty string and ends in an ordinary error message.
      CompileEntry(program, entry ? entry : "", profile ? profile : "", flags, where, &tokens, &diag);
    }
  }
  if (diag.Failed()) {
    HandBackText(ppErrors, diag.Text());
    return D3DXERR_INVALIDDATA;
  }
  HandBack(ppShader, tokens.data(), tokens.size() * sizeof(uint32_t));
  if (ppTable && FAILED(D3DXGetShaderConstantTable(reinterpret_cast<const DWORD*>(tokens.data()), ppTable))) {
    // If the table cannot be made, the shader is released and nulled too, so the caller gets both
    // or neither.
    if (ppShader && *ppShader) (*ppShader)->Release(), *ppShader = nullptr;
    return D3DXERR_INVALIDDATA;
  }
  return S_OK;
}

}  // namespace shader
