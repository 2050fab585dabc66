// Reader of the tuning text: one line at a time, into the tree.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "TuningControl.h"

// The line without its final CR and LF, as reports show it.
std::string WithoutLineEnd(std::string strLine);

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
  // A number as stored; one that is not finite marks the line as refused.
  float Number(double value);

  CBranch* m_pRoot;
  int32_t m_nMode = 2;
  CValueInfo m_Info;
  std::vector<float> m_Numbers;
  std::vector<std::string> m_Parts;
  std::string m_strConstantName;
  std::vector<std::string> m_SelectionPath;
  std::string m_strLine;      // the line being parsed, for reports
  bool m_bNotFinite = false;  // a number of the line overflowed or is not a number

 private:
  struct CGrammar;
  std::unique_ptr<CGrammar> m_pGrammar;
};
