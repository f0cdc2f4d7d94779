#pragma once
// IUnknown for small COM objects of our own (callbacks, and the tests' stand-ins): reference
// counting and QueryInterface for the interface, its bases and any others named.
#include <windows.h>
#include <unknwn.h>

#include <atomic>

namespace vn {

// Base derives from Interface (or is it); objects start with one reference.
template <typename Base, typename Interface, typename... Also>
class ComObject : public Base {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == __uuidof(IUnknown) || iid == __uuidof(Interface) || ((iid == __uuidof(Also)) || ...)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++references; }
    STDMETHODIMP_(ULONG) Release() override {
        ULONG left = --references;
        if (left == 0) delete this;
        return left;
    }

protected:
    virtual ~ComObject() = default;

private:
    std::atomic<ULONG> references{1};
};

} // namespace vn
