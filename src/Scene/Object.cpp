/*
 * Runs a tree of scene nodes: archive key matrices become a playable track, playback writes the
 * local matrix, and each world matrix is the local one times the parent's. UpdateHierarchy drives
 * a frame: it applies a node's modifiers, then gives each child its world matrix through
 * UpdateWorldMatrix, which samples the track first, and descends. It never computes the world
 * matrix of the node it is called on, so the caller must do that for the root beforehand. Copies
 * share their key vectors until DetachTracks is called, and parent and child links are plain
 * pointers.
 */
#include "Object.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "Camera.h"
#include "DXUtil.h"
#include "DebugInfo.h"
#include "DeviceStateManager.h"
#include "Geometry.h"
#include "Log.h"
#include "MathUtils.h"
#include "ScenePackConvert.h"

namespace {

// Null until SetCurrentCamera is called, so UpdateWorldMatrix tests it before turning a billboard.
// The debug drawing takes its camera from Camera::GetActiveCamera instead.
Camera* g_pCurrentCamera = nullptr;
Object::MatrixFrame g_FirstMatrixFrame;

// A frame grid longer than this comes only from damaged key times.
const int64_t kMaxFrameSlots = 1 << 24;

D3DXMATRIX Identity() {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  return m;
}

// The matrix whose columns are x, y and z.
D3DXMATRIX ColumnsMatrix(const D3DXVECTOR3& x, const D3DXVECTOR3& y, const D3DXVECTOR3& z) {
  // Row vectors are multiplied from the left here, so this matrix takes a vector to its components
  // along x, y and z. The billboard code needs the opposite turn, local axes onto x, y and z, and
  // therefore inverts the result.
  return D3DXMATRIX(x.x, y.x, z.x, 0.0f, x.y, y.y, z.y, 0.0f, x.z, y.z, z.z, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f);
}

// false when v is too short to give a direction.
bool NormalizeChecked(D3DXVECTOR3* v) {
  float length = D3DXVec3Length(v);
  // Written as a negated comparison so that a NaN length fails too. The vector is left as it was
  // on failure.
  if (!(length > 0.0f) || !std::isfinite(length)) return false;
  *v /= length;
  return true;
}

D3DXMATRIX KeyMatrix(const ScenePack::ObjectProperties& properties, int index) {
  const ScenePack::Matrix& pack = properties.matrixframe(index).matrix();
  // An incomplete matrix is logged but not rejected: the conversion below still runs on it.
  if (!IsMatrixPackComplete(pack)) {
    LogPrintf(GetMainLog(), "ERROR: object %s, matrix key %d has %d values instead of 16\n",
              properties.name().c_str(), index, pack.values_size());
  }
  return D3DXMATRIX(MatrixFromPack(pack));
}

}  // namespace

Object::TransformTrack::TransformTrack() : timer(1.0f, 0.0f, GetGlobalTimer()) { D3DXMatrixIdentity(&blendFrom); }

// The key vectors are allocated even for a node without keys, so the other methods dereference
// them without a null test.
Object::Object(const std::string& name)
    : m_Name(name),
      m_pMatrices(std::make_shared<MatrixVector>()),
      m_pFrameTimes(std::make_shared<std::vector<float>>()) {
  D3DXMatrixIdentity(&m_mLocal);
  D3DXMatrixIdentity(&m_mWorld);
}

// Lays the keys on a grid of equal slots, so that SampleTrack finds a key by one division instead
// of a search. For key times 0, 33, 67 and 133 ms the step is 33.333 ms, the gaps span 1, 1 and 2
// slots, and m_FrameTable becomes 0, 1, 2, 2, 3.
Object::Object(const ScenePack::ObjectProperties& properties) : Object(properties.name()) {
  m_fFrameTime = 0.033333335f;
  m_ParentName = properties.parentname();
  m_bBillboardAxial = true;
  // The name prefix alone makes the object a billboard here. The axial flag set above has no
  // effect until m_bBillboard is set, and TurnBillboard tests the up-aligned flag before it.
  if (m_Name.compare(0, 3, "bb3") == 0 && m_Name.size() >= 3) {
    m_bBillboard = true;
    m_bBillboardUpAligned = true;
  }
  m_nAnimTimeStart = properties.animtimestart();
  m_nAnimTimeEnd = properties.animtimeend();
  // One slot naming key 0, so the table has a first entry even when one of the early returns below
  // is taken.
  m_FrameTable.assign(1, 0);

  if (properties.has_metadata()) {
    try {
      // Parse errors are thrown and comments in the JSON are rejected; the handler then leaves
      // null metadata and the object still loads.
      m_Metadata = nlohmann::json::parse(properties.metadata(), nullptr, true, false);
    } catch (const nlohmann::json::exception& e) {
      LogPrintf(GetMainLog(), "ERROR: object %s, metadata is not JSON: %s\n", m_Name.c_str(), e.what());
      m_Metadata = nullptr;
    }
  }

  const int n = properties.matrixframe_size();
  if (n == 0) return;  // a plain node: identity, no key track
  m_mLocal = KeyMatrix(properties, 0);
  m_pMatrices->assign(1, m_mLocal);
  m_pFrameTimes->assign(1, 0.0f);
  if (n == 1) return;

  // The shortest gap between neighbouring keys sets the grid step. Subtracting in 64 bits makes a
  // backward step come out negative instead of wrapping, so the test on dmin below catches it.
  float dmin = 2147483647.0f;
  for (int k = 0; k + 1 < n; ++k) {
    float d = static_cast<float>(static_cast<int64_t>(properties.matrixframe(k + 1).time()) -
                                 properties.matrixframe(k).time());
    dmin = std::min(dmin, d);
  }
  // Gaps of 32 to 34 ms are taken as thirtieths of a second stored in whole milliseconds, so the
  // exact step replaces the rounded one and long tracks do not drift.
  const float step = std::fabs(dmin - 33.0f) <= 1.0f ? 33.333332f : dmin;
  int64_t slots = 1;
  if (dmin > 0.0f) {
    // Stops as soon as the limit is passed. Rounding each gap to whole slots absorbs the
    // millisecond jitter: 34 / 33.333 still counts as one slot.
    for (int k = 0; k + 1 < n && slots <= kMaxFrameSlots; ++k) {
      float d = static_cast<float>(static_cast<int64_t>(properties.matrixframe(k + 1).time()) -
                                   properties.matrixframe(k).time());
      slots = static_cast<int64_t>(std::roundf(d / step) + static_cast<float>(slots));
    }
  }
  // Equal or decreasing key times end here as well. The object then keeps one matrix, so
  // IsAnimated is false and StartAnimation does not start its track.
  if (dmin <= 0.0f || slots > kMaxFrameSlots) {
    LogPrintf(GetMainLog(), "ERROR: object %s, matrix key times do not increase evenly; only the first key is kept\n",
              m_Name.c_str());
    return;
  }
  const int table = static_cast<int>(slots);
  m_FrameTable.resize(table, 0);
  if (dmin == 33.0f) {
    m_fFrameDuration = step;
  } else {
    // Spreads the archive's end time over the intervals between slots: an end of 1000 ms with 11
    // slots gives 100 ms each.
    m_fFrameDuration = table > 1 ? static_cast<float>(static_cast<uint32_t>(m_nAnimTimeEnd)) / (table - 1) : 0.0f;
  }

  m_pMatrices->resize(n);
  m_pFrameTimes->resize(n, 0.0f);
  // acc stays equal to w times the slot duration, so both must advance together. Key times are
  // taken from this grid, rounded to whole milliseconds, and not from the archive: the key at slot
  // 4 of a 33.333 ms grid gets 0.133 s.
  float acc = m_fFrameDuration;
  int w = 1;
  for (int k = 0; k + 1 < n; ++k) {
    float d = static_cast<float>(static_cast<int64_t>(properties.matrixframe(k + 1).time()) -
                                 properties.matrixframe(k).time());
    int x = static_cast<int>(std::roundf(d / step));
    for (int j = 0; j < x - 1; ++j) {
      // A slot between two keys names the earlier one, from which SampleTrack interpolates toward
      // the next.
      if (w < table) m_FrameTable[w] = k;
      ++w;
      acc += m_fFrameDuration;
    }
    if (w < table) m_FrameTable[w] = k + 1;
    ++w;
    (*m_pMatrices)[k + 1] = KeyMatrix(properties, k + 1);
    (*m_pFrameTimes)[k + 1] = static_cast<float>(static_cast<int>(std::roundf(acc))) * 0.001f;
    acc += m_fFrameDuration;
  }
}

// CopyFrom also brings the source's name, children and modifiers, so these are reset afterwards.
// The key vectors stay shared: reversing or extending one object's track changes the other's until
// DetachTracks is called.
Object::Object(const Object& source, const std::string& name) : Object(name) {
  CopyFrom(source);
  m_Name = name;
  m_Children.clear();
  m_bHasChildren = false;
  m_Modifiers.clear();
  // CopyFrom has already set m_pParent to this parent, but the parent's list lacks the copy.
  // AddChild's call to RemoveChild therefore finds nothing, and the copy is appended.
  if (source.m_pParent) source.m_pParent->AddChild(this);
}

// Copies links without mending the other side: the children still name their old parent, and the
// parent's list gains no entry. Callers must settle both, as the copying constructor does. A field
// added to the class needs a line here.
void Object::CopyFrom(const Object& source) {
  m_mLocal = source.m_mLocal;
  m_mWorld = source.m_mWorld;
  m_Track = source.m_Track;
  m_Children = source.m_Children;
  m_bStatic = source.m_bStatic;
  m_Name = source.m_Name;
  m_Modifiers = source.m_Modifiers;
  m_NewModifiers = source.m_NewModifiers;
  m_pParent = source.m_pParent;
  m_ParentName = source.m_ParentName;
  m_nAnimTimeStart = source.m_nAnimTimeStart;
  m_nAnimTimeEnd = source.m_nAnimTimeEnd;
  m_pMatrices = source.m_pMatrices;
  m_pFrameTimes = source.m_pFrameTimes;
  m_fFrameDuration = source.m_fFrameDuration;
  m_FrameTable = source.m_FrameTable;
  m_KeyCallbacks = source.m_KeyCallbacks;
  m_bHasChildren = source.m_bHasChildren;
  m_bBillboard = source.m_bBillboard;
  m_bBillboardAxial = source.m_bBillboardAxial;
  m_bBillboardUpAligned = source.m_bBillboardUpAligned;
  m_fFrameTime = source.m_fFrameTime;
  m_fLastSampleTime = source.m_fLastSampleTime;
  m_Events = source.m_Events;
  m_bReversed = source.m_bReversed;
  m_bShowDebugInfo = source.m_bShowDebugInfo;
  m_Metadata = source.m_Metadata;
}

Object::~Object() = default;

// Memory from the aligned form must go back through the aligned delete, so this pair has to change
// together.
void* Object::operator new(std::size_t size) { return ::operator new(size, std::align_val_t(16)); }

void Object::operator delete(void* p) { ::operator delete(p, std::align_val_t(16)); }

// Advances the track to the timer's present time, fires the events passed since the last sample,
// then writes the pose into m_mLocal. While blending, the play head waits at the start time and
// only the blend weight moves.
void Object::SampleTrack() {
  TransformTrack& track = m_Track;
  if (!track.started) return;
  float now = static_cast<float>(track.timer.GetTime());
  // A second sample at practically the same time is dropped, so its events and key callbacks do
  // not run again.
  if (std::fabs(track.lastTime - now) <= 0.00001f) return;
  track.lastTime = now;
  // The blend has run out: the timer is set back by its length so that playback proper begins at
  // the start time. With a blend of 0.5 s and now at 0.52 s, the track goes on from 0.02 s, and
  // the blend does not count toward the loops.
  if (track.blending && now > track.blendTime) {
    track.timer.SetTime(now - track.blendTime);
    track.blending = false;
    track.blendTime = 0.0f;
    D3DXMatrixIdentity(&track.blendFrom);
    now = track.lastTime = static_cast<float>(track.timer.GetTime());
  }

  float u = 0.0f;
  if (!track.blending) {
    u = std::fmod(now, track.duration);
    // A clock running backward gives a negative remainder: -0.25 s in a 1 s track becomes 0.75 s.
    if (u < 0.0f) u += track.duration;
    // With a duration of 2 s and 3 loops, playback ends at 6 s. This call still writes the final
    // pose; the next one returns at the top.
    if (track.loopCount != -1 && static_cast<int>(std::floor(now / track.duration)) >= track.loopCount) {
      track.started = false;
      u = track.rewindOnFinish ? 0.0f : track.duration;
    }
  }
  const float m = u + track.start;

  const float prev = m_fLastSampleTime;
  // Callbacks run before the new pose is written, and must not add or clear events on this object,
  // since that would invalidate the loop over m_Events.
  for (const AnimationEvent& event : m_Events) {
    const float e = event.time;
    if (e < track.start || e > track.start + track.duration) continue;
    // Going forward, an event fires when it lies after prev and not after m. When m is below prev
    // the track has wrapped: with prev 1.9 and m 0.1 in a 2 s track, events at 1.95 and 0.05 fire
    // and one at 1.0 does not. The equality test covers a sample exactly on the event, even if
    // prev equals it.
    if ((m > prev && e > prev && m >= e) || (prev > m && (e > prev || m >= e)) || m == e)
      event.callback(event.argument, this, m);
  }
  m_fLastSampleTime = m;

  const MatrixVector& keys = *m_pMatrices;
  const std::vector<float>& times = *m_pFrameTimes;
  if (keys.empty()) return;
  // From the archive's end time on, the last key is held and the key callbacks below are not
  // reached.
  if (m >= static_cast<float>(static_cast<uint32_t>(m_nAnimTimeEnd)) * 0.001f) {
    m_mLocal = keys.back();
    return;
  }
  // The slot stays inside the table; a play head past the last slot holds the last key.
  const float position = m / m_fFrameDuration * 1000.0f;
  int32_t k;
  // The negated test sends a NaN position to the first slot along with negative ones, before any
  // conversion to an index.
  if (!(position >= 0.0f)) {
    k = m_FrameTable.front();
  } else if (position >= static_cast<float>(m_FrameTable.size())) {
    k = static_cast<int32_t>(keys.size()) - 1;
  } else {
    k = m_FrameTable[static_cast<size_t>(position)];
  }
  // Limits k to the shorter of the two lists, so that k + 1 is a valid index into both matrices
  // and times.
  const int32_t last = static_cast<int32_t>(std::min(keys.size(), times.size())) - 1;
  if (k >= last) {
    m_mLocal = keys[std::min<size_t>(std::max(k, 0), keys.size() - 1)];
  } else if (!track.blending) {
    // With key times 0.067 and 0.133 s, a play head at 0.110 s gives 0.043 / 0.066, about 0.65 of
    // the way to the next key.
    float f = (m - times[k]) / (times[k + 1] - times[k]);
    LerpMatrix(keys[k], keys[k + 1], f, &m_mLocal);
  } else {
    float w = static_cast<float>(track.timer.GetTime()) / track.blendTime;
    // Blends from the pose saved by StartAnimationBlended toward the key after the start slot. The
    // weight is clamped because the timer can be negative with a negative offset or speed.
    LerpMatrix(track.blendFrom, keys[k + 1], std::min(std::max(w, 0.0f), 1.0f), &m_mLocal);
  }
  // A callback runs on each sample taken while its key is current, not just once on arrival.
  for (const KeyCallback& record : m_KeyCallbacks) {
    if (record.key == k) record.callback();
  }
}

// A static object keeps its last world matrix and does not advance its track. Local times parent
// is the order row vectors need. The billboard turn comes last and changes m_mWorld itself, so
// children inherit it.
void Object::UpdateWorldMatrix(const D3DXMATRIX* pParentWorld) {
  if (m_bStatic) return;
  SampleTrack();
  D3DXMatrixMultiply(&m_mWorld, &m_mLocal, pParentWorld);
  if (m_bBillboard && g_pCurrentCamera) TurnBillboard(g_pCurrentCamera);
}

// Turns the finished world matrix by one of three rules. The first two spin the object about its
// own Z axis and keep its tilt and scale; the third replaces its rotation altogether. Wherever no
// direction can be formed, the plain world matrix stays.
void Object::TurnBillboard(Camera* pCamera) {
  const D3DXVECTOR3 cameraPosition(pCamera->m_mWorld._41, pCamera->m_mWorld._42, pCamera->m_mWorld._43);
  D3DXVECTOR3 x, y, z(0.0f, 0.0f, 1.0f);
  D3DXMATRIX R, inverseR;
  if (m_bBillboardUpAligned) {
    D3DXMATRIX inverseWorld;
    if (!D3DXMatrixInverse(&inverseWorld, nullptr, &m_mWorld)) return;
    // The view matrix has to be current before its second column is read as the camera's up
    // direction in world space.
    pCamera->UpdateViewMatrix();
    const D3DXMATRIX& V = pCamera->m_mView;
    const float distance = D3DXVec3Length(&cameraPosition);
    const D3DXVECTOR3 up = cameraPosition + D3DXVECTOR3(V._12, V._22, V._32) * distance;
    D3DXVECTOR3 a, b;
    D3DXVec3TransformCoord(&a, &cameraPosition, &inverseWorld);
    D3DXVec3TransformCoord(&b, &up, &inverseWorld);
    // The camera at the origin gives no up offset: the plain world matrix stays.
    D3DXVECTOR3 u = b - a;
    if (!NormalizeChecked(&u)) return;
    // Builds a turn about local Z that points the object's negative Y axis along the camera's up
    // direction, flattened into the local XY plane. An up of (0, 1, 0) gives x = (-1, 0, 0) and y
    // = (0, -1, 0), a half turn.
    x = D3DXVECTOR3(-u.y, u.x, 0.0f);
    if (!NormalizeChecked(&x)) return;
    y = D3DXVECTOR3(-x.y, x.x, 0.0f);
    NormalizeChecked(&y);
    R = ColumnsMatrix(x, y, z);
    D3DXMatrixInverse(&inverseR, nullptr, &R);
    D3DXMatrixMultiply(&m_mWorld, &inverseR, &m_mWorld);
  } else if (m_bBillboardAxial) {
    D3DXMATRIX inverseWorld, C;
    if (!D3DXMatrixInverse(&inverseWorld, nullptr, &m_mWorld)) return;
    // The translation row of C is the camera's position in the object's own space. The local Y
    // axis is aimed at it within the XY plane: a camera at (3, 4, 7) gives y = (0.6, 0.8, 0) and x
    // = (0.8, -0.6, 0). A camera on the local Z axis gives no direction.
    D3DXMatrixMultiply(&C, &pCamera->m_mWorld, &inverseWorld);
    y = D3DXVECTOR3(C._41, C._42, 0.0f);
    x = D3DXVECTOR3(C._42, -C._41, 0.0f);
    if (!NormalizeChecked(&y) || !NormalizeChecked(&x)) return;
    R = ColumnsMatrix(x, y, z);
    D3DXMatrixInverse(&inverseR, nullptr, &R);
    D3DXMatrixMultiply(&m_mWorld, &inverseR, &m_mWorld);
  } else {
    // Free turn: Y points straight at the camera, and X and Z are made perpendicular to it with
    // the help of the camera's up vector. If the two directions are parallel the cross product
    // vanishes and nothing is turned.
    D3DXVECTOR3 d = cameraPosition - D3DXVECTOR3(m_mWorld._41, m_mWorld._42, m_mWorld._43);
    if (!NormalizeChecked(&d)) return;
    const D3DXVECTOR3 up = pCamera->GetUpVector();
    D3DXVec3Cross(&x, &d, &up);
    if (!NormalizeChecked(&x)) return;
    D3DXVec3Cross(&z, &x, &d);
    NormalizeChecked(&z);
    y = d;
    D3DXMATRIX T, S, rotation, ST;
    // Only scale and translation are taken over from the old world matrix; its rotation is dropped
    // in favour of the new axes.
    DecomposeMatrix(m_mWorld, &T, &S, &rotation);
    R = ColumnsMatrix(x, y, z);
    D3DXMatrixInverse(&inverseR, nullptr, &R);
    D3DXMatrixMultiply(&ST, &S, &T);
    D3DXMatrixMultiply(&m_mWorld, &inverseR, &ST);
  }
}

// Goes through the whole subtree, because a child left static would keep a world matrix computed
// before its parent moved.
void Object::MakeDynamic() {
  m_bStatic = false;
  for (Object* pChild : m_Children) pChild->MakeDynamic();
}

// An object has at most one parent, so the old link is cut first; adding a child to its present
// parent moves it to the end of the list. The parent's name is copied and does not follow a later
// SetName.
void Object::AddChild(Object* pChild) {
  if (pChild->m_pParent) pChild->m_pParent->RemoveChild(pChild);
  m_bHasChildren = true;
  pChild->m_pParent = this;
  pChild->m_ParentName = m_Name;
  m_Children.push_back(pChild);
}

void Object::RemoveChild(Object* pChild) {
  auto it = std::find(m_Children.begin(), m_Children.end(), pChild);
  if (it == m_Children.end()) return;
  m_Children.erase(it);
  m_bHasChildren = !m_Children.empty();
  pChild->m_pParent = nullptr;
}

bool Object::HasChild(Object* pChild) const {
  return std::find(m_Children.begin(), m_Children.end(), pChild) != m_Children.end();
}

// The callback must not add or remove children of the node being walked. For a root with children
// A and B, where A has a child a, the order is A, B, a.
void Object::ForEachDescendant(const std::function<void(Object*)>& f) {
  for (Object* pChild : m_Children) f(pChild);
  for (Object* pChild : m_Children) pChild->ForEachDescendant(f);
}

void Object::UpdateHierarchy() {
  if (m_bShowDebugInfo) DrawDebugInfo();
  // Modifiers run after this object's world matrix is computed and before its children use it, so
  // a change to m_mWorld reaches the subtree in the same frame. The index and repeated size check
  // keep the loop valid if Apply adds a modifier.
  for (size_t i = 0; i < m_Modifiers.size(); ++i) m_Modifiers[i]->Apply(this);
  if (!m_NewModifiers.empty()) {
    m_Modifiers.insert(m_Modifiers.end(), m_NewModifiers.begin(), m_NewModifiers.end());
    m_NewModifiers.clear();
  }
  if (!m_bHasChildren) return;
  for (Object* pChild : m_Children) {
    // The child's world matrix must be ready before its own walk, since that walk passes it on to
    // the next level.
    pChild->UpdateAnimation();
    pChild->UpdateWorldMatrix(&m_mWorld);
    pChild->UpdateHierarchy();
  }
}

void Object::PrintHierarchy(const std::string& indent) {
  LogPrintf(GetMainLog(), "%s%s\n", indent.c_str(), m_Name.c_str());
  for (Object* pChild : m_Children) pChild->PrintHierarchy(indent + "\t");
}

void Object::SetTransform(const D3DXMATRIX& m) {
  m_mLocal = m;
  if (m_bStatic) MakeDynamic();
}

void Object::SetPosition(const D3DXVECTOR3& p) {
  m_mLocal._41 = p.x;
  m_mLocal._42 = p.y;
  m_mLocal._43 = p.z;
  m_bStatic = false;
}

float Object::DistanceToWorldPosition(float x, float y, float z) const {
  float dx = x - m_mWorld._41, dy = y - m_mWorld._42, dz = z - m_mWorld._43;
  return FastSqrt(dx * dx + dy * dy + dz * dz);
}

float Object::DistanceToLocalPosition(float x, float y, float z) const {
  float dx = x - m_mLocal._41, dy = y - m_mLocal._42, dz = z - m_mLocal._43;
  return FastSqrt(dx * dx + dy * dy + dz * dz);
}

void Object::StartAnimation(unsigned from, unsigned to, float speed, int loops, bool recursive, bool rewindOnFinish,
                            float offsetMs) {
  // Equal times are refused because they would give a zero duration, by which SampleTrack divides.
  if (IsAnimated() && from != to) {
    m_Track.loopCount = loops;
    m_Track.start = from * 0.001f;
    // When the end lies before the start, the length is the last key's time less the difference:
    // from 1500 to 500 ms with the last key at 4 s gives 3 s.
    m_Track.duration = to > from ? (to - from) * 0.001f : m_pFrameTimes->back() - (from - to) * 0.001f;
    m_Track.timer.SetSpeed(speed);
    m_Track.started = true;
    m_Track.timer.SetTime(offsetMs * 0.001f);
    m_Track.rewindOnFinish = rewindOnFinish;
    // Events before the start time would otherwise count as passed on the first sample.
    m_fLastSampleTime = m_Track.start;
    m_Track.blending = false;
    m_Track.blendTime = 0.0f;
  }
  if (recursive) {
    for (Object* pChild : m_Children) {
      // A disabled child is skipped together with everything below it. The flag is not tested on
      // the object the call was made on.
      if (pChild->m_Track.enabled) pChild->StartAnimation(from, to, speed, loops, true, rewindOnFinish, offsetMs);
    }
  }
  // UpdateWorldMatrix returns before sampling for a static object, so the track would not move
  // without this.
  if (m_bStatic) MakeDynamic();
}

void Object::StartAnimationBlended(unsigned from, unsigned to, float speed, float blendTime, int loops,
                                   bool recursive, bool rewindOnFinish, float offsetMs) {
  if (blendTime < 0.005f) {
    StartAnimation(from, to, speed, loops, recursive, rewindOnFinish, offsetMs);
    return;
  }
  if (IsAnimated() && from != to) {
    // StartAnimation clears the blend fields, so they are set after it. It leaves m_mLocal alone,
    // which therefore still holds the pose to blend from. Children are handled by the recursion
    // below, each with its own saved pose.
    StartAnimation(from, to, speed, loops, false, rewindOnFinish, offsetMs);
    m_Track.blendFrom = m_mLocal;
    m_Track.blending = true;
    m_Track.blendTime = blendTime;
  }
  if (recursive) {
    for (Object* pChild : m_Children) {
      if (pChild->m_Track.enabled)
        pChild->StartAnimationBlended(from, to, speed, blendTime, loops, true, rewindOnFinish, offsetMs);
    }
  }
  if (m_bStatic) MakeDynamic();
}

void Object::StopAnimation(bool recursive, bool resetToFirstFrame) {
  if (IsAnimated()) {
    if (resetToFirstFrame) {
      m_mLocal = m_pMatrices->front();
      if (m_bStatic) MakeDynamic();
    }
    m_Track.started = false;
  }
  if (recursive) {
    for (Object* pChild : m_Children) pChild->StopAnimation(true, resetToFirstFrame);
  }
}

void Object::SetAnimationSpeed(float speed) {
  m_Track.timer.SetSpeed(speed);
  for (Object* pChild : m_Children) pChild->SetAnimationSpeed(speed);
}

void Object::SetAnimationEnabled(bool enabled, bool recursive) {
  m_Track.enabled = enabled;
  if (recursive) {
    for (Object* pChild : m_Children) pChild->SetAnimationEnabled(enabled, true);
  }
}

bool Object::IsAnimationStarted(bool includeDescendants) {
  if (m_Track.started) return true;
  if (!includeDescendants) return false;
  for (Object* pChild : m_Children) {
    if (pChild->IsAnimationStarted(true)) return true;
  }
  return false;
}

const Object::MatrixFrame& Object::GetFirstMatrixFrame() const {
  if (!m_pMatrices->empty() && !m_pFrameTimes->empty()) {
    g_FirstMatrixFrame.time = m_pFrameTimes->front();
    g_FirstMatrixFrame.matrix = m_pMatrices->front();
  } else {
    g_FirstMatrixFrame.time = 0.0f;
    g_FirstMatrixFrame.matrix = Identity();
  }
  return g_FirstMatrixFrame;
}

float Object::GetAnimationTimeMs() {
  if (!m_Track.started) return 0.0f;
  // With a start of 1 s, a duration of 2 s and the timer at 5 s, this gives (1 + 1) * 1000 = 2000
  // ms.
  return (std::fmod(static_cast<float>(m_Track.timer.GetTime()), m_Track.duration) + m_Track.start) * 1000.0f;
}

float Object::GetAnimationProgress() {
  float t = 0.0f;
  if (m_Track.started) t = std::fmod(static_cast<float>(m_Track.timer.GetTime()), m_Track.duration) + m_Track.start;
  float progress = (t - m_Track.start) / m_Track.duration;
  return std::min(std::max(progress, 0.0f), 1.0f);
}

// Appends to vectors that copies of this object may share; call DetachTracks first to keep the key
// private.
void Object::AddMatrixFrame(unsigned timeMs, const D3DXMATRIX& m) {
  m_pMatrices->push_back(m);
  m_pFrameTimes->push_back(timeMs * 0.001f);
}

void Object::ClearMatrixFrames() {
  m_pMatrices->clear();
  m_bReversed = false;
}

// Mirrors the times as well as the order so they still rise from zero: 0, 0.1, 0.4 becomes 0, 0.3,
// 0.4. The vectors may be shared while the flag belongs to this object, so DetachTracks must come
// first if copies should not be reversed too.
void Object::SetReversed(bool reversed) {
  if (reversed == m_bReversed) return;
  std::reverse(m_pMatrices->begin(), m_pMatrices->end());
  std::vector<float>& times = *m_pFrameTimes;
  if (!times.empty()) {
    const float last = times.back();
    std::reverse(times.begin(), times.end());
    for (float& t : times) t = last - t;
  }
  m_bReversed = reversed;
}

void Object::DetachTracks() {
  m_pMatrices = std::make_shared<MatrixVector>(*m_pMatrices);
  m_pFrameTimes = std::make_shared<std::vector<float>>(*m_pFrameTimes);
}

void Object::AddAnimationEvent(float time, const std::function<void(int, Object*, float)>& callback, int argument) {
  m_Events.push_back({time, callback, argument});
}

void Object::RemoveModifier(ObjectModifier* pModifier) {
  auto it = std::find(m_Modifiers.begin(), m_Modifiers.end(), pModifier);
  if (it != m_Modifiers.end()) m_Modifiers.erase(it);
}

ObjectModifier* Object::GetModifier(int index) const {
  if (index < 0 || index >= static_cast<int>(m_Modifiers.size())) return nullptr;
  return m_Modifiers[index];
}

ObjectModifier* Object::FindModifier(const std::string& name, int n) const {
  if (n < 0) return nullptr;
  for (ObjectModifier* pModifier : m_Modifiers) {
    // The count drops only on a name match, because the second operand is not evaluated otherwise.
    // With n = 1 the first match lowers it to 0 and the second is returned.
    if (pModifier->GetName() == name && n-- == 0) return pModifier;
  }
  return nullptr;
}

void Object::DrawDebugInfo() {
  CDebugInfo* pDebug = GetDebugInfo();
  const float* position = GetWorldPosition();
  const D3DXVECTOR3 p(position[0], position[1], position[2]);
  static const float kAxisColours[3][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
  for (int i = 0; i < 3; ++i) {
    // The upper rows of the world matrix are the object's axes in world space; normalising makes
    // each arrow 10 units long whatever the scale.
    D3DXVECTOR3 axis(m_mWorld.m[i][0], m_mWorld.m[i][1], m_mWorld.m[i][2]);
    D3DXVec3Normalize(&axis, &axis);
    pDebug->AddArrow(p, p + axis * 10.0f, 0.5f, 0.1f, kAxisColours[i]);
  }

  D3DVIEWPORT9 viewport{};
  // Without a device the viewport stays zero, so the on-screen test below fails for every point.
  if (IDirect3DDevice9* pDevice = CDeviceStateManager::Instance()->GetDevice()) pDevice->GetViewport(&viewport);
  const int W = static_cast<int>(viewport.Width), H = static_cast<int>(viewport.Height);
  D3DXVECTOR3 q;
  ProjectToScreen(&q, &p);
  const int qx = static_cast<int>(q.x), qy = static_cast<int>(q.y);
  static const float kWhite[4] = {1, 1, 1, 1};
  if (qx >= 0 && qx < W && qy >= 0 && qy < H && q.z > 0.0f) {
    pDebug->PrintAt(qx, qy, m_Name, kWhite, true);
  } else if (Camera* pCamera = Camera::GetActiveCamera()) {
    // Off screen: the name at the screen edge toward the object.
    const float* eye = pCamera->GetWorldPosition();
    const D3DXVECTOR3 cameraPosition(eye[0], eye[1], eye[2]);
    D3DXVECTOR3 dir = p - cameraPosition;
    D3DXVec3Normalize(&dir, &dir);
    pCamera->UpdateViewMatrix();
    const D3DXMATRIX& view = pCamera->m_mView;
    float a1 = 0.0f, a2 = 0.0f;
    DirectionToAngles(dir, &a1, nullptr);
    DirectionToAngles(D3DXVECTOR3(view._13, view._23, view._33), &a2, nullptr);
    D3DXMATRIX turn;
    D3DXMatrixRotationZ(&turn, a2 - a1);
    D3DXVec3TransformNormal(&dir, &dir, &turn);
    D3DXMatrixRotationZ(&turn, pCamera->GetFov() * pCamera->GetAspectRatio() * 0.5f);
    D3DXVec3TransformNormal(&dir, &dir, &turn);
    D3DXVECTOR3 far = cameraPosition + dir * 1000.0f, s;
    // Only the height of this projected point is used; the horizontal place comes from qx and the
    // edge rules below.
    ProjectToScreen(&s, &far);
    int y = static_cast<int>(s.y);
    int x = qx;
    const int tw = pDebug->GetTextWidth(m_Name);
    // Behind the camera the projection is mirrored, so a negative q.z picks the opposite edge: a
    // point left of centre puts the name on the right.
    if ((x + tw > W && q.z > 0.0f) || (x < W / 2 && q.z < 0.0f)) {
      x = W - tw;
    } else if ((x < 0 && q.z > 0.0f) || (x >= W / 2 && q.z < 0.0f)) {
      x = 0;
    }
    y = std::min(std::max(y, 0), H);
    const float alignY = y + static_cast<int>(pDebug->GetLineHeight()) > H ? 1.0f : 0.0f;
    static const float kPink[4] = {1.0f, 0.7f, 0.7f, 1.0f};
    pDebug->PrintAligned(std::max(x, 0), y, 0.0f, alignY, m_Name, kPink, true);
  }

  if (IsAnimated()) {
    static const float kPath[4] = {1.0f, 1.0f, 1.0f, 0.5f};
    // Keys are relative to the parent, so the path is drawn through the parent's present world
    // matrix. It begins with a line from the object's current position to the first key.
    const D3DXMATRIX parentWorld = m_pParent ? m_pParent->m_mWorld : Identity();
    D3DXVECTOR3 from = p;
    for (const D3DXMATRIX& key : *m_pMatrices) {
      D3DXMATRIX world;
      D3DXMatrixMultiply(&world, &key, &parentWorld);
      const D3DXVECTOR3 to(world._41, world._42, world._43);
      pDebug->AddLine(from, to, kPath);
      from = to;
    }
  }
}

// Blended rotations are not made orthonormal again: halfway between axes (1, 0) and (0, 1) lies
// (0.5, 0.5), of length 0.71. The output may be one of the inputs, since each element is read
// before it is written.
void LerpMatrix(const D3DXMATRIX& a, const D3DXMATRIX& b, float t, D3DXMATRIX* out) {
  const float s = 1.0f - t;
  const float* pa = &a._11;
  const float* pb = &b._11;
  float* po = &out->_11;
  for (int i = 0; i < 16; ++i) po[i] = pa[i] * s + pb[i] * t;
}

void PrintMatrix(CLog* log, const D3DXMATRIX& m) {
  for (int row = 0; row < 4; ++row)
    LogPrintf(log, "%f %f %f %f\n", m.m[row][0], m.m[row][1], m.m[row][2], m.m[row][3]);
}

// For a matrix without shear or projection, rotation * scale * translation rebuilds the input. No
// output may be the input itself, because all three are reset before its upper 3x3 is read.
void DecomposeMatrix(const D3DXMATRIX& m, D3DXMATRIX* translation, D3DXMATRIX* scale, D3DXMATRIX* rotation) {
  D3DXMatrixIdentity(translation);
  translation->_41 = m._41;
  translation->_42 = m._42;
  translation->_43 = m._43;
  D3DXMatrixIdentity(scale);
  D3DXMatrixIdentity(rotation);
  for (int j = 0; j < 3; ++j) {
    D3DXVECTOR3 column(m.m[0][j], m.m[1][j], m.m[2][j]);
    scale->m[j][j] = D3DXVec3Length(&column);
    D3DXVec3Normalize(&column, &column);
    rotation->m[0][j] = column.x;
    rotation->m[1][j] = column.y;
    rotation->m[2][j] = column.z;
  }
}

void SetCurrentCamera(Camera* pCamera) { g_pCurrentCamera = pCamera; }

Camera* GetCurrentCamera() { return g_pCurrentCamera; }
