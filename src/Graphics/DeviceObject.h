// Base of every object that holds Direct3D resources a device reset must not find alive.
#pragma once

class CDeviceObject {
 public:
  // Registers the object with the device-state manager, after the objects made before it.
  CDeviceObject();
  CDeviceObject(const CDeviceObject&);
  CDeviceObject& operator=(const CDeviceObject&) { return *this; }
  virtual ~CDeviceObject();

  // Release whatever would keep the device from being reset; make it again on next use.
  virtual void OnLostDevice() = 0;
};
