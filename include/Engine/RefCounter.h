// Intrusive reference count shared by meshes and managed textures. Not
// atomic: holders live on the main thread.
#pragma once

class RefCounter {
 public:
  RefCounter() = default;
  // A copy is a new object: nobody holds it yet.
  RefCounter(const RefCounter&) {}
  RefCounter& operator=(const RefCounter&) { return *this; }
  virtual ~RefCounter() = default;

  void AddRef() { ++m_nRefCount; }
  // Drops one reference; the holder that drops the last one deletes the object.
  // The virtual destructor frees the whole object; GCC's check cannot see
  // that for a RefCounter that is not the first base.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
  void Release() {
    if (--m_nRefCount == 0) delete this;
  }
#pragma GCC diagnostic pop

  unsigned int m_nRefCount = 0;
};
