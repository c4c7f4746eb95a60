#pragma once
// COM objects of our own, for the web view's callbacks: every completion and event
// handler of WebView2 is an interface with one Invoke(first, second) method. A
// Callback implements one such interface around a C++ function, with the reference
// counting and QueryInterface COM expects (ComObject); nothing here needs WRL's
// runtime classes.

#include <windows.h>
#include <wrl/client.h>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::platform::win {

template <class T>
using ComPtr = Microsoft::WRL::ComPtr<T>;

// Reference counting and QueryInterface for a COM object of ours: it answers as
// `Interface` for IUnknown and for the interface ids it is given, and is deleted
// with its last reference.
template <class Interface>
class ComObject : public Interface {
 public:
  explicit ComObject(std::initializer_list<const IID*> iids) : iids_(iids) {}
  virtual ~ComObject() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    bool known = IsEqualIID(riid, IID_IUnknown);
    for (const IID* iid : iids_) known = known || IsEqualIID(riid, *iid);
    *object = known ? static_cast<Interface*>(this) : nullptr;
    if (!known) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::vector<const IID*> iids_;
  std::atomic<ULONG> refs_{1};
};

// The interface's Invoke(First, Second) tells the function's signature.
template <class Interface, class Method = decltype(&Interface::Invoke)>
class Callback;

template <class Interface, class Owner, class First, class Second>
class Callback<Interface, HRESULT (Owner::*)(First, Second)> final : public ComObject<Interface> {
 public:
  using Function = std::function<HRESULT(First, Second)>;

  // `iid` names Interface: MinGW's headers carry no __uuidof for the SDK's interfaces.
  Callback(const IID& iid, Function f) : ComObject<Interface>({&iid}), f_(std::move(f)) {}

  HRESULT STDMETHODCALLTYPE Invoke(First first, Second second) override { return f_(first, second); }

 private:
  Function f_;
};

// A new callback, owned by the returned pointer (the one reference it starts with).
template <class Interface, class F>
ComPtr<Interface> MakeCallback(const IID& iid, F f) {
  ComPtr<Interface> out;
  out.Attach(new Callback<Interface>(iid, typename Callback<Interface>::Function(std::move(f))));
  return out;
}

// `from` as its interface `iid` names (ComPtr::As would need __uuidof); null when
// the object does not have it.
template <class T, class U>
ComPtr<T> QueryAs(const ComPtr<U>& from, const IID& iid) {
  ComPtr<T> out;
  if (from) from->QueryInterface(iid, reinterpret_cast<void**>(out.GetAddressOf()));
  return out;
}

// Takes a string the callee allocated with CoTaskMemAlloc and frees it.
inline std::wstring TakeCoString(LPWSTR text) {
  std::wstring out = text != nullptr ? std::wstring(text) : std::wstring();
  CoTaskMemFree(text);
  return out;
}

}  // namespace quorvane::platform::win
