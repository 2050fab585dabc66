// Camera selection: the scene's cameras sorted into numbered groups; the groups take turns, and
// inside a group the camera is drawn at random among the least shown ones. Each switch fades to
// black and back.
#pragma once

#include <cstdlib>
#include <memory>
#include <vector>

#include "Timer.h"

class Camera;

// One selectable camera.
struct TCameraInfo {
  Camera* camera = nullptr;
  float speed = 1.0f;      // animation timer speed
  float duration = 10.0f;  // seconds on screen
  int group = 1;           // counted from 1
  int useCount = 0;
  bool continuous = false;  // the animation goes on across showings
};

// Random choice among the members shown least often, never the one picked last unless it is the
// only candidate.
template <class T>
class CRandomSelector {
 public:
  void Add(const T& item) {
    m_Members.push_back(item);
    m_Counts.push_back(0);
    m_nLast = -1;
  }
  // The least-picked members, leaving out the last pick; the last pick alone when nothing else is
  // left. The list lives in this selector and is overwritten by the next call.
  const std::vector<int>& LeastUsed() { return LeastUsedOf(m_Counts); }
  const std::vector<int>& LeastUsedOf(const std::vector<int>& counts) {
    m_Excluded.clear();
    if (counts.empty()) return m_Excluded;
    int nLowest = counts[0];
    for (int n : counts) nLowest = n < nLowest ? n : nLowest;
    for (int i = 0; i < static_cast<int>(counts.size()); ++i)
      if (counts[i] == nLowest && i != m_nLast) m_Excluded.push_back(i);
    if (m_Excluded.empty() && m_nLast >= 0) m_Excluded.push_back(m_nLast);
    return m_Excluded;
  }
  // The index a pick would take (least used, else any), without recording it; -1 when empty.
  int ChooseIndex() {
    if (m_Members.empty()) return -1;
    const std::vector<int>& candidates = LeastUsed();
    if (candidates.empty()) return std::rand() % static_cast<int>(m_Members.size());
    return candidates[static_cast<size_t>(std::rand()) % candidates.size()];
  }
  // A pick recorded as the last one and counted.
  void Choose() {
    if (m_Members.empty()) return;
    m_nLast = ChooseIndex();
    if (IsValid(m_nLast)) ++m_Counts[static_cast<size_t>(m_nLast)];
  }
  // A pick, counted; the default record when the selector is empty.
  T* Select() {
    Choose();
    T* pResult = IsValid(m_nLast) ? &m_Members[static_cast<size_t>(m_nLast)] : &m_Default;
    ++pResult->useCount;
    return pResult;
  }

  bool Empty() const { return m_Members.empty(); }
  const std::vector<T>& GetMembers() const { return m_Members; }
  const std::vector<int>& GetCounts() const { return m_Counts; }
  int GetLast() const { return m_nLast; }

 private:
  bool IsValid(int index) const { return index >= 0 && index < static_cast<int>(m_Members.size()); }

  std::vector<T> m_Members;
  std::vector<int> m_Counts;
  int m_nLast = -1;
  std::vector<int> m_Excluded;
  T m_Default;
};

class CameraSelector {
 public:
  CameraSelector();

  // A camera whose group is below 1 is logged and left out.
  void AddCamera(const TCameraInfo& info);
  // Back to the state before the first camera: no groups, no camera on screen, the first update
  // switches at once.
  void Clear();
  // The next group in turn that has cameras, and a camera of it; null when no group has one.
  TCameraInfo* SelectCamera();
  // The next selection takes group n (1 to the number of groups); other values change nothing.
  void SetInitialGroup(int n);
  // Switches when the current camera's time is up; the camera on screen (null before any).
  Camera* Update();
  // 0 (black) to 1 (clear) around the switches.
  float GetFadeFactor();
  int GetGroupCount() const { return static_cast<int>(m_Groups.size()); }
  void PrintStatistics();

  void SetBlackTime(float fSeconds) { m_fBlackTime = fSeconds; }
  float GetBlackTime() const { return m_fBlackTime; }
  const TCameraInfo& GetCurrent() const { return m_Current; }
  float GetDuration() const { return m_fDuration; }
  CLocalTimer& GetTimer() { return m_Timer; }
  const std::vector<std::shared_ptr<CRandomSelector<TCameraInfo>>>& GetGroups() const { return m_Groups; }

 private:
  int m_nSelections = 0;
  int m_nGroupIndex = -1;
  std::vector<std::shared_ptr<CRandomSelector<TCameraInfo>>> m_Groups;
  TCameraInfo m_Current;
  CLocalTimer m_Timer;
  float m_fDuration = 0.0f;
  float m_fBlackTime = 1.0f;
};
