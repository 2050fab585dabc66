// The unit's debug overlay: its text beside it on screen, its direction triangles, its path, its
// target and its bounding box.
#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <string>
#include <vector>

#include "DebugInfo.h"
#include "DebugTextSpot.h"
#include "Object.h"
#include "Unit.h"
#include "UnitMath.h"

namespace {


std::string FormatNumber(const char* format, float value) {
  char text[64];
  std::snprintf(text, sizeof text, format, static_cast<double>(value));
  return text;
}

// Three lines: along the direction, straight up, and between their ends.
void DrawDirectionTriangle(CDebugInfo* pDebug, const D3DXVECTOR3& p, const D3DXVECTOR3& d, float k,
                           const float* color) {
  const D3DXVECTOR3 ahead = p + d * k, up = p + D3DXVECTOR3(0, 0, k * 0.5f);
  pDebug->AddLine(p, ahead, color);
  pDebug->AddLine(p, up, color);
  pDebug->AddLine(ahead, up, color);
}

}  // namespace

void CUnit::DrawDebugInfo() {
  CDebugInfo* pDebug = GetDebugInfo();
  const float white[4] = {255, 255, 255, 255}, red[4] = {255, 0, 0, 255}, blue[4] = {0, 0, 255, 255};
  float x = 0.0f, y = 0.0f;
  if (GetDebugTextSpot(m_Position, &x, &y)) {
    char position[128];
    std::snprintf(position, sizeof position, "Position: %.1f, %.1f, %.1f", static_cast<double>(m_Position.x),
                  static_cast<double>(m_Position.y), static_cast<double>(m_Position.z));
    std::vector<std::string> lines = {m_Name, FormatNumber("Angle: %f", m_fHeading * kRadiansToDegrees),
                                      FormatNumber("Speed: %f", m_fSpeed),
                                      std::string("State: ") + GetUnitStateName(m_nState), position};
    lines.insert(lines.end(), m_DebugStrings.begin(), m_DebugStrings.end());
    for (const auto& entry : m_Variables) lines.push_back(entry.first + ": " + entry.second);
    const unsigned column = static_cast<unsigned>(std::max(0.0f, x));
    for (const std::string& line : lines) {
      pDebug->PrintAt(column, static_cast<unsigned>(std::max(0.0f, y)), line, white, false);
      y += 10.0f;
    }
  }
  float k = m_fRadius * 5.0f;
  if (k < 0.0f) k = 100.0f;
  DrawDirectionTriangle(pDebug, m_Position, m_Direction, k, red);
  if (m_TurnStart.x != FLT_MAX) DrawDirectionTriangle(pDebug, m_Position, m_TurnStart, k, blue);
  m_Path.DebugDraw(pDebug);
  // Without a target there is no place for its cube.
  const float cubeWhite[4] = {1, 1, 1, 1};
  if (HasTarget()) pDebug->AddCube(m_Target, 10.0f, cubeWhite);
  if (!m_pRoot) return;
  D3DXVECTOR3 c[8];
  for (int i = 0; i < 8; ++i) D3DXVec3TransformCoord(&c[i], &m_BoxCorners[static_cast<size_t>(i)], &m_pRoot->m_mWorld);
  // Corner i has the high x with bit 0, the high y with bit 1 and the high z with bit 2.
  for (int i = 0; i < 8; ++i)
    for (int bit = 1; bit < 8; bit <<= 1)
      if (!(i & bit)) pDebug->AddLine(c[i], c[i | bit], white);
}
