/*
 * Turns tuning text, one line at a time, into changes of the tree. ParseLine hands the line to the
 * loader, whose Parse clears the scratch fields and runs the grammar; the grammar's actions fill
 * m_Parts, m_Numbers and m_Info while it matches. A value line ends in Apply, which writes a leaf,
 * an expand line in Expand, and a selection line in SetSelection, which stores a path for the end
 * of the load. Actions are not undone when a later piece fails, so the scratch fields count for
 * nothing until one of these three runs.
 */
#include "TuningParser.h"

#include <boost/spirit/include/classic_chset.hpp>
#include <boost/spirit/include/classic_core.hpp>
#include <boost/spirit/include/classic_position_iterator.hpp>
#include <cfloat>
#include <cmath>

#include "Log.h"

namespace sp = BOOST_SPIRIT_CLASSIC_NS;

namespace {

typedef sp::position_iterator<const char*> PosIterator;
// Rule works with this one scanner type, so Parse must build exactly it.
typedef sp::scanner<PosIterator, sp::scanner_policies<sp::skipper_iteration_policy<>>> Scanner;
typedef sp::rule<Scanner> Rule;

// Numbers are read in double precision and kept as floats; out-of-range ones become infinite.
float ToFloat(double value) {
  // Compared before the cast, since casting a double outside the range of float is undefined. NaN
  // fails both tests and comes out as NaN.
  if (value > FLT_MAX) return HUGE_VALF;
  if (value < -FLT_MAX) return -HUGE_VALF;
  return static_cast<float>(value);
}

std::string JoinParts(const std::vector<std::string>& parts) {
  std::string strJoined;
  for (size_t i = 0; i < parts.size(); ++i) strJoined += (i ? "." : "") + parts[i];
  return strJoined;
}

}  // namespace

std::string WithoutLineEnd(std::string strLine) {
  while (!strLine.empty() && (strLine.back() == '\n' || strLine.back() == '\r')) strLine.pop_back();
  return strLine;
}

// The line grammar. Rules are bound to the loader whose actions they call.
struct TuningControl::CStructLoader::CGrammar {
  explicit CGrammar(CStructLoader& loader) {
    CStructLoader* p = &loader;
    auto text = [](void (CStructLoader::*pfn)(const std::string&), CStructLoader* pLoader) {
      return
          [pfn, pLoader](PosIterator first, PosIterator last) { (pLoader->*pfn)(std::string(first, last)); };
    };
    auto number = [](void (CStructLoader::*pfn)(double), CStructLoader* pLoader) {
      return [pfn, pLoader](double value) { (pLoader->*pfn)(value); };
    };
    sp::chset<> partChars("a-zA-Z0-9_");
    sp::chset<> identFirst("a-zA-Z_");

    part = sp::lexeme_d[+partChars][text(&CStructLoader::AddPathPart, p)];
    path = part >> *('.' >> part);
    name = path >> !sp::lexeme_d[sp::str_p("[]")][([p](PosIterator, PosIterator) { p->SetArray(); })];
    identifier = sp::lexeme_d[identFirst >> *partChars];
    // One value or several with semicolons between, as in "1;2;3". The first may be written inf,
    // which is stored as 0 and so does not count as not finite.
    values = (sp::lexeme_d[sp::str_p("inf")][([p](PosIterator, PosIterator) { p->AddValue(0.0); })] |
              sp::real_p[number(&CStructLoader::AddValue, p)]) >>
             *(';' >> sp::real_p[number(&CStructLoader::AddValue, p)]);
    // Either bound may be left out: "<0,>" sets a minimum alone.
    range = '<' >> !sp::real_p[number(&CStructLoader::SetMin, p)] >> ',' >>
            !sp::real_p[number(&CStructLoader::SetMax, p)] >> '>';
    kind = identifier[text(&CStructLoader::SetType, p)] | sp::int_p[([p](int n) { p->SetPrecision(n); })];
    constant = '{' >> identifier[text(&CStructLoader::SetConstantName, p)] >> '=' >>
               sp::real_p[number(&CStructLoader::AddConstant, p)] >> '}';
    // In full, such as "#Car.Mass 10 0.5 <0,100> (float) {Light=5}": mark, name, values, step,
    // range, kind and named values in this order. What follows the values may be left out.
    valueBody = !sp::ch_p('#')[([p](char) { p->Disable(); })] >> name >> values >>
                !sp::real_p[number(&CStructLoader::SetStep, p)] >> !range >> !('(' >> kind >> ')') >>
                *constant;
    // The mark keeps the position just after the last token, for the trailing-text report.
    valueLine = valueBody[([this](PosIterator, PosIterator last) { lastEnd = last.get_position(); })] >>
                (sp::end_p | sp::eps_p[([this](PosIterator, PosIterator) { ReportTrailing(); })]) >>
                sp::eps_p[([p](PosIterator, PosIterator) { p->Apply(); })];
    expandLine = sp::ch_p('%')[([p](char) { p->ClearPath(); })] >> name >>
                 sp::eps_p[([p](PosIterator, PosIterator) { p->Expand(); })];
    selectionLine = '(' >> path >> ')' >> sp::eps_p[([p](PosIterator, PosIterator) { p->SetSelection(); })];
    // Matching the first character is enough, as Parse does not ask whether the line was used up.
    commentLine = sp::ch_p('\\') | '/' | ';';
    line = valueLine | expandLine | selectionLine | commentLine;
  }

  // Reports without failing: valueLine goes on to Apply, so what was read before the trailing text
  // still counts.
  void ReportTrailing() {
    LogPrintf(GetMainLog(), "%s : %s [Line: %u; Column: %u]\n", lastEnd.file.c_str(),
              "Error: Expected command or object tag", static_cast<unsigned>(lastEnd.line),
              static_cast<unsigned>(lastEnd.column));
  }

  // Rules refer to one another by reference, and the actions hold this and the loader, so the
  // grammar must stay where it was built and not be used after the loader is gone.
  Rule part, path, name, identifier, values, range, kind, constant;
  Rule valueBody, valueLine, expandLine, selectionLine, commentLine, line;
  sp::file_position lastEnd;
};

TuningControl::CStructLoader::CStructLoader(CBranch* pRoot)
    : m_pRoot(pRoot), m_pGrammar(new CGrammar(*this)) {}

TuningControl::CStructLoader::~CStructLoader() = default;

// Mode 0 skips lines marked with #, mode 1 reads them as if unmarked, and other modes load them as
// disabled. An empty line counts as read.
bool TuningControl::CStructLoader::Parse(const std::string& strLine, int32_t nMode) {
  if (strLine.empty() || strLine[0] == '\r' || strLine[0] == '\n') return true;
  m_nMode = nMode;
  m_strLine = strLine;
  Reset();
  // Positions: label "Get", line and column from 1, tabs to the next multiple of 4 plus 1.
  PosIterator first(strLine.data(), strLine.data() + strLine.size(), sp::file_position("Get"));
  first.set_tabchars(4);
  PosIterator last;
  Scanner scan(first, last);
  return static_cast<bool>(m_pGrammar->line.parse(scan));
}

// m_SelectionPath is left alone, since FinishLoad needs it after the last line.
void TuningControl::CStructLoader::Reset() {
  m_bNotFinite = false;
  m_Info = CValueInfo();
  m_Numbers.clear();
  m_Parts.clear();
}

void TuningControl::CStructLoader::Disable() {
  if (m_nMode != 1) m_Info.m_bDisabled = true;
}

void TuningControl::CStructLoader::AddPathPart(const std::string& strPart) { m_Parts.push_back(strPart); }

void TuningControl::CStructLoader::SetArray() { m_Info.m_bIsArray = true; }

void TuningControl::CStructLoader::AddValue(double value) {
  // Without [] the last value wins: "1;2;3" is reported twice and keeps 3.
  if (!m_Numbers.empty() && !m_Info.m_bIsArray) {
    LogPrintf(GetMainLog(), "Ошибка файла настроек: невекторный параметр содержит более одного значения.\n");
    m_Numbers.clear();
  }
  m_Numbers.push_back(Number(value));
}

float TuningControl::CStructLoader::Number(double value) {
  float fNumber = ToFloat(value);
  if (!std::isfinite(fNumber)) m_bNotFinite = true;
  return fNumber;
}

void TuningControl::CStructLoader::SetStep(double step) {
  float fStep = Number(step);
  // Written with ! so that NaN lands here too, along with zero, negative and tiny steps; exponent
  // 0 is a step of 1.
  if (!(fStep >= 1e-10f)) {
    m_Info.m_nStepExp = 0;
    return;
  }
  // Keeps the exponent within what a float can hold.
  float fExp = std::log10(fStep);
  // The cast cuts toward zero: 50 gives about 1.7 and so 1, a step of 10; 0.05 gives about -1.3
  // and so -1, a step of 0.1.
  m_Info.m_nStepExp = fExp > 38.0f ? 38 : static_cast<int32_t>(fExp);
}

void TuningControl::CStructLoader::SetMin(double value) {
  m_Info.m_fMin = Number(value);
  m_Info.m_bHasMin = true;
}

void TuningControl::CStructLoader::SetMax(double value) {
  m_Info.m_fMax = Number(value);
  m_Info.m_bHasMax = true;
}

void TuningControl::CStructLoader::SetType(const std::string& strType) {
  if (strType == "bool") {
    m_Info.m_nKind = CValueInfo::KindBool;
  } else if (strType == "int") {
    m_Info.m_nKind = CValueInfo::KindInt;
  } else if (strType == "float") {
    m_Info.m_nKind = CValueInfo::KindFloat;
  } else {
    LogPrintf(GetMainLog(), "Ошибка файла настроек: неизвестный тип параметра: %s \n", strType.c_str());
    m_Info.m_nKind = CValueInfo::KindFloat;
  }
}

void TuningControl::CStructLoader::SetPrecision(int nPrecision) { m_Info.m_nPrecisionExp = nPrecision; }

void TuningControl::CStructLoader::SetConstantName(const std::string& strName) {
  m_strConstantName = strName;
}

void TuningControl::CStructLoader::AddConstant(double value) {
  m_Info.m_NamedValues.push_back(CNamedValue{m_strConstantName, Number(value)});
}

// Writes the collected line into the tree. A leaf that already exists is reported as a duplicate
// and then overwritten, so the later line wins.
void TuningControl::CStructLoader::Apply() {
  if (m_bNotFinite) {
    // A value the editor could neither step nor write back: the leaf keeps what it had.
    LogPrintf(GetMainLog(), "Error: tuning line skipped, a number in it is not finite: '%s'\n",
              WithoutLineEnd(m_strLine).c_str());
  } else if (m_nMode != 0 || !m_Info.m_bDisabled) {
    CPathFinder finder(m_pRoot);
    bool bCreated = false;
    CLeaf* pLeaf = finder.FindOrCreate(m_Parts, m_Info.m_bIsArray, &bCreated);
    if (!bCreated)
      LogPrintf(GetMainLog(), "ошибка файла настроек: неуникальное имя параметра ...%s\n",
                JoinParts(m_Parts).c_str());
    pLeaf->Assign(m_Info, m_Numbers);
  }
  Reset();
}

void TuningControl::CStructLoader::ClearPath() {
  m_Parts.clear();
  m_Info.m_bIsArray = false;
}

// Names that are not found are passed over, so an expand line must follow the lines that create
// its node.
void TuningControl::CStructLoader::Expand() {
  CPathFinder finder(m_pRoot);
  if (m_Info.m_bIsArray) {
    if (CLeaf* pLeaf = finder.Find(m_Parts)) pLeaf->SetExpanded(true);
    return;
  }
  CBranch* pBranch = m_pRoot;
  for (const std::string& strPart : m_Parts) {
    pBranch = pBranch->FindBranch(strPart);
    if (!pBranch) return;
  }
  pBranch->SetExpanded(true);
}

void TuningControl::CStructLoader::SetSelection() { m_SelectionPath = m_Parts; }

bool TuningControl::ParseLine(const std::string& strLine, int32_t nMode) {
  return m_pLoader->Parse(strLine, nMode);
}
