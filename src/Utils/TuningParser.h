// Reader of the tuning text: one line at a time, into the tree.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "TuningControl.h"

class TuningControl::CStructLoader {
 public:
  explicit CStructLoader(CBranch* pRoot);
  ~CStructLoader();

  // Parses one line; false when no line form matches it.
  bool Parse(const std::string& strLine, int32_t nMode);

  // Grammar actions.
  void Reset();
  void Disable();
  void AddPathPart(const std::string& strPart);
  void SetArray();
  void AddValue(double value);
  void SetStep(double step);
  void SetMin(double value);
  void SetMax(double value);
  void SetType(const std::string& strType);
  void SetPrecision(int nPrecision);
  void SetConstantName(const std::string& strName);
  void AddConstant(double value);
  void Apply();
  void ClearPath();
  void Expand();
  void SetSelection();

  CBranch* m_pRoot;
  int32_t m_nMode = 2;
  CValueInfo m_Info;
  std::vector<float> m_Numbers;
  std::vector<std::string> m_Parts;
  std::string m_strConstantName;
  std::vector<std::string> m_SelectionPath;

 private:
  struct CGrammar;
  std::unique_ptr<CGrammar> m_pGrammar;
};
