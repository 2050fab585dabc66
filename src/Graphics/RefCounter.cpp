/*
 * Drops a reference and deletes the object at zero, so it must come from new.
 */
#include "RefCounter.h"

void RefCounter::Release() {
  if (--m_nRefCount == 0) delete this;
}
