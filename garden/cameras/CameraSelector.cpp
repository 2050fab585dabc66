// CameraSelector: groups in turn, a least-shown camera of the group, and the black fade around
// each switch.
#include "CameraSelector.h"

#include <algorithm>
#include <cmath>

#include "Camera.h"
#include "Log.h"

namespace {

// A group number beyond this is a broken name, not a reason to make that many groups.
const int kMaxCameraGroups = 1000;

}  // namespace

CameraSelector::CameraSelector() : m_Timer(1.0f, 0.0f, GetGlobalTimer()) {}

void CameraSelector::AddCamera(const TCameraInfo& info) {
  if (info.group < 1 || info.group > kMaxCameraGroups) {
    LogPrintf(GetMainLog(), "Bad camera %s.\n", info.camera ? info.camera->GetName().c_str() : "");
    return;
  }
  while (static_cast<int>(m_Groups.size()) < info.group)
    m_Groups.push_back(std::make_shared<CRandomSelector<TCameraInfo>>());
  m_Groups[static_cast<size_t>(info.group - 1)]->Add(info);
}

void CameraSelector::Clear() {
  m_nSelections = 0;
  m_nGroupIndex = -1;
  m_Groups.clear();
  m_Current = TCameraInfo();
  m_fDuration = 0.0f;
  m_Timer.SetTime(0.0f);
}

TCameraInfo* CameraSelector::SelectCamera() {
  ++m_nSelections;
  const int nGroups = GetGroupCount();
  if (m_nGroupIndex == -1) m_nGroupIndex = std::rand() % 10;
  // Groups without a camera are passed over; with none at all there is nothing to choose.
  for (int i = 0; i < nGroups; ++i) {
    m_nGroupIndex = (m_nGroupIndex + 1) % nGroups;
    CRandomSelector<TCameraInfo>& group = *m_Groups[static_cast<size_t>(m_nGroupIndex)];
    if (!group.Empty()) return group.Select();
  }
  return nullptr;
}

void CameraSelector::SetInitialGroup(int n) {
  const int nGroups = GetGroupCount();
  if (n < 1 || n > nGroups) return;
  // The selection steps to the group after this index.
  m_nGroupIndex = (n - 2 + nGroups) % nGroups;
}

Camera* CameraSelector::Update() {
  if (static_cast<float>(m_Timer.GetTime()) < m_fDuration) return m_Current.camera;
  TCameraInfo* pNext = SelectCamera();
  // Nothing to switch to: the current camera stays for another of its durations.
  if (!pNext || !pNext->camera) {
    m_Timer.SetTime(0.0f);
    return m_Current.camera;
  }
  if (m_Current.camera && m_Current.camera->IsAnimationStarted(true)) m_Current.camera->SetAnimationSpeed(0.0001f);
  m_Timer.SetTime(0.0f);
  m_Current = *pNext;
  m_fDuration = m_Current.duration;

  Camera* pCamera = m_Current.camera;
  const unsigned start = static_cast<unsigned>(pCamera->GetAnimTimeStart());
  const unsigned end = static_cast<unsigned>(pCamera->GetAnimTimeEnd());
  if (!m_Current.continuous) {
    pCamera->StartAnimation(start, end, m_Current.speed, -1, true, false, 0.0f);
  } else if (pCamera->IsAnimationStarted(true)) {
    pCamera->SetAnimationSpeed(m_Current.speed);
  } else {
    // The first showing starts at a random point of the long animation.
    const float fStart = static_cast<float>(start), fEnd = static_cast<float>(end);
    const float fOffset = fStart + (fEnd - fStart) * static_cast<float>(std::rand()) / 32767.0f;
    pCamera->StartAnimation(start, end, m_Current.speed, -1, true, false, fOffset);
  }
  return pCamera;
}

float CameraSelector::GetFadeFactor() {
  const float t = static_cast<float>(m_Timer.GetTime()), B = m_fBlackTime, D = m_fDuration;
  float g = 1.0f;
  if (!(B > 0.0f))
    g = 1.0f;  // no fade at all
  else if (t <= B)
    g = t / B;
  else if (t > D - B)
    g = 1.0f - (t - (D - B)) / B;
  const float kPi = 3.14159265f;
  return (std::sin(std::clamp(g, 0.0f, 1.0f) * kPi - kPi / 2.0f) + 1.0f) / 2.0f;
}

void CameraSelector::PrintStatistics() {
  CLogFile* pLog = GetMainLog();
  LogPrintf(pLog, "============== Camera statistics ==============\n");
  LogPrintf(pLog, "Num camera changes %d.\n", m_nSelections);
  LogPrintf(pLog, "============== Other cameras     ==============\n");
  for (const auto& pGroup : m_Groups)
    for (const TCameraInfo& info : pGroup->GetMembers())
      LogPrintf(pLog, "%s, (%d)\n", info.camera ? info.camera->GetName().c_str() : "", info.useCount);
  LogPrintf(pLog, "===============================================\n");
}
