#include "DeviceObject.h"

#include "DeviceStateManager.h"

CDeviceObject::CDeviceObject() { CDeviceStateManager::Instance()->AddDeviceObject(this); }

CDeviceObject::CDeviceObject(const CDeviceObject&) { CDeviceStateManager::Instance()->AddDeviceObject(this); }

CDeviceObject::~CDeviceObject() {
  // A test may have dropped the manager first; nothing is registered then.
  if (CDeviceStateManager* pManager = CDeviceStateManager::PeekInstance()) pManager->RemoveDeviceObject(this);
}
