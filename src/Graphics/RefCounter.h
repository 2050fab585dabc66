// Intrusive, non-atomic reference count for objects shared on the main thread.
#pragma once

class RefCounter {
 public:
  RefCounter() = default;
  // A copy is a new object that no holder has taken yet.
  RefCounter(const RefCounter&) {}
  RefCounter& operator=(const RefCounter&) { return *this; }
  virtual ~RefCounter() = default;

  // A holder takes a reference.
  void AddRef() { ++m_nRefCount; }
  // A holder drops its reference; the last one deletes the object (through the virtual destructor,
  // out of line: inlined into a holder of a derived object, the compiler takes the base's address
  // for the start of a heap block).
  void Release();
  int GetRefCount() const { return m_nRefCount; }

 private:
  int m_nRefCount = 0;
};
