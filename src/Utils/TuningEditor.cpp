// The on-screen tuning editor: keys, the name filter, value editing and the drawing of the tree
// through a text batch.
#include <windows.h>

#include <boost/spirit/include/classic_chset.hpp>
#include <boost/spirit/include/classic_core.hpp>
#include <functional>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "Log.h"
#include "TuningControl.h"

namespace sp = BOOST_SPIRIT_CLASSIC_NS;

namespace {

// Changes a to z alone, whatever the locale. FilterWalk puts node names through it but not the
// filter parts, so a part matches when its own letters are capitals, as OnKey types them.
std::string ToUpper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::vector<std::string> SplitName(const std::string& strName) {
  std::vector<std::string> parts;
  if (strName.empty()) return parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = strName.find('.', start);
    // Without a further dot the length is npos - start, which substr cuts to what is left of the
    // name. A name ending in a dot gives an empty last part.
    parts.push_back(strName.substr(start, dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts;
}

// The selected colour: plus ActiveAdd, at most 1, opaque.
void Highlight(const float* color, const float* add, bool bOn, float* out) {
  for (int i = 0; i < 3; ++i) out[i] = bOn ? std::min(1.f, color[i] + add[i]) : color[i];
  out[3] = bOn ? 1.f : color[3];
}

// One editor line: texts queued one after the other, then the background behind them.
class CLineWriter {
 public:
  CLineWriter(TuningControl::CTextBatch& batch, const TuningControl::CStyle& style, float x, float y)
      : m_Batch(batch), m_Style(style), m_fStartX(x), m_fX(x), m_fY(y) {}
  void Add(const std::string& strText, const float* color, bool bHighlighted) {
    float c[4];
    Highlight(color, m_Style.ActiveAdd, bHighlighted, c);
    m_fX += static_cast<float>(m_Batch.AddText(strText, m_fX, m_fY, c, m_Style.m_fFontScale));
  }
  // Open to writing because CLeaf::DrawDetails queues its text in the batch itself: the caller
  // stores the returned position here, so that Finish draws the background behind the details too.
  float& X() { return m_fX; }
  void Finish() {
    if (!m_Style.m_bEnableBackground) return;
    const float h = m_Batch.GetLineHeight() * m_Style.m_fFontScale;
    m_Batch.DrawRect(static_cast<int>(m_fStartX - m_Style.m_fBackgroundDisplX),
                     static_cast<int>(m_fY - m_Style.m_fBackgroundDisplY),
                     static_cast<int>(m_fX + m_Style.m_fBackgroundDisplX),
                     static_cast<int>(m_fY + h + m_Style.m_fBackgroundDisplY), m_Style.BackgroundColor);
  }

 private:
  TuningControl::CTextBatch& m_Batch;
  const TuningControl::CStyle& m_Style;
  float m_fStartX, m_fX, m_fY;
};

// Where line nLine is drawn, or false when it lies outside the shown window.
bool LinePosition(const TuningControl::CStyle& style, float lineHeight, int nLine, int nDepth, int nSelected,
                  float* pX, float* pY) {
  if (std::abs(nLine - nSelected) > style.m_nShownLines) return false;
  *pX = std::trunc(style.m_fPosX + static_cast<float>(style.m_nTabShift * nDepth));
  *pY = std::trunc(style.m_fPosY + static_cast<float>(nLine - nSelected) * lineHeight * style.m_fFontScale);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Values

std::string TuningControl::CValue::GetText() const {
  // Text being typed hides the value until ApplyText clears it.
  if (!m_strEditText.empty()) return m_strEditText;
  if (m_bNamedMode) {
    const int i = FindNamedValue();
    return i >= 0 ? m_pInfo->m_NamedValues[i].name : "--Undefined--";
  }
  char buffer[64];
  switch (m_pInfo->m_nKind) {
    case CValueInfo::KindFloat:
      std::snprintf(buffer, sizeof(buffer), "%.10f", m_fCurrent);
      return buffer;
    case CValueInfo::KindInt:
      std::snprintf(buffer, sizeof(buffer), "%i", static_cast<int>(m_fCurrent));
      return buffer;
    case CValueInfo::KindBool:
      return IsTrue() ? "true" : "false";
  }
  LogPrintf(GetMainLog(), "Error in %s, line %u\n", "src/Utils/TuningControl",
            static_cast<unsigned>(__LINE__));
  return std::string();
}

// Reads a number from the start of the typed text and sets it. "1.5-" sets 1.5 but returns false,
// as the text was not used up; a lone "-" sets nothing. In both cases the text is dropped and
// named mode ends.
bool TuningControl::CValue::ApplyText() {
  if (m_strEditText.empty()) return false;
  double value = 0;
  bool bRead = false;
  const char* first = m_strEditText.c_str();
  const char* last = first + m_strEditText.size();
  const sp::parse_info<const char*> info =
      sp::parse(first, last, sp::real_p[([&](double v) { value = v, bRead = true; })], sp::space_p);
  if (bRead) SetValue(static_cast<float>(value));
  m_strEditText.clear();
  m_bNamedMode = false;
  return info.full;
}

// ---------------------------------------------------------------------------------------------
// Leaf editing

void TuningControl::CLeaf::StepValue(int nElement, int nDelta) {
  if (nElement < 0 || nElement >= static_cast<int>(m_Values.size())) return;
  CValue& value = m_Values[nElement];
  const std::vector<CNamedValue>& named = m_Info.m_NamedValues;
  float fNew;
  if (value.m_bNamedMode && !named.empty()) {
    // Neighbours in list order, wrapping at both ends; from no match +1 gives the first, -1 the last.
    const int n = static_cast<int>(named.size());
    const int i = value.FindNamedValue();
    // With three names and the first one current, -1 gives (-1 % 3 + 3) % 3 = 2, the last. The
    // inner + n is needed because % keeps the sign of a negative left side.
    const int position = i < 0 ? (nDelta > 0 ? 0 : n - 1) : ((i + nDelta) % n + n) % n;
    fNew = named[position].value;
  } else {
    fNew =
        value.m_fCurrent + static_cast<float>(nDelta) * std::pow(10.f, static_cast<float>(m_Info.m_nStepExp));
  }
  // A step past the largest float leaves the value where it was.
  if (std::isfinite(fNew)) value.SetValue(fNew);
}

// The step is a power of ten: taking the exponent from -1 to 0 turns 0.1 into 1. NormaliseByKind
// runs last, on the changed exponent.
void TuningControl::CLeaf::ChangeStep(int nDelta) {
  m_Info.m_nStepExp += nDelta;
  m_Info.NormaliseByKind();
}

// Puts a zero behind element nElement; -1, the array's heading, puts it at the front. Later
// elements move up by one and the vector may reallocate, so pointers to its values must not be
// used afterwards.
void TuningControl::CLeaf::InsertValue(int nElement) {
  if (nElement < -1 || nElement >= static_cast<int>(m_Values.size())) return;
  CValue value(0.f, &m_Info);
  value.m_bNamedMode = false;
  m_Values.insert(m_Values.begin() + (nElement + 1), value);
}

// The last remaining value stays, because Draw and the notify step of OnKey read m_Values[0].
void TuningControl::CLeaf::EraseValue(int nElement) {
  if (m_Values.size() < 2 || nElement < 0 || nElement >= static_cast<int>(m_Values.size())) return;
  m_Values.erase(m_Values.begin() + nElement);
}

std::string TuningControl::CLeaf::FormatNumber(float fValue) const {
  char buffer[64];
  if (m_Info.m_nKind == CValueInfo::KindInt)
    std::snprintf(buffer, sizeof(buffer), "%i", static_cast<int>(fValue));
  else
    std::snprintf(buffer, sizeof(buffer), "%.10f", fValue);
  return buffer;
}

float TuningControl::CLeaf::DrawDetails(CTextBatch& batch, const CStyle& style, float x, float y,
                                        bool bHighlighted, bool bShowDetails) const {
  if (m_Info.m_nKind == CValueInfo::KindBool) return x;
  std::string text = "(";
  if (bShowDetails && bHighlighted) {
    text += FormatNumber(std::pow(10.f, static_cast<float>(m_Info.m_nStepExp)));
    if (m_Info.m_bHasMin || m_Info.m_bHasMax) {
      text += " [";
      text += m_Info.m_bHasMin ? FormatNumber(m_Info.m_fMin) : "..";
      text += " - ";
      text += m_Info.m_bHasMax ? FormatNumber(m_Info.m_fMax) : "..";
      text += "]";
    }
  } else {
    text += "..";
  }
  text += ")";
  float c[4];
  Highlight(style.Details, style.ActiveAdd, bHighlighted, c);
  return x + static_cast<float>(batch.AddText(text, x, y, c, style.m_fFontScale));
}

// ---------------------------------------------------------------------------------------------
// The name filter

bool TuningControl::CVisibleFilter::Clear() { return SetText(std::string()); }

bool TuningControl::CVisibleFilter::AddChar(char c) {
  m_strText += c;
  return Apply();
}

bool TuningControl::CVisibleFilter::SetText(const std::string& strText) {
  m_strText = strText;
  return Apply();
}

bool TuningControl::CVisibleFilter::RemoveLastChar() {
  if (m_strText.empty()) return false;
  m_strText.pop_back();
  return Apply();
}

namespace {

// Each part must match, in order, names at any depth below the match of the previous part.
void FilterWalk(TuningControl::CBranch& branch, const std::vector<std::string>& parts, size_t first) {
  if (first >= parts.size()) {
    branch.SetFilterVisible(true);
    return;
  }
  for (auto& child : branch.m_Branches) {
    // For "CAR.WHEEL", a branch Cars uses up the first part, and FrontWheel anywhere below it the
    // second. A branch that does not match is still searched with the same part, since a match may
    // lie deeper.
    if (ToUpper(child.first).find(parts[first]) != std::string::npos) {
      FilterWalk(*child.second, parts, first + 1);
      if (first + 1 >= parts.size()) child.second->m_bFilterExpanded = true;
    } else {
      FilterWalk(*child.second, parts, first);
    }
  }
  for (auto& child : branch.m_Leaves) {
    // A leaf has nothing below it, so it can match the last part alone.
    const bool bVisible =
        parts.size() - first == 1 && ToUpper(child.first).find(parts[first]) != std::string::npos;
    // Set to false as well, so that a leaf matched by the former filter does not stay marked.
    child.second->SetFilterVisible(bVisible);
    if (bVisible) branch.m_bFilterExpanded = true;
  }
}

}  // namespace

// Splits the text into m_Parts, marks the tree by them and writes the text anew from the parts.
// "CAR..WHE" becomes "CAR.WHE", as a lone dot is skipped; "CAR-X" becomes "CAR" and gives false,
// as parsing stops at the first character that does not fit.
bool TuningControl::CVisibleFilter::Apply() {
  m_Parts.clear();
  std::string strPending;
  sp::chset<> partChars("a-zA-Z0-9_");
  auto keep = [&](const char* a, const char* b) { strPending.assign(a, b); };
  // A part is added on its dot, not when its name is read: the loop also reads a last name before
  // failing for want of a dot, and that name would then be added twice, here and by last.
  auto commit = [&](char) { m_Parts.push_back(strPending); };
  auto last = [&](const char* a, const char* b) { m_Parts.emplace_back(a, b); };
  const char* first = m_strText.c_str();
  const sp::parse_info<const char*> info = sp::parse(
      first, first + m_strText.size(),
      *((sp::lexeme_d[+partChars][keep] >> sp::ch_p('.')[commit]) | '.') >> !sp::lexeme_d[+partChars][last],
      sp::space_p);

  // FilterWalk sets m_bFilterExpanded but does not clear it, so the marks of the former filter
  // must go first.
  m_pRoot->m_bFilterExpanded = false;
  m_pRoot->ClearFilterExpanded();
  FilterWalk(*m_pRoot, m_Parts, 0);

  if (!m_strText.empty()) {
    // m_Parts does not hold a closing dot. Unless it is put back, "CAR." turns into "CAR" and the
    // next part cannot be typed.
    const bool bDot = m_strText.back() == '.';
    std::string strText;
    for (size_t i = 0; i < m_Parts.size(); ++i) strText += (i ? "." : "") + m_Parts[i];
    if (bDot) strText += ".";
    m_strText = strText;
  }
  return info.full;
}

// ---------------------------------------------------------------------------------------------
// Keys

void TuningControl::SetAllExpanded(bool bExpanded) {
  std::function<void(CBranch&)> expand = [&](CBranch& branch) {
    for (auto& child : branch.m_Branches) {
      child.second->SetExpanded(bExpanded);
      expand(*child.second);
    }
    for (auto& child : branch.m_Leaves) child.second->SetExpanded(bExpanded);
  };
  expand(m_Root);
  // Expanding or collapsing renumbers the lines, so the old line number could stand for another
  // node; the selection starts over at the root's line.
  m_nSelectedLine = 0;
  MoveSelection(0);
}

// Control is looked at first, then Shift, then the plain key: Control types into the filter, Shift
// works with Delete alone, and plain keys move the selection or edit. The pointers are taken once
// at the start, so a case that changes m_Values must not use pValue afterwards.
void TuningControl::OnKey(unsigned nCode) {
  float* pEnableDraw = GetValue("Tuning.EnableDraw");
  // With drawing off X still gets through, or the editor could not be switched on again.
  if (*pEnableDraw == 0 && nCode != 'X') return;
  const bool bControl = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
  const bool bShift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;

  CLeaf* pLeaf =
      m_pSelectedNode && m_pSelectedNode->GetType() == 1 ? static_cast<CLeaf*>(m_pSelectedNode) : nullptr;
  const int nElement = m_nSelectedElement;
  // Null for a branch, for an array's heading, where the element is -1, and for an index past the
  // end; the keys that edit a value do nothing then.
  CValue* pValue = pLeaf && nElement >= 0 && nElement < static_cast<int>(pLeaf->m_Values.size())
                       ? &pLeaf->m_Values[nElement]
                       : nullptr;
  // Call with a leaf selected. An edit switches a disabled leaf on again, and the first value is
  // reported whichever element changed.
  auto notify = [&]() {
    pLeaf->m_Info.m_bDisabled = false;
    OnValueChanged(m_strSelectedName, pLeaf->m_Values[0].m_fCurrent);
  };
  // A changed filter may renumber the lines, so the selected node is looked up by its name and
  // element.
  auto restore = [&]() { RestoreEditorState(SplitName(m_strSelectedName), m_nSelectedElement); };
  auto type = [&](char c) {
    if (!pValue) return;
    pLeaf->m_Info.m_bDisabled = false;
    pValue->m_strEditText += c;
  };

  if (bControl) {
    // Key codes of letters and digits equal their capital ASCII characters, so the filter gets
    // capitals. A key with no character here leaves c at 0 and is swallowed.
    char c = 0;
    if ((nCode >= 'A' && nCode <= 'Z') || (nCode >= '0' && nCode <= '9'))
      c = static_cast<char>(nCode);
    else if (nCode == 190)
      c = '.';
    else if (nCode == 189)
      c = '_';
    if (!c) return;
    m_pFilter->AddChar(c);
    MoveSelection(0);
    return;
  }
  if (bShift) {
    if (nCode != VK_DELETE || !m_pSelectedNode) return;
    if (pLeaf && pLeaf->m_Info.m_bIsArray && nElement >= 0) {
      pLeaf->EraseValue(nElement);
      notify();
    } else {
      m_pSelectedNode->Disable();
    }
    MoveSelection(0);
    return;
  }

  switch (nCode) {
    case VK_BACK:
      m_pFilter->RemoveLastChar();
      restore();
      break;
    case VK_TAB:
      // Branches and array headings can be opened; a plain leaf or an element has nothing to open.
      if (m_pSelectedNode && (!pLeaf || (pLeaf->m_Info.m_bIsArray && nElement == -1))) {
        m_pSelectedNode->SetExpanded(!m_pSelectedNode->IsExpanded());
        MoveSelection(0);
      }
      break;
    case VK_RETURN:
      if (pValue) {
        pLeaf->m_Info.m_bDisabled = false;
        // With nothing typed the value stays, yet notify still enables the leaf and reports it.
        pValue->ApplyText();
        notify();
      }
      break;
    case VK_DELETE:
      m_pFilter->Clear();
      restore();
      break;
    case 'A':
      MoveSelection(+1);
      break;
    case 'D':
    case 'E':
      if (pLeaf) pLeaf->ChangeStep(nCode == 'D' ? -1 : +1);
      break;
    case 'I':
      m_bShowDetails = !m_bShowDetails;
      break;
    case 'N':
      if (pValue) {
        if (pValue->m_bNamedMode)
          pValue->m_bNamedMode = false;
        else if (!pLeaf->m_Info.m_NamedValues.empty())
          pValue->m_bNamedMode = true;
        notify();
      }
      break;
    case 'Q':
      MoveSelection(-1);
      break;
    case 'S':
    case 'W':
      if (pValue) {
        pLeaf->StepValue(nElement, nCode == 'W' ? +1 : -1);
        notify();
      }
      break;
    case 'X':
      *pEnableDraw = *pEnableDraw == 0 ? 1.f : 0.f;
      OnValueChanged("Tuning.EnableDraw", *pEnableDraw);
      break;
    case 'Z': {
      float* pBackground = GetValue("Tuning.EnableBackground");
      *pBackground = *pBackground == 0 ? 1.f : 0.f;
      break;
    }
    case VK_ADD:
      if (pLeaf && pLeaf->m_Info.m_bIsArray && pLeaf->IsExpanded()) {
        pLeaf->InsertValue(nElement);
        notify();
        // The new element lies on the next line, from the heading as well as from an element.
        MoveSelection(+1);
      }
      break;
    case VK_SUBTRACT:
    case 189:
      type('-');
      break;
    case 190:
      type('.');
      break;
    case VK_F5:
    case VK_F6:
      SetAllExpanded(nCode == VK_F5);
      break;
    default:
      if (nCode >= '0' && nCode <= '9') type(static_cast<char>(nCode));
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// Drawing

TuningControl::CStyle::CStyle(TuningControl& tuning, const std::string& p) {
  // With p "Tuning", Path reads "Tuning.Colors.Path.r", ".g" and ".b"; alpha has no key and is 1.
  // The style copies the values, so a later change shows once a new style is built.
  auto color = [&](const char* name, float* out) {
    const std::string key = p + ".Colors." + name;
    out[2] = *tuning.GetValue(key + ".b");
    out[1] = *tuning.GetValue(key + ".g");
    out[0] = *tuning.GetValue(key + ".r");
    out[3] = 1.f;
  };
  color("ActiveAdd", ActiveAdd);
  color("Branches", Branches);
  color("Leaves", Leaves);
  color("Values", Values);
  color("Details", Details);
  color("BackgroundColor", BackgroundColor);
  color("Filter", Filter);
  color("Path", Path);
  m_bEnableBackground = *tuning.GetValue(p + ".EnableBackground") != 0;
  m_fBackgroundDisplX = *tuning.GetValue(p + ".BackgroundDispl.x");
  m_fBackgroundDisplY = *tuning.GetValue(p + ".BackgroundDispl.y");
  m_fFontScale = *tuning.GetValueWithDefault(p + ".FontScale", 1.f);
  m_nTabShift = static_cast<int32_t>(*tuning.GetValue(p + ".TabShift"));
  m_fPosX = *tuning.GetValue(p + ".Pos.x");
  m_fPosY = *tuning.GetValue(p + ".Pos.y");
  // Counted to each side of the selected line: 10 gives up to 21 lines.
  m_nShownLines = static_cast<int32_t>(*tuning.GetValue(p + ".ShowedParametersDispl"));
}

void TuningControl::Render(CTextBatch& batch, const CStyle& style) {
  const float h = batch.GetLineHeight() * style.m_fFontScale;
  // The topmost tree line is m_nShownLines above the selected one; two more leave one line free
  // between. With 10 shown lines this is 12 line heights above m_fPosY.
  const float y = style.m_fPosY + static_cast<float>(-style.m_nShownLines - 2) * h;
  CLineWriter line(batch, style, style.m_fPosX, y);
  line.Add(m_strSelectedName, style.Path, false);
  if (!m_pFilter->m_strText.empty()) {
    line.Add(" (", style.Filter, false);
    line.Add(m_pFilter->m_strText, style.Filter, false);
    line.Add(")", style.Filter, false);
  }
  line.Finish();
}

void TuningControl::RenderEditor(CTextBatch& batch, const CStyle& style) {
  Render(batch, style);
  m_Root.Draw(batch, style, 0, 0, " --------", m_nSelectedLine, m_bShowDetails);
}

// A branch takes line nLine, its child branches and then its leaves the lines after it. This order
// and CountLines fix each line's number, which is compared with the selected one, so both must
// agree with the code that moves the selection.
void TuningControl::CBranch::Draw(CTextBatch& batch, const CStyle& style, int nLine, int nDepth,
                                  const std::string& strName, int nSelectedLine, bool bShowDetails) {
  if (!IsShown()) return;
  float x, y;
  if (LinePosition(style, batch.GetLineHeight(), nLine, nDepth, nSelectedLine, &x, &y)) {
    CLineWriter line(batch, style, x, y);
    const bool bSelected = nLine == nSelectedLine;
    line.Add(IsExpanded() ? "- " : "+ ", style.Branches, bSelected);
    line.Add(strName, style.Branches, bSelected);
    line.Finish();
  }
  if (!IsExpanded()) return;
  int nChild = nLine + 1;
  for (auto& child : m_Branches) {
    child.second->Draw(batch, style, nChild, nDepth + 1, child.first, nSelectedLine, bShowDetails);
    nChild += child.second->CountLines();
  }
  for (auto& child : m_Leaves) {
    child.second->Draw(batch, style, nChild, nDepth + 1, child.first, nSelectedLine, bShowDetails);
    nChild += child.second->CountLines();
  }
}

void TuningControl::CLeaf::Draw(CTextBatch& batch, const CStyle& style, int nLine, int nDepth,
                                const std::string& strName, int nSelectedLine, bool bShowDetails) {
  if (!IsShown()) return;
  const float h = batch.GetLineHeight();
  float x, y;
  const bool bSelected = nLine == nSelectedLine;
  if (!m_Info.m_bIsArray) {
    if (!LinePosition(style, h, nLine, nDepth, nSelectedLine, &x, &y)) return;
    CLineWriter line(batch, style, x, y);
    line.Add(strName, style.Leaves, bSelected);
    line.Add(" = ", style.Leaves, bSelected);
    line.Add(m_Values[0].GetText(), style.Values, bSelected);
    line.X() = DrawDetails(batch, style, line.X(), y, bSelected, bShowDetails);
    line.Finish();
    return;
  }
  if (LinePosition(style, h, nLine, nDepth, nSelectedLine, &x, &y)) {
    CLineWriter line(batch, style, x, y);
    line.Add(IsExpanded() ? "- " : "+ ", style.Leaves, bSelected);
    line.Add(strName, style.Leaves, bSelected);
    line.Add(" ", style.Leaves, bSelected);
    line.X() = DrawDetails(batch, style, line.X(), y, bSelected, bShowDetails);
    line.Finish();
  }
  if (!IsExpanded()) return;
  for (size_t i = 0; i < m_Values.size(); ++i) {
    const int nElementLine = nLine + 1 + static_cast<int>(i);
    // Not a return: elements above the window come before those inside it.
    if (!LinePosition(style, h, nElementLine, nDepth + 1, nSelectedLine, &x, &y)) continue;
    const bool bElementSelected = nElementLine == nSelectedLine;
    CLineWriter line(batch, style, x, y);
    line.Add("[", style.Leaves, bElementSelected);
    line.Add(std::to_string(i), style.Leaves, bElementSelected);
    line.Add("] = ", style.Leaves, bElementSelected);
    line.Add(m_Values[i].GetText(), style.Values, bElementSelected);
    line.Finish();
  }
}
