// A counted COM reference: the holder releases its reference when it goes or takes another.
#pragma once

#include <utility>

template <class T>
class ComRef {
 public:
  ComRef() = default;
  // Shares the object: takes a reference of its own.
  explicit ComRef(T* p) : m_p(p) {
    if (m_p) m_p->AddRef();
  }
  // Takes over the reference the caller holds (what a creating or getting call returned).
  static ComRef Adopt(T* p) {
    ComRef ref;
    ref.m_p = p;
    return ref;
  }
  ComRef(const ComRef& other) : ComRef(other.m_p) {}
  ComRef(ComRef&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
  ComRef& operator=(const ComRef& other) {
    if (other.m_p) other.m_p->AddRef();
    Attach(other.m_p);
    return *this;
  }
  ComRef& operator=(ComRef&& other) noexcept {
    if (this != &other) Attach(std::exchange(other.m_p, nullptr));
    return *this;
  }
  ~ComRef() { Reset(); }

  // Releases the reference held, if any.
  void Reset() { Attach(nullptr); }
  // Takes over the caller's reference to p and then releases the one held before.
  void Attach(T* p) {
    T* pOld = std::exchange(m_p, p);
    if (pOld) pOld->Release();
  }
  // Gives the reference to the caller, unreleased.
  T* Detach() { return std::exchange(m_p, nullptr); }
  // The slot for a call that writes a new reference; the one held before is released first.
  T** Out() {
    Reset();
    return &m_p;
  }

  T* Get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  T* m_p = nullptr;
};
