// CScreensaverApp: start-up.
#include "Log.h"
#include "ScreensaverAppInclude.h"

HRESULT CScreensaverApp::Create(HINSTANCE hInstance) {
  // The log opens first, ready for the base class's start-up.
  OpenMainLog(m_strName.c_str());
  return CD3DApplication::Create(hInstance);
}
