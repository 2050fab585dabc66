// The debug overlay: wire shapes, filled triangles, screen lines and graphs, labels pinned to
// world positions, console lines, timed messages and screen text, gathered per frame and drawn in
// one pass. Reached through its global instance.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "BitmapFont.h"
#include "CachedText.h"
#include "SimpleMesh.h"
#include "Timer.h"

// The class below only holds a pointer to this type, so the name is enough here; code that calls
// through the pointer has to include the manager's own header.
class CDeviceStateManager;

class CDebugInfo {
 public:
  // Holds its own string and four colour floats rather than pointers, so a queued label doesn't
  // depend on the caller's buffers still being there when it is drawn.
  struct TLabel {
    D3DXVECTOR3 m_Position;
    std::string m_strText;
    float m_Color[4];
    float m_fScale;
  };
  struct TTimedMessage {
    float m_fRemaining;
    std::string m_strText;
  };
  // Per-frame queues that nobody empties are bounded: past these sizes the frame starts afresh.
  enum : uint32_t { kMaxVertices = 1u << 20, kMaxTexts = 1u << 16, kMaxGraphValues = 4096 };

  CDebugInfo();
  ~CDebugInfo();
  // Copying is ruled out: the object holds raw pointers, and callers are meant to share the one
  // instance that GetDebugInfo returns.
  CDebugInfo(const CDebugInfo&) = delete;
  CDebugInfo& operator=(const CDebugInfo&) = delete;

  // Shapes in world space.
  void AddLine(const D3DXVECTOR3& from, const D3DXVECTOR3& to, const float* color);
  void AddBox(const D3DXVECTOR3& centre, float width, float height, float depth, const float* color);
  // The pointer carries no count, so the compiler can't check that the caller's array is long
  // enough for a box.
  void AddBoxFromCorners(const D3DXVECTOR3* corners, const float* color);
  void AddOrientedBox(const D3DXVECTOR3& centre, const D3DXVECTOR3& size, const D3DXMATRIX& matrix,
                      const float* color);
  void AddCube(const D3DXVECTOR3& centre, float size, const float* color);
  void AddCircle(float radius, const D3DXVECTOR3& centre, const D3DXVECTOR3& axis, const float* color);
  void AddSphere(float radius, const D3DXVECTOR3& centre, const float* color);
  // Takes no size or direction: the caller chooses only the place and the colour.
  void AddCone(const D3DXVECTOR3& point, const float* color);
  void AddCylinder(const D3DXVECTOR3& base, const D3DXVECTOR3& axis, float length, float radius,
                   float startAngle, bool bTopSpokes, bool bBaseSpokes, const float* color);
  void AddGrid(const D3DXVECTOR3& centre, float width, float height, int columns, int rows,
               const float* color);
  void AddTriangle(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c, const float* color);
  void AddArrow(const D3DXVECTOR3& from, const D3DXVECTOR3& to, float headSize, float halfWidth,
                const float* color);
  void AddScreenLine(float x0, float y0, float x1, float y1, const float* color);

  // Text and values.
  void PrintAt(unsigned x, unsigned y, const std::string& strText, const float* color, bool bImmediate);
  void PrintAligned(unsigned x, unsigned y, float ax, float ay, const std::string& strText,
                    const float* color, bool bImmediate);
  int GetTextWidth(const std::string& strText) const;
  // This is the font's own line height; the spacing of console lines is kept apart, in
  // m_nConsoleLineHeight.
  uint32_t GetLineHeight() const { return m_Font.GetLineHeight(); }
  void AddLabel(const D3DXVECTOR3& position, const std::string& strText, const float* color, float fScale);
  void AddGraphValue(const std::string& strName, float value);
  void DrawGraph(int x, int y, int width, int height, const std::string& strName, float scale,
                 const float* barColor, const float* frameColor);
  void SetConsoleLayout(int x, int y, int lineHeight);
  // The attribute makes the compiler check the arguments against the format. Its positions count
  // the hidden this pointer as 1, so the format is 2 and the first value is 3.
  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Appends the format buffer's current contents.
  void Printf();
  // One further along than in Printf, because seconds takes position 2.
  void AddTimedMessage(float seconds, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // Looks at the console lines only; timed messages waiting in their own list don't count.
  bool HasConsoleLines() const { return !m_ConsoleLines.empty(); }

  void NewFrame();
  void Render();

  // The getters that return references give a view of the live members, not a snapshot: later
  // calls on the overlay can change what is seen, and the references dangle once DestroyDebugInfo
  // has deleted it.
  const SimpleLineMesh& GetWorldLines() const { return m_WorldLines; }
  const SimpleScreenLineMesh& GetScreenLines() const { return m_ScreenLines; }
  const SimpleTriangleMesh& GetTriangles() const { return m_Triangles; }
  const CachedText& GetQueuedText() const { return m_QueuedText; }
  const std::list<std::string>& GetConsoleLines() const { return m_ConsoleLines; }
  const std::list<TTimedMessage>& GetTimedMessages() const { return m_TimedMessages; }
  const std::map<std::string, std::vector<float>>& GetGraphs() const { return m_Graphs; }
  const std::vector<TLabel>& GetLabels() const { return m_Labels; }
  int GetWidestLine() const { return m_nWidestLine; }
  const BitmapFont& GetFont() const { return m_Font; }

 private:
  void Bound();
  void WriteConsoleLine(const std::string& strText);

  // Has no initialiser, unlike the device pointer below, so setting it is left to the constructor.
  CDeviceStateManager* m_pStateManager;
  IDirect3DDevice9* m_pd3dDevice = nullptr;
  SimpleLineMesh m_WorldLines;
  SimpleScreenLineMesh m_ScreenLines;
  SimpleTriangleMesh m_Triangles;
  // Declared ahead of the three text caches, so the font is built before them and destroyed after
  // them; keep that order when adding members.
  BitmapFont m_Font;
  CachedText m_QueuedText;
  CachedText m_ImmediateText;
  CachedText m_LabelText;
  std::vector<TLabel> m_Labels;
  // Keyed by graph name, so each name has its own series of values.
  std::map<std::string, std::vector<float>> m_Graphs;
  int32_t m_nConsoleX = 0, m_nConsoleY = 0, m_nWidestLine = 0, m_nConsoleLineHeight = 0, m_nNextLineY = 0;
  std::list<std::string> m_ConsoleLines;
  std::list<TTimedMessage> m_TimedMessages;
  CLocalTimer m_Timer;
};

// The overlay, created on first use.
CDebugInfo* GetDebugInfo();
// Tests and shutdown: deletes the overlay.
void DestroyDebugInfo();
