// The tuning values: a tree of named floats addressed by dotted names ("Boids.NumGroups"), filled
// from the tuning text, read through pointers to the live values, watched by change handlers and
// written back to "values.txt".
#pragma once

#include <boost/function.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "RegularExpression.h"

class TuningControl {
 public:
  class CBranch;
  class CLeaf;
  class CValue;
  class CNode;
  class CStructLoader;
  class CPathFinder;
  class CVisibleFilter;
  class CHandlerOwner;

  struct CNamedValue {
    std::string name;
    float value;
  };

  // What a tuning line tells about a leaf.
  struct CValueInfo {
    enum { KindFloat = 0, KindInt = 1, KindBool = 2 };

    int32_t m_nStepExp = 0;        // editor step is 10^m_nStepExp
    int32_t m_nPrecisionExp = -5;  // half of 10^m_nPrecisionExp is the named-constant tolerance
    float m_fMax = 0;
    bool m_bHasMax = false;
    float m_fMin = 0;
    bool m_bHasMin = false;
    std::vector<CNamedValue> m_NamedValues;
    int32_t m_nKind = KindFloat;
    bool m_bIsArray = false;
    bool m_bDisabled = false;

    // Int values step by whole numbers, bool values have no step at all.
    void NormaliseByKind();
    float GetTolerance() const;
  };

  // One value element of a leaf.
  class CValue {
   public:
    CValue(float value, CValueInfo* pInfo);

    void SetValue(float value);
    void Clamp();
    int FindNamedValue() const;
    bool IsModified() const;
    bool IsTrue() const;
    bool ValuesEqual(float other) const;
    // The editor's text of the value: the typed text, the constant's name or the number.
    std::string GetText() const;
    // The typed text becomes the value; true when the whole text was a number.
    bool ApplyText();

    float m_fSaved;    // as last loaded
    float m_fCurrent;  // the live value readers point at
    bool m_bUsed = false;
    CValueInfo* m_pInfo;
    bool m_bNamedMode = false;
    bool m_bNamedAllowed = true;
    std::string m_strEditText;
  };

  // One editor line: a node, an element index (-1 for a branch or an array header), a full name.
  struct CLineRef {
    CNode* pNode = nullptr;
    int nElement = 0;
    std::string strFullName;
  };

  // Where the editor draws: a text batch of one font and a rectangle fill.
  class CTextBatch {
   public:
    virtual ~CTextBatch() = default;
    // Queues a text; returns its width in pixels.
    virtual int AddText(const std::string& strText, float x, float y, const float* pColor, float fScale) = 0;
    virtual float GetLineHeight() const = 0;
    virtual void DrawRect(int left, int top, int right, int bottom, const float* pColor) = 0;
  };

  // The editor's look, read from tuning values under a prefix.
  struct CStyle {
    CStyle(TuningControl& tuning, const std::string& strPrefix);

    float ActiveAdd[4], Branches[4], Leaves[4], Values[4], Details[4], BackgroundColor[4], Filter[4], Path[4];
    bool m_bEnableBackground;
    float m_fBackgroundDisplX, m_fBackgroundDisplY;
    int32_t m_nTabShift;
    float m_fFontScale;
    float m_fPosX, m_fPosY;
    int32_t m_nShownLines;
  };

  class CNode {
   public:
    virtual ~CNode() = default;
    virtual int GetType() const = 0;  // 0 branch, 1 leaf
    virtual void SetExpanded(bool bExpanded) { m_bExpanded = bExpanded; }
    virtual bool IsExpanded() const { return m_bExpanded; }
    virtual int CountLines() const = 0;
    virtual CLineRef GetLine(int nIndex, const std::string& strFullName) = 0;
    // Appends the value lines (CR LF ends) of this node's subtree to strOut.
    virtual void WriteValues(std::string& strOut, const std::string& strFullName) const = 0;
    virtual void WriteExpanded(std::string& strOut, const std::string& strFullName) const = 0;
    virtual bool IsDisabled() const = 0;
    virtual bool IsShown() const = 0;
    virtual void Disable() = 0;
    virtual void SetFilterVisible(bool bVisible) = 0;

    bool m_bExpanded = false;
    bool m_bActive = false;
  };

  class CBranch : public CNode {
   public:
    explicit CBranch(bool bRoot = false) : m_bRoot(bRoot) {}

    int GetType() const override { return 0; }
    void SetExpanded(bool bExpanded) override;
    bool IsExpanded() const override;
    int CountLines() const override;
    CLineRef GetLine(int nIndex, const std::string& strFullName) override;
    void WriteValues(std::string& strOut, const std::string& strFullName) const override;
    void WriteExpanded(std::string& strOut, const std::string& strFullName) const override;
    bool IsDisabled() const override;
    bool IsShown() const override;
    void Disable() override;
    void SetFilterVisible(bool bVisible) override;

    CBranch* FindBranch(std::string_view strName) const;
    CLeaf* FindLeaf(std::string_view strName) const;
    CBranch* AddBranch(std::string_view strName);
    CLeaf* AddLeaf(std::string_view strName);
    bool HasFilterExpandedBelow() const;
    void ClearFilterExpanded();
    // Draws this branch as line nLine at depth nDepth, then its children when expanded.
    void Draw(CTextBatch& batch, const CStyle& style, int nLine, int nDepth, const std::string& strName,
              int nSelectedLine, bool bShowDetails);

    // Owned children, in order of creation; addresses stay put as the lists grow.
    std::vector<std::pair<std::string, std::unique_ptr<CBranch>>> m_Branches;
    std::vector<std::pair<std::string, std::unique_ptr<CLeaf>>> m_Leaves;
    bool m_bRoot;
    bool m_bFilterExpanded = false;
  };

  class CLeaf : public CNode {
   public:
    int GetType() const override { return 1; }
    int CountLines() const override;
    CLineRef GetLine(int nIndex, const std::string& strFullName) override;
    void WriteValues(std::string& strOut, const std::string& strFullName) const override;
    void WriteExpanded(std::string& strOut, const std::string& strFullName) const override;
    bool IsDisabled() const override { return m_Info.m_bDisabled; }
    bool IsShown() const override { return m_bFilterVisible && !m_Info.m_bDisabled; }
    void Disable() override { m_Info.m_bDisabled = true; }
    void SetFilterVisible(bool bVisible) override { m_bFilterVisible = bVisible; }

    // Stores info and replaces every element by a new one built from numbers.
    void Assign(const CValueInfo& info, const std::vector<float>& numbers);
    // Stores info; the elements stay and point at it.
    void SetInfo(const CValueInfo& info);

    // Editor operations on one element (-1 is an array's header line).
    void StepValue(int nElement, int nDelta);
    void ChangeStep(int nDelta);
    void InsertValue(int nElement);
    void EraseValue(int nElement);
    // Queues "(...)" at (x, y); returns the x after it.
    float DrawDetails(CTextBatch& batch, const CStyle& style, float x, float y, bool bHighlighted,
                      bool bShowDetails) const;
    void Draw(CTextBatch& batch, const CStyle& style, int nLine, int nDepth, const std::string& strName,
              int nSelectedLine, bool bShowDetails);
    // The number as the editor shows it for this leaf's kind.
    std::string FormatNumber(float fValue) const;

    bool m_bFilterVisible = true;
    CValueInfo m_Info;
    std::vector<CValue> m_Values;
    int32_t m_nSelectedElement = 0;
  };

  class CChangeHandler {
   public:
    virtual ~CChangeHandler() = default;
    virtual void OnTuningChanged(const std::string& strName, float* pValue) = 0;
  };

  template <class Fn, int N>
  struct TuningHandlerN {
    typedef Fn F;
    F fn;
    std::string names[N];
    const CHandlerOwner* pOwner = nullptr;
  };
  typedef boost::function<void(float)> Handler1;
  typedef TuningHandlerN<boost::function<void(float, float)>, 2> TuningHandler2;
  typedef TuningHandlerN<boost::function<void(float, float, float)>, 3> TuningHandler3;
  typedef TuningHandlerN<boost::function<void(float, float, float, float)>, 4> TuningHandler4;
  typedef TuningHandlerN<boost::function<void(float, float, float, float, float)>, 5> TuningHandler5;

  // Splits dotted names into views of the name; keeps its scratch list between calls, so a lookup
  // of a known name allocates nothing.
  class CPathFinder {
   public:
    explicit CPathFinder(CBranch* pRoot) : m_pRoot(pRoot) {}
    const std::vector<std::string_view>& Split(std::string_view strName);
    CLeaf* Find(std::string_view strName);
    CLeaf* Find(const std::vector<std::string>& parts) const;
    CLeaf* FindOrCreate(std::string_view strName, bool bIsArray);
    CLeaf* FindOrCreate(const std::vector<std::string>& parts, bool bIsArray, bool* pCreated = nullptr);

    CBranch* m_pRoot;
    std::vector<std::string_view> m_Parts;

   private:
    template <class Parts>
    CLeaf* FindIn(const Parts& parts) const;
    template <class Parts>
    CLeaf* FindOrCreateIn(const Parts& parts, bool bIsArray, bool* pCreated);
  };

  // The editor's name filter.
  class CVisibleFilter {
   public:
    explicit CVisibleFilter(CBranch* pRoot) : m_pRoot(pRoot) {}

    bool Clear();
    bool AddChar(char c);
    bool SetText(const std::string& strText);
    bool RemoveLastChar();
    // Reads the text into parts and shows what they match; true when the whole text was read.
    bool Apply();

    CBranch* m_pRoot;
    std::vector<std::string> m_Parts;
    std::string m_strText;
  };

  struct CAliasRule {
    CRegularExpression pattern;
    std::string strFormat;
    std::string strPattern;
  };

  // What an object keeps to take its change handlers with it: the handlers added while a COwnerScope
  // names it are removed when it goes (or is released). A tree that goes first is forgotten.
  class CHandlerOwner {
   public:
    CHandlerOwner() = default;
    CHandlerOwner(const CHandlerOwner&) = delete;
    CHandlerOwner& operator=(const CHandlerOwner&) = delete;
    ~CHandlerOwner() { Release(); }
    // Removes this owner's handlers now.
    void Release();
    // The tree its handlers are in; null when none or when the tree has gone.
    TuningControl* GetTuning() const { return m_pTuning; }

   private:
    friend class TuningControl;
    TuningControl* m_pTuning = nullptr;
  };

  // While it lives, every handler added to the tree belongs to the owner. An owner that held
  // handlers of another tree lets them go first.
  class COwnerScope {
   public:
    COwnerScope(TuningControl* pTuning, CHandlerOwner* pOwner);
    ~COwnerScope();
    COwnerScope(const COwnerScope&) = delete;
    COwnerScope& operator=(const COwnerScope&) = delete;

   private:
    TuningControl* m_pTuning;
    CHandlerOwner* m_pPrevious;
  };

  TuningControl();
  ~TuningControl();
  TuningControl(const TuningControl&) = delete;
  TuningControl& operator=(const TuningControl&) = delete;

  // Lookup and creation; missing names are created with 0.
  CLeaf* GetLeaf(std::string_view strName, bool bIsArray);
  bool Exists(std::string_view strName);
  float* GetValue(std::string_view strName);
  float* GetValueWithDefault(std::string_view strName, float fDefault);
  CValue* GetValueObjectWithDefault(float fDefault, const std::string& strName);
  std::vector<float> GetValues(const std::string& strName);

  // Change handlers.
  void SetChangeHandler(CChangeHandler* pHandler) { m_pChangeHandler = pHandler; }
  void AddChangeHandler(const std::string& strName, const Handler1& fn);
  void AddChangeHandler2(const std::string& a, const std::string& b, const TuningHandler2::F& fn);
  void AddChangeHandler3(const std::string& a, const std::string& b, const std::string& c,
                         const TuningHandler3::F& fn);
  void AddChangeHandler4(const std::string& a, const std::string& b, const std::string& c,
                         const std::string& d, const TuningHandler4::F& fn);
  void AddChangeHandler5(const std::string& a, const std::string& b, const std::string& c,
                         const std::string& d, const std::string& e, const TuningHandler5::F& fn);
  void OnValueChanged(const std::string& strName, float fValue);
  void CallChangeHandlers(const std::string& strName);
  void CallAllChangeHandlers();
  void RemoveChangeHandlers(const std::string& strPattern);
  // Removes the one-name handlers that the test picks, under whatever name they are stored.
  void RemoveChangeHandlersIf(const std::function<bool(const Handler1&)>& test);
  // Removes every handler added under the owner.
  void RemoveChangeHandlersOf(const CHandlerOwner* pOwner);
  // Registrations that watch the name.
  size_t GetChangeHandlerCount(const std::string& strName) const {
    return m_Handlers1.count(strName) + m_Handlers2.count(strName) + m_Handlers3.count(strName) +
           m_Handlers4.count(strName) + m_Handlers5.count(strName);
  }

  // Aliases: names matching a rule share the value of the rule's format. A rule given again is kept once.
  void AddRegexAliases(const std::string& strPattern, const std::string& strFormat);
  std::string FindAlias(const std::string& strName) const;
  size_t GetAliasRuleCount() const { return m_AliasRules.size(); }

  bool IsModified() const;

  // The text format.
  bool ParseLine(const std::string& strLine, int32_t nMode);

  // Loading and saving.
  bool LoadFromResource();
  bool LoadFromFileOrResource(const std::string& strPath, uint16_t nResourceId, int32_t nMode);
  bool LoadFromFile(const std::string& strPath, int32_t nMode);
  bool LoadFromStorage(const std::string& strName, int32_t nMode);
  bool Save(const std::string& strPath);
  // The whole text that Save writes.
  std::string GetText() const;

  // Editor selection.
  void MoveSelection(int nDelta);
  void RestoreEditorState(const std::vector<std::string>& path, int nElement);
  void SetAllExpanded(bool bExpanded);
  // One key press of the editor (a virtual-key code).
  void OnKey(unsigned nCode);
  // The header line, the tree, and both.
  void Render(CTextBatch& batch, const CStyle& style);
  void RenderEditor(CTextBatch& batch, const CStyle& style);
  bool GetShowDetails() const { return m_bShowDetails; }
  CVisibleFilter& GetFilter() { return *m_pFilter; }
  int GetSelectedElement() const { return m_nSelectedElement; }

  CBranch& GetRoot() { return m_Root; }
  const std::string& GetSelectedName() const { return m_strSelectedName; }
  CNode* GetSelectedNode() const { return m_pSelectedNode; }
  int GetSelectedLine() const { return m_nSelectedLine; }
  CStructLoader& GetLoader() { return *m_pLoader; }

 private:
  template <class Map>
  void CallRecords(Map& map, const std::string& strName);
  bool ParseLines(const std::vector<std::string>& lines, int32_t nMode);
  void FinishLoad();

  // Declared before the loader and the helpers that are bound to it.
  CBranch m_Root{true};
  std::unique_ptr<CStructLoader> m_pLoader;
  std::unique_ptr<CPathFinder> m_pPathFinder;
  std::unique_ptr<CVisibleFilter> m_pFilter;
  CChangeHandler* m_pChangeHandler = nullptr;

  CNode* m_pSelectedNode = nullptr;
  int32_t m_nSelectedElement = 0;
  std::string m_strSelectedName;
  int32_t m_nSelectedLine = 0;
  bool m_bShowDetails = true;

  std::multimap<std::string, Handler1> m_Handlers1;
  std::multimap<std::string, TuningHandler2> m_Handlers2;
  std::multimap<std::string, TuningHandler3> m_Handlers3;
  std::multimap<std::string, TuningHandler4> m_Handlers4;
  std::multimap<std::string, TuningHandler5> m_Handlers5;
  std::vector<CAliasRule> m_AliasRules;
  // The owner of the handlers added now, and every owner with handlers in the tree.
  CHandlerOwner* m_pCurrentOwner = nullptr;
  std::set<CHandlerOwner*> m_Owners;
};
