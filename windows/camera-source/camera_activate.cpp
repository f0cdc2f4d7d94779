// The library's class: an activation object that holds the camera's attributes (the
// frame server sets them, the mailbox path among them, before it activates the source)
// and creates the media source from them.
#include <new>

#include "camera_source.h"

namespace vn::camera {

namespace {

// Outstanding LockServer(TRUE) calls. Together with liveObjects it decides in DllCanUnloadNow
// whether the library may go.
std::atomic<long> serverLocks{0};

class CameraActivate final : public IMFActivate {
public:
    // Attach takes over the reference the object is born with, without adding one. If the
    // attribute store cannot be made, the ComPtr releases that reference, which deletes the
    // object, and *out stays unwritten.
    static HRESULT create(IMFActivate** out) {
        ComPtr<CameraActivate> activate;
        activate.Attach(new (std::nothrow) CameraActivate());
        if (!activate) return E_OUTOFMEMORY;
        HRESULT hr = MFCreateAttributes(&activate->attributes_, 4);
        if (SUCCEEDED(hr)) *out = activate.Detach();
        return hr;
    }

    // One pointer serves all three interfaces because IMFActivate derives from IMFAttributes,
    // which derives from IUnknown.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IMFAttributes || iid == IID_IMFActivate) {
            *out = static_cast<IMFActivate*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
    STDMETHODIMP_(ULONG) Release() override {
        // The count is kept in a local because the members are gone after the delete.
        ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    STDMETHODIMP ActivateObject(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        return guarded([&] {
            std::lock_guard lock(mutex_);
            if (!source_) {
                HRESULT hr = CameraSource::create(attributes_.Get(), &source_);
                if (FAILED(hr)) return hr;
            }
            return source_->QueryInterface(iid, out);
        });
    }
    STDMETHODIMP ShutdownObject() override {
        ComPtr<CameraSource> source;
        {
            std::lock_guard lock(mutex_);
            source.Swap(source_);
        }
        if (source) source->Shutdown();
        return S_OK;
    }
    STDMETHODIMP DetachObject() override {
        ComPtr<CameraSource> source;  // its last release, if it is, after the lock
        {
            std::lock_guard lock(mutex_);
            source.Swap(source_);
        }
        return S_OK;
    }

    // IMFAttributes, kept by the store made at creation.
    STDMETHODIMP GetItem(REFGUID k, PROPVARIANT* v) override { return attributes_->GetItem(k, v); }
    STDMETHODIMP GetItemType(REFGUID k, MF_ATTRIBUTE_TYPE* t) override { return attributes_->GetItemType(k, t); }
    STDMETHODIMP CompareItem(REFGUID k, REFPROPVARIANT v, BOOL* r) override { return attributes_->CompareItem(k, v, r); }
    STDMETHODIMP Compare(IMFAttributes* o, MF_ATTRIBUTES_MATCH_TYPE t, BOOL* r) override {
        return attributes_->Compare(o, t, r);
    }
    STDMETHODIMP GetUINT32(REFGUID k, UINT32* v) override { return attributes_->GetUINT32(k, v); }
    STDMETHODIMP GetUINT64(REFGUID k, UINT64* v) override { return attributes_->GetUINT64(k, v); }
    STDMETHODIMP GetDouble(REFGUID k, double* v) override { return attributes_->GetDouble(k, v); }
    STDMETHODIMP GetGUID(REFGUID k, GUID* v) override { return attributes_->GetGUID(k, v); }
    STDMETHODIMP GetStringLength(REFGUID k, UINT32* n) override { return attributes_->GetStringLength(k, n); }
    STDMETHODIMP GetString(REFGUID k, LPWSTR v, UINT32 n, UINT32* got) override {
        return attributes_->GetString(k, v, n, got);
    }
    STDMETHODIMP GetAllocatedString(REFGUID k, LPWSTR* v, UINT32* n) override {
        return attributes_->GetAllocatedString(k, v, n);
    }
    STDMETHODIMP GetBlobSize(REFGUID k, UINT32* n) override { return attributes_->GetBlobSize(k, n); }
    STDMETHODIMP GetBlob(REFGUID k, UINT8* v, UINT32 n, UINT32* got) override { return attributes_->GetBlob(k, v, n, got); }
    STDMETHODIMP GetAllocatedBlob(REFGUID k, UINT8** v, UINT32* n) override {
        return attributes_->GetAllocatedBlob(k, v, n);
    }
    STDMETHODIMP GetUnknown(REFGUID k, REFIID iid, LPVOID* v) override { return attributes_->GetUnknown(k, iid, v); }
    STDMETHODIMP SetItem(REFGUID k, REFPROPVARIANT v) override { return attributes_->SetItem(k, v); }
    STDMETHODIMP DeleteItem(REFGUID k) override { return attributes_->DeleteItem(k); }
    STDMETHODIMP DeleteAllItems() override { return attributes_->DeleteAllItems(); }
    STDMETHODIMP SetUINT32(REFGUID k, UINT32 v) override { return attributes_->SetUINT32(k, v); }
    STDMETHODIMP SetUINT64(REFGUID k, UINT64 v) override { return attributes_->SetUINT64(k, v); }
    STDMETHODIMP SetDouble(REFGUID k, double v) override { return attributes_->SetDouble(k, v); }
    STDMETHODIMP SetGUID(REFGUID k, REFGUID v) override { return attributes_->SetGUID(k, v); }
    STDMETHODIMP SetString(REFGUID k, LPCWSTR v) override { return attributes_->SetString(k, v); }
    STDMETHODIMP SetBlob(REFGUID k, const UINT8* v, UINT32 n) override { return attributes_->SetBlob(k, v, n); }
    STDMETHODIMP SetUnknown(REFGUID k, IUnknown* v) override { return attributes_->SetUnknown(k, v); }
    // Locks the inner store alone; mutex_, which guards source_, is not involved.
    STDMETHODIMP LockStore() override { return attributes_->LockStore(); }
    STDMETHODIMP UnlockStore() override { return attributes_->UnlockStore(); }
    STDMETHODIMP GetCount(UINT32* n) override { return attributes_->GetCount(n); }
    STDMETHODIMP GetItemByIndex(UINT32 i, GUID* k, PROPVARIANT* v) override { return attributes_->GetItemByIndex(i, k, v); }
    STDMETHODIMP CopyAllItems(IMFAttributes* to) override { return attributes_->CopyAllItems(to); }

private:
    CameraActivate() { ++liveObjects; }
    // The source outlives this object: whoever activated it shuts it down.
    ~CameraActivate() { --liveObjects; }

    std::atomic<ULONG> references_{1};
    Lock mutex_;
    // Set in create before the object is handed out and not replaced later, so the forwarding
    // methods need no null check.
    ComPtr<IMFAttributes> attributes_;
    // Guarded by mutex_; empty before the first activation and after a shutdown or detach.
    ComPtr<CameraSource> source_;
};

class ClassFactory final : public IClassFactory {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *out = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // One static factory: its references do not keep the library loaded.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    // Constant and above 0, because the static factory is not deleted through its count.
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        return guarded([&] {
            // Asked for a source directly, the caller fills its attributes before Start.
            if (iid == IID_IMFMediaSource || iid == IID_IMFMediaSourceEx) {
                ComPtr<CameraSource> source;
                HRESULT hr = CameraSource::create(nullptr, &source);
                return SUCCEEDED(hr) ? source->QueryInterface(iid, out) : hr;
            }
            ComPtr<IMFActivate> activate;
            HRESULT hr = CameraActivate::create(&activate);
            return SUCCEEDED(hr) ? activate->QueryInterface(iid, out) : hr;
        });
    }
    STDMETHODIMP LockServer(BOOL lock) override {
        if (lock)
            ++serverLocks;
        else
            --serverLocks;
        return S_OK;
    }
};

ClassFactory factory;

} // namespace

} // namespace vn::camera

// Serves sourceClass alone. The interface asked for here is the factory's, so anything but
// IUnknown or IClassFactory ends in E_NOINTERFACE.
extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (clsid != vn::camera::sourceClass) return CLASS_E_CLASSNOTAVAILABLE;
    return vn::camera::factory.QueryInterface(iid, out);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    return vn::camera::liveObjects == 0 && vn::camera::serverLocks == 0 && !vn::camera::workersRunning() ? S_OK
                                                                                                       : S_FALSE;
}
