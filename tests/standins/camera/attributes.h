/*
 * Turns a Media Foundation interface that extends IMFAttributes into a base class whose attribute
 * half is already written. The constructor creates one store, and the forwarding methods pass
 * arguments and results through unchanged, so what a caller sets on the object is what
 * attributes() later shows to others. Deriving classes supply the interface's remaining methods
 * and may override a forwarder, as the virtual camera does with SetString to log the call before
 * it reaches the store.
 */
#pragma once
// IMFAttributes by delegation to a store of Media Foundation's own, for the stand-in
// objects that are attribute stores themselves (the virtual camera, device activations).
#include <windows.h>
#include <mfapi.h>
#include <mfidl.h>
#include <wrl/client.h>

// Interface must derive from IMFAttributes, as IMFActivate and IMFVirtualCamera do, or the
// override specifiers below fail to compile. The IUnknown methods are not implemented here, so the
// class stays abstract until a deriving class adds them.
template <typename Interface>
class AttributesOf : public Interface {
public:
    // The 4 is only the initial capacity; the store grows as items are added.
    AttributesOf() { MFCreateAttributes(store.GetAddressOf(), 4); }
    // Lends the store without adding a reference: a caller that keeps the pointer must AddRef it,
    // as VnStandinCameraAt does. Writes made through it bypass a deriving class's overrides.
    IMFAttributes* attributes() const { return store.Get(); }

    STDMETHODIMP GetItem(REFGUID k, PROPVARIANT* v) override { return store->GetItem(k, v); }
    STDMETHODIMP GetItemType(REFGUID k, MF_ATTRIBUTE_TYPE* t) override { return store->GetItemType(k, t); }
    STDMETHODIMP CompareItem(REFGUID k, REFPROPVARIANT v, BOOL* r) override { return store->CompareItem(k, v, r); }
    STDMETHODIMP Compare(IMFAttributes* o, MF_ATTRIBUTES_MATCH_TYPE m, BOOL* r) override { return store->Compare(o, m, r); }
    STDMETHODIMP GetUINT32(REFGUID k, UINT32* v) override { return store->GetUINT32(k, v); }
    STDMETHODIMP GetUINT64(REFGUID k, UINT64* v) override { return store->GetUINT64(k, v); }
    STDMETHODIMP GetDouble(REFGUID k, double* v) override { return store->GetDouble(k, v); }
    STDMETHODIMP GetGUID(REFGUID k, GUID* v) override { return store->GetGUID(k, v); }
    STDMETHODIMP GetStringLength(REFGUID k, UINT32* n) override { return store->GetStringLength(k, n); }
    STDMETHODIMP GetString(REFGUID k, LPWSTR v, UINT32 n, UINT32* l) override { return store->GetString(k, v, n, l); }
    STDMETHODIMP GetAllocatedString(REFGUID k, LPWSTR* v, UINT32* l) override { return store->GetAllocatedString(k, v, l); }
    STDMETHODIMP GetBlobSize(REFGUID k, UINT32* n) override { return store->GetBlobSize(k, n); }
    STDMETHODIMP GetBlob(REFGUID k, UINT8* b, UINT32 n, UINT32* l) override { return store->GetBlob(k, b, n, l); }
    STDMETHODIMP GetAllocatedBlob(REFGUID k, UINT8** b, UINT32* n) override { return store->GetAllocatedBlob(k, b, n); }
    STDMETHODIMP GetUnknown(REFGUID k, REFIID i, LPVOID* p) override { return store->GetUnknown(k, i, p); }
    STDMETHODIMP SetItem(REFGUID k, REFPROPVARIANT v) override { return store->SetItem(k, v); }
    STDMETHODIMP DeleteItem(REFGUID k) override { return store->DeleteItem(k); }
    STDMETHODIMP DeleteAllItems() override { return store->DeleteAllItems(); }
    STDMETHODIMP SetUINT32(REFGUID k, UINT32 v) override { return store->SetUINT32(k, v); }
    STDMETHODIMP SetUINT64(REFGUID k, UINT64 v) override { return store->SetUINT64(k, v); }
    STDMETHODIMP SetDouble(REFGUID k, double v) override { return store->SetDouble(k, v); }
    STDMETHODIMP SetGUID(REFGUID k, REFGUID v) override { return store->SetGUID(k, v); }
    STDMETHODIMP SetString(REFGUID k, LPCWSTR v) override { return store->SetString(k, v); }
    STDMETHODIMP SetBlob(REFGUID k, const UINT8* b, UINT32 n) override { return store->SetBlob(k, b, n); }
    STDMETHODIMP SetUnknown(REFGUID k, IUnknown* u) override { return store->SetUnknown(k, u); }
    STDMETHODIMP LockStore() override { return store->LockStore(); }
    STDMETHODIMP UnlockStore() override { return store->UnlockStore(); }
    STDMETHODIMP GetCount(UINT32* n) override { return store->GetCount(n); }
    STDMETHODIMP GetItemByIndex(UINT32 i, GUID* k, PROPVARIANT* v) override { return store->GetItemByIndex(i, k, v); }
    STDMETHODIMP CopyAllItems(IMFAttributes* to) override { return store->CopyAllItems(to); }

protected:
    // Open to deriving classes, so Device can fill in its own name while being constructed.
    Microsoft::WRL::ComPtr<IMFAttributes> store;
};
