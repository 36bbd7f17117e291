// Reference counting and QueryInterface for the platform's own COM objects.
#pragma once

#include <platform/wintypes.h>

#include <atomic>

namespace Platform {

// AddRef and Release for an object of one interface; the object answers
// QueryInterface itself.
template <class Interface>
class RefCounted : public Interface {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~RefCounted() = default;

 private:
  std::atomic<ULONG> references_{1};
};

// An object answering QueryInterface for IUnknown and its one interface.
template <class Interface>
class ComObject : public RefCounted<Interface> {
 public:
  explicit ComObject(const IID& iid) : iid_(iid) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
    if (!ppvObject) return E_POINTER;
    if (riid == IID_IUnknown || riid == iid_) {
      *ppvObject = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
  }

 private:
  const IID& iid_;
};

// A further interface of an owner object: it shares the owner's identity and
// reference count.
template <class Interface, class Owner>
class InnerInterface : public Interface {
 public:
  explicit InnerInterface(Owner* owner) : owner_(owner) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
    return owner_->QueryInterface(riid, ppvObject);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return owner_->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return owner_->Release(); }

 protected:
  Owner* owner_;
};

}  // namespace Platform
