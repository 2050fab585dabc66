/*
 * Keeps named float values in a tree whose branches are the dotted parts of a name and whose
 * leaves hold one value or an array. Lookups go through CPathFinder, and GetValue creates what is
 * missing, so asking for a name is enough to register it. Change handlers are stored by name and
 * called when added, on OnValueChanged, or on request; an owner can withdraw its handlers
 * together. The same tree is written out as text and numbered as editor lines, where CountLines,
 * GetLine and LineIndexOf must agree on one order: a branch, its sub-branches, then its leaves.
 */
#include "TuningControl.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <functional>
#include <set>
#include <utility>

#include "TuningParser.h"

namespace {

const float kFloatEpsilon = 1.1920929e-7f;
// Line index of a name that is hidden: below every line, so the selection falls back to line 0.
const int kHiddenLine = INT_MIN / 4;

// The root's name is empty, so names directly below it get no leading dot.
std::string ChildName(const std::string& strParent, const std::string& strName) {
  return strParent.empty() ? strName : strParent + "." + strName;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Value records

void TuningControl::CValueInfo::NormaliseByKind() {
  // Exponents are powers of ten. An integer cannot use a fraction, so a step exponent of -2 (0.01)
  // is raised to 0, a step of 1; a bool always gets 0 for both.
  if (m_nKind == KindInt) {
    if (m_nStepExp < 0) m_nStepExp = 0;
    if (m_nPrecisionExp < 0) m_nPrecisionExp = 0;
  } else if (m_nKind == KindBool) {
    m_nStepExp = 0;
    m_nPrecisionExp = 0;
  }
}

// Half a unit of the last kept digit: precision -5 gives 0.000005, and precision 0 gives 0.5, so
// 2.4 counts as equal to 2.
float TuningControl::CValueInfo::GetTolerance() const {
  return 0.5f * std::pow(10.0f, static_cast<float>(m_nPrecisionExp));
}

TuningControl::CValue::CValue(float value, CValueInfo* pInfo)
    : m_fSaved(value), m_fCurrent(value), m_pInfo(pInfo) {
  // The search reads m_fCurrent and the info, so pInfo must already point to a filled record,
  // named values included. The start value is not clamped here.
  m_bNamedMode = FindNamedValue() >= 0;
}

void TuningControl::CValue::SetValue(float value) {
  m_fCurrent = value;
  Clamp();
}

// The maximum is tested last and wins if the limits cross: with minimum 5 and maximum 3 the result
// is 3. A bool is then reduced to exactly 0 or 1, so 0.7 becomes 1.
void TuningControl::CValue::Clamp() {
  if (m_pInfo->m_bHasMin && m_fCurrent < m_pInfo->m_fMin) m_fCurrent = m_pInfo->m_fMin;
  if (m_pInfo->m_bHasMax && m_fCurrent > m_pInfo->m_fMax) m_fCurrent = m_pInfo->m_fMax;
  if (m_pInfo->m_nKind == CValueInfo::KindBool) m_fCurrent = IsTrue() ? 1.0f : 0.0f;
}

// The first named value within the tolerance wins, even if a later one lies closer; -1 means none.
int TuningControl::CValue::FindNamedValue() const {
  const std::vector<CNamedValue>& named = m_pInfo->m_NamedValues;
  for (size_t i = 0; i < named.size(); ++i)
    if (ValuesEqual(named[i].value)) return static_cast<int>(i);
  return -1;
}

// Uses a fixed small bound, not the precision: at precision 0, a change from 2.0 to 2.3 is a
// modification although ValuesEqual still holds.
bool TuningControl::CValue::IsModified() const { return std::fabs(m_fSaved - m_fCurrent) > kFloatEpsilon; }

bool TuningControl::CValue::IsTrue() const { return std::fabs(m_fCurrent) > 1e-10f; }

bool TuningControl::CValue::ValuesEqual(float other) const {
  return std::fabs(m_fCurrent - other) < m_pInfo->GetTolerance();
}

// ---------------------------------------------------------------------------------------------
// Branches

void TuningControl::CBranch::SetExpanded(bool bExpanded) {
  m_bExpanded = bExpanded;
  // IsExpanded also looks at the filter's marks on this branch and below, so without clearing them
  // a collapsed branch would stay open.
  ClearFilterExpanded();
}

void TuningControl::CBranch::ClearFilterExpanded() {
  m_bFilterExpanded = false;
  for (auto& child : m_Branches) child.second->ClearFilterExpanded();
}

// Lets a branch count as open when the filter opened something deeper, since that line could not
// be reached otherwise.
bool TuningControl::CBranch::HasFilterExpandedBelow() const {
  for (auto& child : m_Branches)
    if (child.second->m_bFilterExpanded || child.second->HasFilterExpandedBelow()) return true;
  return false;
}

bool TuningControl::CBranch::IsExpanded() const {
  return m_bExpanded || m_bFilterExpanded || HasFilterExpandedBelow();
}

// A hidden branch takes no line and a collapsed one takes only its own. An open branch with
// children of 3 lines and 1 line takes 5.
int TuningControl::CBranch::CountLines() const {
  if (!IsShown()) return 0;
  if (!IsExpanded()) return 1;
  int nLines = 1;
  for (auto& child : m_Branches) nLines += child.second->CountLines();
  for (auto& child : m_Leaves) nLines += child.second->CountLines();
  return nLines;
}

TuningControl::CLineRef TuningControl::CBranch::GetLine(int nIndex, const std::string& strFullName) {
  if (nIndex == 0) return CLineRef{this, -1, strFullName};
  int nCount = 1;
  auto visit = [&](CNode& child, const std::string& strName, CLineRef* pResult) {
    int nLines = child.CountLines();
    if (nIndex < nCount + nLines) {
      *pResult = child.GetLine(nIndex - nCount, ChildName(strFullName, strName));
      return true;
    }
    nCount += nLines;
    return false;
  };
  CLineRef result;
  for (auto& child : m_Branches)
    if (visit(*child.second, child.first, &result)) return result;
  for (auto& child : m_Leaves)
    if (visit(*child.second, child.first, &result)) return result;
  return CLineRef{};
}

void TuningControl::CBranch::WriteValues(std::string& strOut, const std::string& strFullName) const {
  for (auto& child : m_Branches) child.second->WriteValues(strOut, ChildName(strFullName, child.first));
  for (auto& child : m_Leaves) child.second->WriteValues(strOut, ChildName(strFullName, child.first));
}

// Only m_bExpanded is saved; a branch opened just by the filter is not recorded. The root has no
// name and so writes no line.
void TuningControl::CBranch::WriteExpanded(std::string& strOut, const std::string& strFullName) const {
  // The tuning file carries CR LF line ends.
  if (m_bExpanded && !strFullName.empty()) strOut += "%" + strFullName + " \r\n";
  for (auto& child : m_Branches) child.second->WriteExpanded(strOut, ChildName(strFullName, child.first));
  for (auto& child : m_Leaves) child.second->WriteExpanded(strOut, ChildName(strFullName, child.first));
}

// Derived from the descendants: a branch is disabled when nothing below it is enabled, which
// includes a branch with no children. The root never is.
bool TuningControl::CBranch::IsDisabled() const {
  if (m_bRoot) return false;
  for (auto& child : m_Branches)
    if (!child.second->IsDisabled()) return false;
  for (auto& child : m_Leaves)
    if (!child.second->IsDisabled()) return false;
  return true;
}

// One shown descendant is enough to show a branch, and an empty branch stays hidden. The root is
// always shown, so the tree has at least one line, and MoveSelection relies on that.
bool TuningControl::CBranch::IsShown() const {
  if (m_bRoot) return true;
  for (auto& child : m_Branches)
    if (child.second->IsShown()) return true;
  for (auto& child : m_Leaves)
    if (child.second->IsShown()) return true;
  return false;
}

// Passing the call down is enough, because IsDisabled works the branch's state out from its
// descendants.
void TuningControl::CBranch::Disable() {
  for (auto& child : m_Branches) child.second->Disable();
  for (auto& child : m_Leaves) child.second->Disable();
}

void TuningControl::CBranch::SetFilterVisible(bool bVisible) {
  for (auto& child : m_Branches) child.second->SetFilterVisible(bVisible);
  for (auto& child : m_Leaves) child.second->SetFilterVisible(bVisible);
}

// Branches and leaves are searched in separate lists, so one name may exist as both. Null means
// not found.
TuningControl::CBranch* TuningControl::CBranch::FindBranch(std::string_view strName) const {
  for (auto& child : m_Branches)
    if (child.first == strName) return child.second.get();
  return nullptr;
}

TuningControl::CLeaf* TuningControl::CBranch::FindLeaf(std::string_view strName) const {
  for (auto& child : m_Leaves)
    if (child.first == strName) return child.second.get();
  return nullptr;
}

// Does not look for an existing child of that name; FindOrCreateIn searches first. The node is
// held by a unique_ptr, so the returned pointer stays valid when the list grows.
TuningControl::CBranch* TuningControl::CBranch::AddBranch(std::string_view strName) {
  m_Branches.emplace_back(std::string(strName), std::make_unique<CBranch>());
  return m_Branches.back().second.get();
}

TuningControl::CLeaf* TuningControl::CBranch::AddLeaf(std::string_view strName) {
  m_Leaves.emplace_back(std::string(strName), std::make_unique<CLeaf>());
  return m_Leaves.back().second.get();
}

// ---------------------------------------------------------------------------------------------
// Leaves

int TuningControl::CLeaf::CountLines() const {
  // An open array takes one line for itself and one for each element; a single value takes one
  // line.
  if (!IsShown()) return 0;
  if (m_Info.m_bIsArray && IsExpanded()) return 1 + static_cast<int>(m_Values.size());
  return 1;
}

TuningControl::CLineRef TuningControl::CLeaf::GetLine(int nIndex, const std::string& strFullName) {
  return CLineRef{this, m_Info.m_bIsArray ? nIndex - 1 : 0, strFullName};
}

namespace {

// The file never holds a number that does not read back: NaN is written as 0, an infinity as the
// largest float of its sign.
float Writable(float value) {
  if (std::isnan(value)) return 0.0f;
  if (std::isinf(value)) return value > 0 ? FLT_MAX : -FLT_MAX;
  return value;
}

}  // namespace

// Writes one line: name, values, step, limits, kind and named values, leaving out parts that are
// not set. A float "a.b" of 1.5 with step exponent 1, minimum 0, no maximum and precision -5
// becomes "a.b 1.5000000000 10.0000000000 <0.0000000000, >". The leaf must hold at least one
// value.
void TuningControl::CLeaf::WriteValues(std::string& strOut, const std::string& strFullName) const {
  // Large enough for the widest number: FLT_MAX prints 39 digits, a point and 10 decimals.
  char buffer[128];
  // The mark covers a disabled leaf as well as one whose first value has not been marked as used.
  if (m_Info.m_bDisabled || !m_Values[0].m_bUsed) strOut += "#";
  strOut += strFullName;
  if (m_Info.m_bIsArray) strOut += "[]";
  for (size_t i = 0; i < m_Values.size(); ++i) {
    snprintf(buffer, sizeof(buffer), i == 0 ? " %.10f" : "; %.10f", Writable(m_Values[i].m_fCurrent));
    strOut += buffer;
  }
  // Exponent 0 is a step of 1 and is left out.
  if (m_Info.m_nStepExp != 0) {
    snprintf(buffer, sizeof(buffer), " %.10f", std::pow(10.0f, static_cast<float>(m_Info.m_nStepExp)));
    strOut += buffer;
  }
  if (m_Info.m_bHasMin || m_Info.m_bHasMax) {
    strOut += " <";
    if (m_Info.m_bHasMin) {
      snprintf(buffer, sizeof(buffer), "%.10f", Writable(m_Info.m_fMin));
      strOut += buffer;
    }
    // The comma is written even with one limit, so its place tells which side is missing.
    strOut += ", ";
    if (m_Info.m_bHasMax) {
      snprintf(buffer, sizeof(buffer), "%.10f", Writable(m_Info.m_fMax));
      strOut += buffer;
    }
    strOut += ">";
  }
  if (m_Info.m_nKind == CValueInfo::KindFloat) {
    if (m_Info.m_nPrecisionExp != -5) {
      snprintf(buffer, sizeof(buffer), " (%i)", m_Info.m_nPrecisionExp);
      strOut += buffer;
    }
  } else if (m_Info.m_nKind == CValueInfo::KindInt) {
    strOut += " (int)";
  } else if (m_Info.m_nKind == CValueInfo::KindBool) {
    strOut += " (bool)";
  }
  for (const CNamedValue& named : m_Info.m_NamedValues) {
    snprintf(buffer, sizeof(buffer), " = %f}", Writable(named.value));
    strOut += " {" + named.name + buffer;
  }
  strOut += "\r\n";
}

void TuningControl::CLeaf::WriteExpanded(std::string& strOut, const std::string& strFullName) const {
  // The brackets set an array's entry apart from a branch's, which CBranch writes without them.
  if (m_Info.m_bIsArray && m_bExpanded) strOut += "%" + strFullName + "[] \r\n";
}

// The info is stored and normalised before the values are built, because each value keeps a
// pointer to m_Info and searches its named values on construction. numbers must not be empty, as
// GetValue and WriteValues read element 0. Pointers that GetValue returned earlier become invalid
// here.
void TuningControl::CLeaf::Assign(const CValueInfo& info, const std::vector<float>& numbers) {
  m_Info = info;
  m_Info.NormaliseByKind();
  m_Values.clear();
  m_Values.reserve(numbers.size());
  for (float number : numbers) m_Values.emplace_back(number, &m_Info);
}

// Replaces the description but keeps the values as they are, without clamping them to the new
// limits. Each value is pointed at this leaf's own copy, not at the caller's record.
void TuningControl::CLeaf::SetInfo(const CValueInfo& info) {
  m_Info = info;
  m_Info.NormaliseByKind();
  for (CValue& value : m_Values) value.m_pInfo = &m_Info;
}

// ---------------------------------------------------------------------------------------------
// Names

const std::vector<std::string_view>& TuningControl::CPathFinder::Split(std::string_view strName) {
  m_Parts.clear();
  size_t nStart = 0;
  for (;;) {
    size_t nDot = strName.find('.', nStart);
    if (nDot == std::string_view::npos) {
      m_Parts.push_back(strName.substr(nStart));
      return m_Parts;
    }
    m_Parts.push_back(strName.substr(nStart, nDot - nStart));
    nStart = nDot + 1;
  }
}

template <class Parts>
TuningControl::CLeaf* TuningControl::CPathFinder::FindIn(const Parts& parts) const {
  // All parts but the last name branches and the last names a leaf. A missing branch ends the
  // search without creating anything.
  CBranch* pBranch = m_pRoot;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    pBranch = pBranch->FindBranch(parts[i]);
    if (!pBranch) return nullptr;
  }
  return pBranch->FindLeaf(parts.back());
}

template <class Parts>
TuningControl::CLeaf* TuningControl::CPathFinder::FindOrCreateIn(const Parts& parts, bool bIsArray,
                                                                 bool* pCreated) {
  CBranch* pBranch = m_pRoot;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    CBranch* pChild = pBranch->FindBranch(parts[i]);
    // Branches missing on the way are created, so this call never fails to reach the last part.
    pBranch = pChild ? pChild : pBranch->AddBranch(parts[i]);
  }
  CLeaf* pLeaf = pBranch->FindLeaf(parts.back());
  // Must be set before the leaf is created, while a null pointer still means that it was missing.
  if (pCreated) *pCreated = !pLeaf;
  if (!pLeaf) {
    pLeaf = pBranch->AddLeaf(parts.back());
    CValueInfo info;
    info.m_bIsArray = bIsArray;
    // A new leaf starts with a single 0, so element 0 exists from the beginning. bIsArray matters
    // only here; an existing leaf keeps its own kind.
    pLeaf->Assign(info, std::vector<float>(1, 0.0f));
  }
  return pLeaf;
}

TuningControl::CLeaf* TuningControl::CPathFinder::Find(std::string_view strName) { return FindIn(Split(strName)); }

TuningControl::CLeaf* TuningControl::CPathFinder::Find(const std::vector<std::string>& parts) const {
  return FindIn(parts);
}

TuningControl::CLeaf* TuningControl::CPathFinder::FindOrCreate(std::string_view strName, bool bIsArray) {
  return FindOrCreateIn(Split(strName), bIsArray, nullptr);
}

TuningControl::CLeaf* TuningControl::CPathFinder::FindOrCreate(const std::vector<std::string>& parts,
                                                               bool bIsArray, bool* pCreated) {
  return FindOrCreateIn(parts, bIsArray, pCreated);
}

// ---------------------------------------------------------------------------------------------
// The tree

TuningControl::TuningControl()
    : m_pLoader(new CStructLoader(&m_Root)),
      m_pPathFinder(new CPathFinder(&m_Root)),
      m_pFilter(new CVisibleFilter(&m_Root)) {}

TuningControl::~TuningControl() {
  // Owners may outlive the tree. With a null pointer, their later Release returns at once instead
  // of reaching into a destroyed object.
  for (CHandlerOwner* pOwner : m_Owners) pOwner->m_pTuning = nullptr;
}

TuningControl::CLeaf* TuningControl::GetLeaf(std::string_view strName, bool bIsArray) {
  return m_pPathFinder->FindOrCreate(strName, bIsArray);
}

bool TuningControl::Exists(std::string_view strName) { return m_pPathFinder->Find(strName) != nullptr; }

// Asking for a value enables its leaf and marks it used, which removes the "#" when the tree is
// written. The pointer leads straight to the stored number: writing through it neither clamps nor
// calls handlers, and it is valid until Assign rebuilds the values.
float* TuningControl::GetValue(std::string_view strName) {
  CLeaf* pLeaf = GetLeaf(strName, false);
  pLeaf->m_Info.m_bDisabled = false;
  pLeaf->m_Values[0].m_bUsed = true;
  return &pLeaf->m_Values[0].m_fCurrent;
}

float* TuningControl::GetValueWithDefault(std::string_view strName, float fDefault) {
  // The default applies only to a name that does not exist yet; a stored value, even 0, is kept.
  if (!Exists(strName)) *GetValue(strName) = fDefault;
  return GetValue(strName);
}

TuningControl::CValue* TuningControl::GetValueObjectWithDefault(float fDefault, const std::string& strName) {
  if (!Exists(strName)) *GetValue(strName) = fDefault;
  CLeaf* pLeaf = GetLeaf(strName, false);
  pLeaf->m_Info.m_bDisabled = false;
  return &pLeaf->m_Values[0];
}

// Returns copies, so changes to the result do not reach the tree. A leaf with a single value gives
// a list of one, and a missing one is created with a 0.
std::vector<float> TuningControl::GetValues(const std::string& strName) {
  CLeaf* pLeaf = GetLeaf(strName, true);
  pLeaf->m_Info.m_bDisabled = false;
  std::vector<float> values;
  for (CValue& value : pLeaf->m_Values) {
    value.m_bUsed = true;
    values.push_back(value.m_fCurrent);
  }
  return values;
}

bool TuningControl::IsModified() const {
  bool bModified = false;
  std::function<void(const CBranch&)> walk = [&](const CBranch& branch) {
    for (auto& child : branch.m_Branches) walk(*child.second);
    for (auto& child : branch.m_Leaves) {
      // Changes in leaves that the filter hides do not count.
      if (!child.second->m_bFilterVisible) continue;
      for (const CValue& value : child.second->m_Values) bModified = bModified || value.IsModified();
    }
  };
  walk(m_Root);
  return bModified;
}

// ---------------------------------------------------------------------------------------------
// Change handlers

namespace {

template <class Record, size_t... I>
void InvokeRecord(TuningControl& tuning, const Record& record, std::index_sequence<I...>) {
  // The values are fetched in name order before the call, and GetValue creates and enables names
  // that are missing. For two names this expands to fn(values[0], values[1]).
  float values[sizeof...(I)] = {*tuning.GetValue(record.names[I])...};
  record.fn(values[I]...);
}

template <class Record>
void InvokeRecord(TuningControl& tuning, const Record& record) {
  // The number of names comes from the record's array, so one template serves the handlers for two
  // to five names.
  InvokeRecord(tuning, record, std::make_index_sequence<sizeof(record.names) / sizeof(record.names[0])>());
}

// A one-name handler added under an owner, wrapped so that the owner can be told.
struct OwnedHandler1 {
  // Single handlers are stored as plain functions with no field for an owner. The wrapper carries
  // it inside the function, and target<OwnedHandler1>() finds it again.
  const TuningControl::CHandlerOwner* pOwner;
  TuningControl::Handler1 fn;
  void operator()(float value) const { fn(value); }
};

// Stores the record under each of its names, then calls it once; missing values are created from
// the last name to the first.
template <class Map>
void AddRecord(TuningControl& tuning, Map& map, typename Map::mapped_type record,
               const TuningControl::CHandlerOwner* pOwner) {
  // Set before the copies are made, so that each stored copy carries the owner.
  record.pOwner = pOwner;
  const size_t nNames = sizeof(record.names) / sizeof(record.names[0]);
  for (size_t i = 0; i < nNames; ++i) map.emplace(record.names[i], record);
  for (size_t i = nNames; i-- > 0;) tuning.GetValue(record.names[i]);
  InvokeRecord(tuning, record);
}

}  // namespace

void TuningControl::AddChangeHandler(const std::string& strName, const Handler1& fn) {
  // Wrapped only inside an owner scope; otherwise the function is stored as it was given.
  m_Handlers1.emplace(strName, m_pCurrentOwner ? Handler1(OwnedHandler1{m_pCurrentOwner, fn}) : fn);
  fn(*GetValue(strName));
}

void TuningControl::AddChangeHandler2(const std::string& a, const std::string& b,
                                      const TuningHandler2::F& fn) {
  AddRecord(*this, m_Handlers2, TuningHandler2{fn, {a, b}}, m_pCurrentOwner);
}

void TuningControl::AddChangeHandler3(const std::string& a, const std::string& b, const std::string& c,
                                      const TuningHandler3::F& fn) {
  AddRecord(*this, m_Handlers3, TuningHandler3{fn, {a, b, c}}, m_pCurrentOwner);
}

void TuningControl::AddChangeHandler4(const std::string& a, const std::string& b, const std::string& c,
                                      const std::string& d, const TuningHandler4::F& fn) {
  AddRecord(*this, m_Handlers4, TuningHandler4{fn, {a, b, c, d}}, m_pCurrentOwner);
}

void TuningControl::AddChangeHandler5(const std::string& a, const std::string& b, const std::string& c,
                                      const std::string& d, const std::string& e,
                                      const TuningHandler5::F& fn) {
  AddRecord(*this, m_Handlers5, TuningHandler5{fn, {a, b, c, d, e}}, m_pCurrentOwner);
}

// Handlers are called while the map is being walked, so a handler must not remove the entry being
// called: erasing it would invalidate the iterator.
template <class Map>
void TuningControl::CallRecords(Map& map, const std::string& strName) {
  auto range = map.equal_range(strName);
  for (auto it = range.first; it != range.second; ++it) InvokeRecord(*this, it->second);
}

void TuningControl::OnValueChanged(const std::string& strName, float fValue) {
  // The editor always sets a handler first; without one there is nobody to tell.
  if (m_pChangeHandler) m_pChangeHandler->OnTuningChanged(strName, &fValue);
  // Single handlers get fValue as passed in, but the records for several names read the tree. The
  // tree must therefore hold the new value before this call.
  auto range = m_Handlers1.equal_range(strName);
  for (auto it = range.first; it != range.second; ++it) it->second(fValue);
  CallRecords(m_Handlers2, strName);
  CallRecords(m_Handlers3, strName);
  CallRecords(m_Handlers4, strName);
  CallRecords(m_Handlers5, strName);
}

// Unlike OnValueChanged, this does not tell m_pChangeHandler, and it reads the value afresh before
// each single handler, so a change made by one handler is seen by the next.
void TuningControl::CallChangeHandlers(const std::string& strName) {
  auto range = m_Handlers1.equal_range(strName);
  for (auto it = range.first; it != range.second; ++it) it->second(*GetValue(strName));
  CallRecords(m_Handlers2, strName);
  CallRecords(m_Handlers3, strName);
  CallRecords(m_Handlers4, strName);
  CallRecords(m_Handlers5, strName);
}

// A record is stored under each of its names, so a handler for three different names is called
// three times here.
void TuningControl::CallAllChangeHandlers() {
  for (auto& entry : m_Handlers1) entry.second(*GetValue(entry.first));
  for (auto& entry : m_Handlers2) InvokeRecord(*this, entry.second);
  for (auto& entry : m_Handlers3) InvokeRecord(*this, entry.second);
  for (auto& entry : m_Handlers4) InvokeRecord(*this, entry.second);
  for (auto& entry : m_Handlers5) InvokeRecord(*this, entry.second);
}

namespace {

template <class Map, class Test>
void EraseIf(Map& map, const Test& test) {
  for (auto it = map.begin(); it != map.end();) {
    if (test(*it))
      it = map.erase(it);
    else
      ++it;
  }
}

}  // namespace

void TuningControl::RemoveChangeHandlers(const std::string& strPattern) {
  const CRegularExpression pattern(strPattern);
  const auto matches = [&pattern](const auto& entry) { return pattern.Match(entry.first); };
  EraseIf(m_Handlers1, matches);
  EraseIf(m_Handlers2, matches);
  EraseIf(m_Handlers3, matches);
  EraseIf(m_Handlers4, matches);
}

void TuningControl::RemoveChangeHandlersIf(const std::function<bool(const Handler1&)>& test) {
  // An owned handler is tested as it was given.
  EraseIf(m_Handlers1, [&test](const auto& entry) {
    const OwnedHandler1* pOwned = entry.second.template target<OwnedHandler1>();
    // Passing on the inner function lets a test that inspects the handler's own type work the same
    // with or without an owner.
    return test(pOwned ? pOwned->fn : entry.second);
  });
}

// pOwner must not be null: records added without an owner hold null and would then all match,
// while unowned single handlers would not.
void TuningControl::RemoveChangeHandlersOf(const CHandlerOwner* pOwner) {
  EraseIf(m_Handlers1, [pOwner](const auto& entry) {
    const OwnedHandler1* pOwned = entry.second.template target<OwnedHandler1>();
    return pOwned && pOwned->pOwner == pOwner;
  });
  const auto owned = [pOwner](const auto& entry) { return entry.second.pOwner == pOwner; };
  EraseIf(m_Handlers2, owned);
  EraseIf(m_Handlers3, owned);
  EraseIf(m_Handlers4, owned);
  EraseIf(m_Handlers5, owned);
}

// Can be called repeatedly: the last step clears m_pTuning, and a second call returns at once.
// Clearing the current owner keeps handlers added later in the same scope from being tied to this
// object.
void TuningControl::CHandlerOwner::Release() {
  if (!m_pTuning) return;
  m_pTuning->RemoveChangeHandlersOf(this);
  m_pTuning->m_Owners.erase(this);
  if (m_pTuning->m_pCurrentOwner == this) m_pTuning->m_pCurrentOwner = nullptr;
  m_pTuning = nullptr;
}

TuningControl::COwnerScope::COwnerScope(TuningControl* pTuning, CHandlerOwner* pOwner)
    : m_pTuning(pTuning), m_pPrevious(pTuning ? pTuning->m_pCurrentOwner : nullptr) {
  if (!pTuning) return;
  if (pOwner && pOwner->m_pTuning != pTuning) {
    // An owner belongs to one tree at a time, so moving it to another first removes its handlers
    // from the old one. Release does nothing for an owner not yet attached.
    pOwner->Release();
    pOwner->m_pTuning = pTuning;
    pTuning->m_Owners.insert(pOwner);
  }
  // A null owner is allowed and makes handlers added in this scope unowned.
  pTuning->m_pCurrentOwner = pOwner;
}

TuningControl::COwnerScope::~COwnerScope() {
  // Restoring the previous owner lets scopes nest, provided they end in the reverse order of their
  // start.
  if (m_pTuning) m_pTuning->m_pCurrentOwner = m_pPrevious;
}

// ---------------------------------------------------------------------------------------------
// Aliases

std::string TuningControl::FindAlias(const std::string& strName) const {
  // Rules are tried in the order they were added and the first match decides. With format "new.\1"
  // and a first group of "speed", the result is "new.speed". An empty result means that no alias
  // applies.
  for (const CAliasRule& rule : m_AliasRules) {
    std::vector<std::string> match;
    if (!rule.pattern.Match(strName, match)) continue;
    // sed style: "&" is the whole name, "\n" group n, "\c" the character c.
    std::string strAlias;
    const std::string& format = rule.strFormat;
    for (size_t i = 0; i < format.size(); ++i) {
      char c = format[i];
      if (c == '&') {
        strAlias += match[0];
      } else if (c == '\\' && i + 1 < format.size()) {
        char next = format[++i];
        if (next >= '0' && next <= '9') {
          size_t nGroup = static_cast<size_t>(next - '0');
          // A group number that the match does not have adds nothing.
          if (nGroup < match.size()) strAlias += match[nGroup];
        } else {
          strAlias += next;
        }
      } else {
        // A backslash at the very end has no character after it and is copied as it is.
        strAlias += c;
      }
    }
    return strAlias;
  }
  return std::string();
}

// Moves single-name handlers from old names to their aliases; records for several names keep
// theirs. FindAlias tries all rules, not just the one given here.
void TuningControl::AddRegexAliases(const std::string& strPattern, const std::string& strFormat) {
  // Handlers added since the rule was first given still move to their alias.
  const bool bKnown = std::any_of(m_AliasRules.begin(), m_AliasRules.end(), [&](const CAliasRule& rule) {
    return rule.strPattern == strPattern && rule.strFormat == strFormat;
  });
  if (!bKnown) m_AliasRules.push_back(CAliasRule{CRegularExpression(strPattern), strFormat, strPattern});

  std::vector<std::pair<std::string, std::string>> renamed;
  std::set<std::string> aliases;
  // upper_bound jumps to the next different name, so a name with several handlers is looked at
  // once.
  for (auto it = m_Handlers1.begin(); it != m_Handlers1.end(); it = m_Handlers1.upper_bound(it->first)) {
    std::string strAlias = FindAlias(it->first);
    // A name that maps to itself is skipped; otherwise its handlers would be moved onto the same
    // name and its leaf disabled.
    if (strAlias.empty() || strAlias == it->first) continue;
    renamed.emplace_back(it->first, strAlias);
    aliases.insert(strAlias);
  }
  // Moving waits until the scan is over, since inserting and erasing during it could revisit moved
  // handlers or invalidate the iterator.
  for (auto& pair : renamed) {
    auto range = m_Handlers1.equal_range(pair.first);
    std::vector<Handler1> moved;
    // Copied out first, because erasing the range destroys the functions it holds.
    for (auto it = range.first; it != range.second; ++it) moved.push_back(it->second);
    m_Handlers1.erase(range.first, range.second);
    for (Handler1& fn : moved) m_Handlers1.emplace(pair.second, fn);
    // The old leaf stays in the tree but is disabled, and it is created if nothing had asked for
    // it yet.
    GetLeaf(pair.first, false)->Disable();
  }
  // The set calls each alias once: if "a" and "b" both move to "c", the handlers of "c" run a
  // single time after both moves. Enabling comes after the disabling above, so an alias that was
  // itself renamed ends up enabled.
  for (const std::string& strAlias : aliases) {
    // GetValue creates a missing alias with 0, enabled and used.
    GetValue(strAlias);
    CallChangeHandlers(strAlias);
  }
}

// ---------------------------------------------------------------------------------------------
// Editor selection

void TuningControl::MoveSelection(int nDelta) {
  // MoveSelection finds the selected line anew after the tree or filter has changed; a delta of 0
  // just refreshes it. All active marks are cleared first, so that at most one node carries one.
  std::function<void(CBranch&)> clearActive = [&](CBranch& branch) {
    branch.m_bActive = false;
    for (auto& child : branch.m_Branches) clearActive(*child.second);
    for (auto& child : branch.m_Leaves) child.second->m_bActive = false;
  };
  clearActive(m_Root);

  m_nSelectedLine += nDelta;
  int nLast = m_Root.CountLines() - 1;
  if (m_nSelectedLine >= nLast) m_nSelectedLine = nLast;
  if (m_nSelectedLine < 1) m_nSelectedLine = 0;

  CLineRef line = m_Root.GetLine(m_nSelectedLine, std::string());
  m_pSelectedNode = line.pNode;
  m_nSelectedElement = line.nElement;
  m_strSelectedName = line.strFullName;
  if (!m_pSelectedNode) return;
  m_pSelectedNode->m_bActive = true;
  // Type 1 is a leaf, which the cast depends on; only leaves remember a selected element.
  if (m_pSelectedNode->GetType() == 1)
    static_cast<CLeaf*>(m_pSelectedNode)->m_nSelectedElement = line.nElement;
}

namespace {

int LineIndexOf(const TuningControl::CBranch& branch, const std::vector<std::string>& path, size_t nFirst,
                int nElement) {
  // The path ended at this branch, so the answer is its own line.
  if (nFirst >= path.size()) return 0;
  const std::string& strPart = path[nFirst];
  int nCount = 0;
  for (auto& child : branch.m_Branches) {
    if (child.first == strPart) {
      // The levels above still add their offsets to this value; it is negative enough to stay
      // below 0 afterwards.
      if (!child.second->IsShown()) return kHiddenLine;
      return nCount + 1 + LineIndexOf(*child.second, path, nFirst + 1, nElement);
    }
    nCount += child.second->CountLines();
  }
  // More than one part is left but no branch fits, so the name cannot be found among the leaves.
  if (path.size() - nFirst > 1) return kHiddenLine;
  for (auto& child : branch.m_Leaves) {
    if (child.first == strPart) {
      if (!child.second->IsShown()) return kHiddenLine;
      // Element -1 is the array's own line, nCount + 1; element 0 follows on the next.
      if (child.second->m_Info.m_bIsArray) return nCount + 2 + nElement;
      return nCount + 1;
    }
    nCount += child.second->CountLines();
  }
  // An unknown leaf falls back to the line of the branch that should contain it.
  return 0;
}

}  // namespace

void TuningControl::RestoreEditorState(const std::vector<std::string>& path, int nElement) {
  if (!path.empty()) {
    CBranch* pBranch = &m_Root;
    // Branches on the way are opened before the index is computed, because lines inside a
    // collapsed branch are not counted. The last part is left as it is, and a missing branch ends
    // the loop.
    for (size_t i = 0; i + 1 < path.size(); ++i) {
      pBranch = pBranch->FindBranch(path[i]);
      if (!pBranch) break;
      pBranch->SetExpanded(true);
    }
    m_nSelectedLine = LineIndexOf(m_Root, path, 0, nElement);
  }
  // Clamps the index and sets the selected node from it. With an empty path, the line selected
  // before is kept.
  MoveSelection(0);
}
