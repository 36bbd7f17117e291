// One owned reference to a COM object, released when the holder goes or
// takes another. Move-only; raw pointers stay where a reference is lent.
#pragma once

template <class T>
class ComHolder {
 public:
  ComHolder() = default;
  explicit ComHolder(T* owned) : m_p(owned) {}
  ComHolder(const ComHolder&) = delete;
  ComHolder& operator=(const ComHolder&) = delete;
  ComHolder(ComHolder&& other) noexcept : m_p(other.Detach()) {}
  ComHolder& operator=(ComHolder&& other) noexcept {
    if (this != &other) Reset(other.Detach());
    return *this;
  }
  ~ComHolder() { Reset(); }

  T* Get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  friend bool operator==(const ComHolder& a, const T* b) { return a.m_p == b; }
  friend bool operator==(const T* b, const ComHolder& a) { return a.m_p == b; }
  friend bool operator!=(const ComHolder& a, const T* b) { return a.m_p != b; }
  friend bool operator!=(const T* b, const ComHolder& a) { return a.m_p != b; }

  // For a call that hands out a new reference: the one held goes first.
  T** Out() {
    Reset();
    return &m_p;
  }
  // Gives the reference away without releasing it.
  T* Detach() {
    T* p = m_p;
    m_p = nullptr;
    return p;
  }
  // Takes a reference of its own to an object someone else holds.
  void Share(T* lent) {
    if (lent) lent->AddRef();
    Reset(lent);
  }
  void Reset(T* owned = nullptr) {
    T* old = m_p;
    m_p = owned;
    if (old) old->Release();
  }

 private:
  T* m_p = nullptr;
};

// For a pointer that has to stay raw (a global, or a member named and filled
// by address elsewhere): releases the reference it owns and clears it.
template <class T>
void ReleaseAndClear(T*& owned) {
  if (owned) owned->Release();
  owned = nullptr;
}
