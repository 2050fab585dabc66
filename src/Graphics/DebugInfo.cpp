/*
 * Collects lines, triangles, text, labels and console lines during a frame and draws them together
 * in Render. Shapes break down into AddLine or AddTriangle, which append coloured vertices to
 * indexed meshes, while console lines and timed messages become queued text during Render. Render
 * does not empty the queues, so NewFrame has to come between two frames or the content is drawn
 * again. Timed messages and graph histories outlive NewFrame. What is queued for one frame passes
 * through Bound first, which empties the queues once one has grown past its limit.
 */
#include "DebugInfo.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "DXUtil.h"
#include "DeviceStateManager.h"
#include "Log.h"
#include "MathUtils.h"

namespace {

// Made by the first GetDebugInfo and deleted by DestroyDebugInfo; a later GetDebugInfo makes a new
// one.
CDebugInfo* g_pDebugInfo = nullptr;

// Shared by every Printf and AddTimedMessage call.
char s_PrintfBuffer[2048];
// Apart from the Printf buffer, so that a timed message does not change the text which Printf()
// without arguments adds.
char s_TimedBuffer[2048];

// buffer must hold at least 2048 bytes, as the size is written into the body. Longer text is cut,
// not refused.
void FormatInto(char* buffer, const char* format, va_list args) {
  std::memset(buffer, 0, 2048);
  std::vsnprintf(buffer, 2047, format, args);
  buffer[2046] = 0;  // at most 2046 characters
}

// c must point to four floats, which are packed into one colour here, so the array need not
// outlive the call.
SimpleMeshVertex WorldVertex(const D3DXVECTOR3& p, const float* c) {
  SimpleMeshVertex v;
  v.x = p.x;
  v.y = p.y;
  v.z = p.z;
  v.color = PackColor(c[0], c[1], c[2], c[3]);
  return v;
}

// The basis of a circle around axis n: neither vector is normalised.
void CircleBasis(const D3DXVECTOR3& n, D3DXVECTOR3* u, D3DXVECTOR3* v) {
  // The cross product of parallel vectors is zero, so an axis close to +z takes y as its
  // reference. For n = (0, 0, 1) this gives u = (-1, 0, 0) and v = (0, -1, 0).
  const D3DXVECTOR3 reference = n.z > 0.9f ? D3DXVECTOR3(0, 1, 0) : D3DXVECTOR3(0, 0, 1);
  *u = Cross(n, reference);
  *v = Cross(n, *u);
}

}  // namespace

CDebugInfo* GetDebugInfo() {
  if (!g_pDebugInfo) {
    CDebugInfo* pNew = new CDebugInfo();
    delete g_pDebugInfo;  // one that its construction may have stored meanwhile
    g_pDebugInfo = pNew;
  }
  return g_pDebugInfo;
}

// Pointers kept from GetDebugInfo are dangling after this. Calling it with no object does nothing.
void DestroyDebugInfo() {
  delete g_pDebugInfo;
  g_pDebugInfo = nullptr;
}

CDebugInfo::CDebugInfo() : m_Timer(1.f, 0.f, GetGlobalTimer()) {
  m_pStateManager = CDeviceStateManager::Instance();
  // The second font is tried only when the first fails, and the message appears only when both do.
  // Construction goes on either way.
  if (!m_Font.LoadFromFile("SmallFont.fnt") && !m_Font.LoadFromFile("NewFont.fnt"))
    LogPrintf(GetMainLog(), "CDebugInfo: FAILED to find any fonts\n");
  // The three share m_Font but live differently: queued text lasts until NewFrame, immediate text
  // for one call, and label text is rebuilt by each Render.
  for (CachedText* text : {&m_QueuedText, &m_ImmediateText, &m_LabelText}) {
    text->SetFont(&m_Font);
    text->m_bLinearFiltering = false;
  }
}

CDebugInfo::~CDebugInfo() = default;

// Keeps memory in bounds when nobody calls NewFrame. One queue over its limit empties them all,
// whatever kind is being added. As AddLine calls this for every line, a shape of many lines can
// lose those added before the limit was hit.
void CDebugInfo::Bound() {
  if (m_WorldLines.GetVertexCount() > kMaxVertices || m_ScreenLines.GetVertexCount() > kMaxVertices ||
      m_Triangles.GetVertexCount() > kMaxVertices || m_QueuedText.GetQueue().size() > kMaxTexts ||
      m_Labels.size() > kMaxTexts || m_ConsoleLines.size() > kMaxTexts)
    NewFrame();
}

void CDebugInfo::AddLine(const D3DXVECTOR3& from, const D3DXVECTOR3& to, const float* color) {
  Bound();
  // Each end gets its own vertex and index; ends are not shared between lines, so two indices make
  // one line.
  m_WorldLines.AddIndex(m_WorldLines.AddVertex(WorldVertex(from, color)));
  m_WorldLines.AddIndex(m_WorldLines.AddVertex(WorldVertex(to, color)));
}

void CDebugInfo::AddBox(const D3DXVECTOR3& c, float width, float height, float depth, const float* color) {
  const D3DXVECTOR3 h(width / 2, height / 2, depth / 2);
  // Corners 0 to 3 go round the face at +z, and 4 to 7 go round the one at -z in the same order.
  // The edge table in AddBoxFromCorners depends on this.
  const D3DXVECTOR3 corners[8] = {{c.x - h.x, c.y - h.y, c.z + h.z}, {c.x - h.x, c.y + h.y, c.z + h.z},
                                  {c.x + h.x, c.y + h.y, c.z + h.z}, {c.x + h.x, c.y - h.y, c.z + h.z},
                                  {c.x - h.x, c.y - h.y, c.z - h.z}, {c.x - h.x, c.y + h.y, c.z - h.z},
                                  {c.x + h.x, c.y + h.y, c.z - h.z}, {c.x + h.x, c.y - h.y, c.z - h.z}};
  AddBoxFromCorners(corners, color);
}

void CDebugInfo::AddBoxFromCorners(const D3DXVECTOR3* p, const float* color) {
  // Four edges of the first face, four of the second, then four that join corner i to corner i +
  // 4. p must hold eight corners in that order.
  static const int kEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                    {6, 7}, {7, 4}, {4, 0}, {5, 1}, {6, 2}, {7, 3}};
  for (const auto& e : kEdges) AddLine(p[e[0]], p[e[1]], color);
}

void CDebugInfo::AddOrientedBox(const D3DXVECTOR3& centre, const D3DXVECTOR3& size, const D3DXMATRIX& matrix,
                                const float* color) {
  const float hx = size.x / 2, hy = size.y / 2, hz = size.z / 2;
  const D3DXVECTOR3 local[8] = {{-hx, -hy, +hz}, {-hx, +hy, +hz}, {+hx, +hy, +hz}, {+hx, -hy, +hz},
                                {-hx, -hy, -hz}, {-hx, +hy, -hz}, {+hx, +hy, -hz}, {+hx, -hy, -hz}};
  D3DXVECTOR3 corners[8];
  for (int i = 0; i < 8; ++i) {
    // Transforming as a normal ignores the matrix's translation, so centre alone places the box.
    // Rotation and scale still apply.
    D3DXVec3TransformNormal(&corners[i], &local[i], &matrix);
    corners[i] += centre;
  }
  AddBoxFromCorners(corners, color);
}

// Draws a double pyramid: a square with sides of size in the xy plane, with a peak above and one
// below. For size 2 the square reaches 1 to each side and the peaks lie 1.5 from the centre, in 12
// lines.
void CDebugInfo::AddCube(const D3DXVECTOR3& c, float size, const float* color) {
  const float h = size / 2, e = 1.5f * h;
  const D3DXVECTOR3 square[4] = {
      {c.x - h, c.y - h, c.z}, {c.x + h, c.y - h, c.z}, {c.x + h, c.y + h, c.z}, {c.x - h, c.y + h, c.z}};
  const D3DXVECTOR3 top(c.x, c.y, c.z + e), bottom(c.x, c.y, c.z - e);
  for (int i = 0; i < 4; ++i) AddLine(square[i], square[(i + 1) % 4], color);
  for (const D3DXVECTOR3& corner : square) AddLine(top, corner, color);
  for (const D3DXVECTOR3& corner : square) AddLine(bottom, corner, color);
}

void CDebugInfo::AddCircle(float radius, const D3DXVECTOR3& c, const D3DXVECTOR3& axis, const float* color) {
  D3DXVECTOR3 u, v;
  CircleBasis(axis, &u, &v);
  // One fortieth of a full turn in radians, so the 40 segments close the ring. The radius comes
  // out in full when the axis has unit length and is at right angles to CircleBasis's reference,
  // as AddSphere's axes are.
  const float step = 0.15707964f;
  for (int k = 0; k < 40; ++k) {
    const float a = k * step, b = a + step;
    AddLine(c + radius * (u * std::cos(a) + v * std::sin(a)),
            c + radius * (u * std::cos(b) + v * std::sin(b)), color);
  }
}

void CDebugInfo::AddSphere(float radius, const D3DXVECTOR3& centre, const float* color) {
  AddCircle(radius, centre, D3DXVECTOR3(1, 0, 0), color);
  AddCircle(radius, centre, D3DXVECTOR3(0, 1, 0), color);
  AddCircle(radius, centre, D3DXVECTOR3(0, 0, 1), color);
}

// The size is fixed: a base ring of radius 0.1 around p and the peak 1 unit above it on z.
void CDebugInfo::AddCone(const D3DXVECTOR3& p, const float* color) {
  const D3DXVECTOR3 d(0, 0, 1);
  const D3DXVECTOR3 apex = p + d;
  const D3DXVECTOR3 u = Normalised(Cross(d, D3DXVECTOR3(0, 1, 0)));
  const D3DXVECTOR3 v = Normalised(Cross(u, d));
  D3DXVECTOR3 previous;
  // The step is a twentieth of a turn. Pass 0 has no previous point and draws just its spoke; pass
  // 20 comes back to the start and closes the ring.
  for (int i = 0; i <= 20; ++i) {
    const float a = i * 0.31415927f;
    const D3DXVECTOR3 q = p + 0.1f * (u * std::cos(a) + v * std::sin(a));
    if (i > 0) AddLine(previous, q, color);
    AddLine(apex, q, color);
    previous = q;
  }
}

void CDebugInfo::AddCylinder(const D3DXVECTOR3& b, const D3DXVECTOR3& n, float length, float radius,
                             float startAngle, bool bTopSpokes, bool bBaseSpokes, const float* color) {
  D3DXVECTOR3 u, v;
  CircleBasis(n, &u, &v);
  // The height is length times n, so n needs unit length for length to be in world units.
  const D3DXVECTOR3 top = length * n;
  const float step = 0.07853982f;
  // 80 steps of an 80th of a turn, with 3 lines each and one more for each kind of spoke: up to
  // 400 lines, or 800 vertices, towards Bound's limit. startAngle, in radians, just turns the
  // places where the side lines stand.
  for (int k = 0; k < 80; ++k) {
    const float a = startAngle + k * step, a2 = a + step;
    const D3DXVECTOR3 rim = b + radius * (u * std::cos(a) + v * std::sin(a));
    const D3DXVECTOR3 rim2 = b + radius * (u * std::cos(a2) + v * std::sin(a2));
    AddLine(rim, rim2, color);
    if (bBaseSpokes) AddLine(b, rim, color);
    AddLine(rim + top, rim2 + top, color);
    if (bTopSpokes) AddLine(b, rim + top, color);
    AddLine(rim, rim + top, color);
  }
}

void CDebugInfo::AddGrid(const D3DXVECTOR3& c, float width, float height, int columns, int rows,
                         const float* color) {
  // Guards the divisions by columns and rows below.
  if (columns < 1 || rows < 1) return;
  const float left = c.x - width / 2, bottom = c.y - height / 2;
  // n columns need n + 1 lines, hence <=. A width of 10 with 4 columns around x = 0 puts them at
  // -5, -2.5, 0, 2.5 and 5.
  for (int i = 0; i <= columns; ++i) {
    const float x = left + i * width / columns;
    AddLine(D3DXVECTOR3(x, bottom, c.z), D3DXVECTOR3(x, c.y + height / 2, c.z), color);
  }
  for (int j = 0; j <= rows; ++j) {
    const float y = bottom + j * height / rows;
    AddLine(D3DXVECTOR3(left, y, c.z), D3DXVECTOR3(c.x + width / 2, y, c.z), color);
  }
}

void CDebugInfo::AddTriangle(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c,
                             const float* color) {
  // Checked once for the triangle, so its three vertices are never split by a clearing.
  Bound();
  for (const D3DXVECTOR3* p : {&a, &b, &c})
    m_Triangles.AddIndex(m_Triangles.AddVertex(WorldVertex(*p, color)));
}

// Built from flat pieces in two crossing planes, so that it shows from different sides: two head
// triangles and two shaft strips of two triangles each. a is half the head's width and s half the
// shaft's.
void CDebugInfo::AddArrow(const D3DXVECTOR3& f, const D3DXVECTOR3& t, float a, float s, const float* color) {
  const D3DXVECTOR3 d = Normalised(t - f);
  // d is crossed with z to find a sideways direction; close to +z that product shrinks towards
  // zero, so y is used instead.
  const D3DXVECTOR3 u =
      Normalised(d.z < 0.99f ? Cross(d, D3DXVECTOR3(0, 0, 1)) : Cross(d, D3DXVECTOR3(0, 1, 0)));
  const D3DXVECTOR3 w = Normalised(Cross(d, u));
  // The head begins at t and reaches past it by its own full width: with a = 0.5 the tip lies 1
  // unit beyond t.
  const D3DXVECTOR3 tip = t + 2 * a * d;
  AddTriangle(t - a * u, t + a * u, tip, color);
  AddTriangle(t - a * w, t + a * w, tip, color);
  for (const D3DXVECTOR3& side : {u, w}) {
    AddTriangle(f - s * side, f + s * side, t + s * side, color);
    AddTriangle(t + s * side, t - s * side, f - s * side, color);
  }
}

void CDebugInfo::AddScreenLine(float x0, float y0, float x1, float y1, const float* color) {
  Bound();
  const DWORD packed = PackColor(color[0], color[1], color[2], color[3]);
  SimpleMeshScreenVertex a, b;
  a.x = x0;
  a.y = y0;
  a.color = packed;
  b.x = x1;
  b.y = y1;
  b.color = packed;
  m_ScreenLines.AddIndex(m_ScreenLines.AddVertex(a));
  m_ScreenLines.AddIndex(m_ScreenLines.AddVertex(b));
}

void CDebugInfo::PrintAt(unsigned x, unsigned y, const std::string& strText, const float* c,
                         bool bImmediate) {
  // Draws at once with the render states then in force and leaves the queue alone. Clearing first
  // drops the text of the previous immediate call.
  if (bImmediate) {
    m_ImmediateText.Clear();
    m_ImmediateText.AddText(strText, static_cast<float>(x), static_cast<float>(y), c[0], c[1], c[2], c[3],
                            1.f);
    m_ImmediateText.Render();
    return;
  }
  Bound();
  m_QueuedText.AddText(strText, static_cast<float>(x), static_cast<float>(y), c[0], c[1], c[2], c[3], 1.f);
}

void CDebugInfo::PrintAligned(unsigned x, unsigned y, float ax, float ay, const std::string& strText,
                              const float* c, bool bImmediate) {
  CachedText& text = bImmediate ? m_ImmediateText : m_QueuedText;
  if (bImmediate)
    text.Clear();
  else
    Bound();
  text.AddTextAligned(strText, static_cast<float>(x), static_cast<float>(y), ax, ay, c[0], c[1], c[2], c[3],
                      1.f);
  if (bImmediate) text.Render();
}

int CDebugInfo::GetTextWidth(const std::string& strText) const {
  // Any of the three texts would do, as they share one font. The width is taken at scale 1 and its
  // fraction is dropped.
  return static_cast<int>(m_QueuedText.GetTextWidth(strText, 1.f));
}

void CDebugInfo::AddLabel(const D3DXVECTOR3& position, const std::string& strText, const float* c,
                          float fScale) {
  Bound();
  // The world position is stored and projected only in Render, so the label follows the camera in
  // force then. The text and colour are copied.
  m_Labels.push_back({position, strText, {c[0], c[1], c[2], c[3]}, fScale});
}

void CDebugInfo::AddGraphValue(const std::string& strName, float value) {
  // The first value for a name creates its history. New values go to the back, and DrawGraph reads
  // from there.
  std::vector<float>& values = m_Graphs[strName];
  values.push_back(value);
  // Only the newest values can be drawn; older ones go.
  if (values.size() > kMaxGraphValues)
    values.erase(values.begin(), values.begin() + (values.size() - kMaxGraphValues));
}

void CDebugInfo::DrawGraph(int x, int y, int width, int height, const std::string& strName, float scale,
                           const float* barColor, const float* frameColor) {
  PrintAt(static_cast<unsigned>(x + 1), static_cast<unsigned>(y + 1), strName, barColor, false);
  // The zero line, halfway down the inside of the frame: y = 0 and height = 100 give 50.
  const float middle = static_cast<float>(y + 1 + (height - 2) / 2);
  // find does not create an entry, so an unknown name gets its title and frame but no bars.
  auto it = m_Graphs.find(strName);
  if (it != m_Graphs.end()) {
    const std::vector<float>& values = it->second;
    // One bar per pixel column, the newest at the right: with x = 0 and width = 100, up to 98 bars
    // run from column 98 down to 1. Positive values rise from the middle, and bars are not clipped
    // to the frame.
    for (int i = 0; i < static_cast<int>(values.size()) && i < width - 2; ++i) {
      const float value = values[values.size() - 1 - i];
      const float bx = static_cast<float>(x + width - 2 - i);
      AddScreenLine(bx, middle, bx, middle - scale * value, barColor);
    }
  }
  const float l = static_cast<float>(x), t = static_cast<float>(y);
  const float r = static_cast<float>(x + width), b = static_cast<float>(y + height);
  AddScreenLine(l, t, r, t, frameColor);
  AddScreenLine(l, t, l, b, frameColor);
  AddScreenLine(r, t, r, b, frameColor);
  AddScreenLine(l, b, r, b, frameColor);
}

void CDebugInfo::SetConsoleLayout(int x, int y, int lineHeight) {
  m_nConsoleX = x;
  m_nConsoleY = y;
  m_nConsoleLineHeight = lineHeight;
  // The next line starts at the new top. It also has to equal m_nConsoleY for Render to see that
  // no line has been written.
  m_nNextLineY = y;
}

void CDebugInfo::Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatInto(s_PrintfBuffer, format, args);
  va_end(args);
  Printf();
}

void CDebugInfo::Printf() {
  Bound();
  // Adds a copy of whatever the shared buffer holds, so calling this overload alone repeats the
  // last formatted text.
  m_ConsoleLines.emplace_back(s_PrintfBuffer);
}

void CDebugInfo::AddTimedMessage(float seconds, const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatInto(s_TimedBuffer, format, args);
  va_end(args);
  // Not dropped by NewFrame; Render counts the time down and removes the message.
  m_TimedMessages.push_back({seconds, s_TimedBuffer});
}

void CDebugInfo::NewFrame() {
  m_WorldLines.Clear();
  m_ScreenLines.Clear();
  m_Triangles.Clear();
  m_QueuedText.Clear();
  m_Labels.clear();
  m_ConsoleLines.clear();
  m_nNextLineY = m_nConsoleY;
}

void CDebugInfo::WriteConsoleLine(const std::string& strText) {
  static const float kWhite[4] = {1, 1, 1, 1};
  PrintAt(static_cast<unsigned>(m_nConsoleX), static_cast<unsigned>(m_nNextLineY), strText, kWhite, false);
  m_nNextLineY += m_nConsoleLineHeight;
  // Keeps the widest width so far. NewFrame does not reset it, so the background does not shrink
  // when the lines get shorter.
  m_nWidestLine = std::max(m_nWidestLine, GetTextWidth(strText));
}

void CDebugInfo::Render() {
  CDeviceStateManager* sm = m_pStateManager;
  if (!m_pd3dDevice) m_pd3dDevice = sm->GetDevice();
  // Without a device nothing is drawn, and timed messages do not run down either.
  if (!m_pd3dDevice) return;
  sm->PushStates();
  m_pd3dDevice->SetPixelShader(nullptr);
  sm->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  sm->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  sm->SetRenderState(D3DRS_FOGENABLE, FALSE);
  sm->SetRenderState(D3DRS_COLORVERTEX, TRUE);
  sm->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
  // The vertices carry finished colours and no normals, so lighting has to be off for the colours
  // to show as given.
  sm->SetRenderState(D3DRS_LIGHTING, FALSE);
  sm->SetRenderState(D3DRS_LASTPIXEL, TRUE);
  sm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  sm->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  sm->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  sm->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  m_pd3dDevice->SetTexture(0, nullptr);
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  // The vertices are stored in world space already; a world matrix left over from other drawing
  // would move them.
  sm->SetTransform(D3DTS_WORLD, &identity);
  sm->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);

  m_WorldLines.Draw();
  m_ScreenLines.Draw();

  sm->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  sm->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  sm->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  // With culling off, AddTriangle's callers need not mind the order of the corners. Blending was
  // off for the lines above and is on from here.
  sm->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  m_pd3dDevice->SetTexture(1, nullptr);
  m_Triangles.Draw();

  const float frameTime = static_cast<float>(m_Timer.GetFrameTime());
  for (auto it = m_TimedMessages.begin(); it != m_TimedMessages.end();) {
    // The time is taken off before the test, so a message whose time is no longer than the current
    // frame is removed without being shown.
    it->m_fRemaining -= frameTime;
    if (it->m_fRemaining > 0) {
      WriteConsoleLine(it->m_strText);
      ++it;
    } else {
      it = m_TimedMessages.erase(it);
    }
  }
  // Printf lines follow below the timed messages. Both are appended to the queued text on each
  // Render, so a second Render without NewFrame would write them again further down.
  for (const std::string& line : m_ConsoleLines) WriteConsoleLine(line);

  m_LabelText.Clear();
  for (const TLabel& label : m_Labels) {
    D3DXVECTOR3 screen;
    ProjectToScreen(&screen, &label.m_Position);
    // Leaves out points behind the eye or before the near plane, whose screen position would mean
    // nothing.
    if (screen.z <= 0) continue;
    size_t start = 0;
    for (int k = 0;; ++k) {
      // Splits at line breaks: "A\nB" gives "A" at the label's height and "B" one console line
      // height lower. At the last piece end is npos, and substr then takes the rest of the string.
      const size_t end = label.m_strText.find('\n', start);
      m_LabelText.AddText(label.m_strText.substr(start, end - start), std::floor(screen.x),
                          std::floor(screen.y) + static_cast<float>(k * m_nConsoleLineHeight),
                          label.m_Color[0], label.m_Color[1], label.m_Color[2], label.m_Color[3],
                          label.m_fScale);
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  m_LabelText.Render();

  if (m_nNextLineY != m_nConsoleY) {
    // For a console at (10, 10) with a widest line of 100 and two lines of height 12, this gives
    // (5, 5, 115, 37).
    const RECT rect = {m_nConsoleX - 5, m_nConsoleY - 5, m_nConsoleX + m_nWidestLine + 5, m_nNextLineY + 3};
    DrawScreenQuad(m_pd3dDevice, rect, nullptr, 0x80, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, true,
                   0x80000000);
  }
  // Comes after the background, which would otherwise cover the console lines.
  m_QueuedText.Render();
  sm->PopStates();
}
