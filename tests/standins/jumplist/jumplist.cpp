// Stand-in for the shell's custom destination list and object collection, and for the
// taskbar list's overlay, for tests only.
// Every call is appended to the file named by VN_JUMPLIST_LOG, one tab-separated line:
//   SetAppID ID | BeginList | AbortList | CommitList | AddUserTasks COUNT
//   task PATH ARGUMENTS TITLE ICONPATH ICONINDEX      (one per link handed to AddUserTasks)
//   SetOverlayIcon icon|none DESCRIPTION
// A failed call is logged with " failed" after its name. VN_JUMPLIST_FAIL, read at each
// call, lists the calls to fail ("BeginList", "CommitList", "AddUserTasks").
#include <windows.h>
#include <objbase.h>
#include <propidl.h>
#include <propsys.h>
#include <shobjidl.h>

#include <atomic>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

namespace {

// The title key of a shell link ({F29F85E0-4FF9-1068-AB91-08002B27B3D9}, 2).
const PROPERTYKEY titleKey = {{0xf29f85e0, 0x4ff9, 0x1068, {0xab, 0x91, 0x08, 0x00, 0x2b, 0x27, 0xb3, 0xd9}}, 2};
const CLSID destinationListClass = {0x77f10cf0, 0x3db5, 0x4966, {0xb5, 0x20, 0xb7, 0xc5, 0x4f, 0xd3, 0x5e, 0xd6}};
const CLSID collectionClass = {0x2d3468c1, 0x36a7, 0x43b6, {0xac, 0x24, 0xd3, 0xf0, 0x2f, 0xd9, 0x60, 0x7a}};
const CLSID linkClass = {0x00021401, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const CLSID taskbarClass = {0x56fdf344, 0xfd6d, 0x11d0, {0x95, 0x8a, 0x00, 0x60, 0x97, 0xc9, 0xa0, 0x90}};

// Live objects built on Unknown, which DllCanUnloadNow reads. The static factories are not derived
// from it and so never count.
std::atomic<long> objects{0};

// On success n excludes the terminator; when the buffer is too small it is the size needed, which
// is at least 4096. A value longer than 4095 characters therefore reads as unset, and so does an
// empty one.
std::wstring variable(const wchar_t* name) {
    wchar_t buffer[4096];
    DWORD n = GetEnvironmentVariableW(name, buffer, 4096);
    return n > 0 && n < 4096 ? std::wstring(buffer, n) : std::wstring();
}

// Both the list and the name are wrapped in commas so that whole names match:
// "BeginList,CommitList" becomes ",BeginList,CommitList,", which contains ",CommitList," but not
// ",List,". A space after a comma would prevent the match.
bool failing(const wchar_t* call) {
    const std::wstring list = L"," + variable(L"VN_JUMPLIST_FAIL") + L",";
    return list.find(L"," + std::wstring(call) + L",") != std::wstring::npos;
}

std::string utf8(const std::wstring& text) {
    // The conversion fails for a length of zero, so empty text is answered here.
    if (text.empty()) return {};
    // The first call measures and the second fills. The length is passed explicitly, so no
    // terminator is counted or written.
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// Opens and closes the file for each line, so a test can read the line as soon as the logged call
// has returned. Without a usable log path nothing is written, and a file that cannot be opened
// does not change the result of the call being logged.
void log(const std::vector<std::wstring>& fields) {
    const std::wstring path = variable(L"VN_JUMPLIST_LOG");
    if (path.empty()) return;
    std::string line;
    // The tab goes before each field except the first, so an empty field still keeps its column.
    for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? "\t" : "") + utf8(fields[i]);
    line += "\n";
    // Append access without general write access makes the write land at the end of the file,
    // whatever another handle has added meanwhile. The share flags let other writers and readers
    // keep the file open.
    HANDLE f = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(f, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(f);
}

// For calls whose log line is just their name: writes one line, "CommitList" or "CommitList
// failed", and returns the matching result.
HRESULT result(const wchar_t* call) {
    if (failing(call)) {
        log({std::wstring(call) + L" failed"});
        return E_FAIL;
    }
    log({call});
    return S_OK;
}

// Reference count and object count for the COM classes below. Each class forwards its AddRef and
// Release to add and drop, and writes its own QueryInterface because the interfaces differ.
template <class Self>
class Unknown {
public:
    Unknown() { ++objects; }
    // Must stay virtual: drop deletes through this base, and otherwise the derived destructor,
    // such as the one that releases a Collection's items, would not run.
    virtual ~Unknown() { --objects; }
    ULONG add() { return ++refs; }
    ULONG drop() {
        // Kept in a local because refs no longer exists after the delete.
        ULONG n = --refs;
        if (n == 0) delete this;
        return n;
    }

private:
    // Starts at one, so whoever creates an object owns a reference and has to release it.
    std::atomic<ULONG> refs{1};
};

// Owns one reference to each item: AddObject takes its own, AddFromArray keeps the one it is
// handed, and RemoveObjectAt, Clear and the destructor give them back.
class Collection final : public IObjectCollection, Unknown<Collection> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        // The three interfaces form one inheritance chain, so the same pointer serves them all.
        if (riid == IID_IUnknown || riid == IID_IObjectArray || riid == IID_IObjectCollection) {
            *out = static_cast<IObjectCollection*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return add(); }
    ULONG STDMETHODCALLTYPE Release() override { return drop(); }
    HRESULT STDMETHODCALLTYPE GetCount(UINT* count) override {
        *count = static_cast<UINT>(items.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAt(UINT index, REFIID riid, void** out) override {
        if (index >= items.size()) return E_INVALIDARG;
        // The item's own QueryInterface adds the caller's reference and decides whether riid is
        // supported.
        return items[index]->QueryInterface(riid, out);
    }
    HRESULT STDMETHODCALLTYPE AddObject(IUnknown* item) override {
        if (!item) return E_POINTER;
        item->AddRef();
        items.push_back(item);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddFromArray(IObjectArray* source) override {
        UINT n = 0;
        source->GetCount(&n);
        for (UINT i = 0; i < n; ++i) {
            IUnknown* item = nullptr;
            // GetAt already returns a reference for the caller, so the item is stored without
            // another AddRef. Items that cannot be fetched are left out and the call still
            // succeeds.
            if (SUCCEEDED(source->GetAt(i, IID_IUnknown, reinterpret_cast<void**>(&item)))) items.push_back(item);
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveObjectAt(UINT index) override {
        if (index >= items.size()) return E_INVALIDARG;
        // Released while the pointer is still in the vector. The erase then moves later items
        // down, so the item at index + 1 is found at index.
        items[index]->Release();
        items.erase(items.begin() + index);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clear() override {
        for (IUnknown* item : items) item->Release();
        items.clear();
        return S_OK;
    }
    ~Collection() override { Clear(); }

private:
    std::vector<IUnknown*> items;
};

// Reads the title through the property store, since IShellLinkW has no getter for it. Failures
// come back as bracketed text instead of an error, so the log tells a link without a property
// store from one without a title.
std::wstring title(IUnknown* item) {
    IPropertyStore* store = nullptr;
    if (FAILED(item->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&store)))) return L"(no property store)";
    PROPVARIANT value;
    PropVariantInit(&value);
    std::wstring text = L"(no title)";
    // The text is copied into the string before PropVariantClear frees the original. A value of
    // any type but VT_LPWSTR counts as no title.
    if (SUCCEEDED(store->GetValue(titleKey, &value)) && value.vt == VT_LPWSTR && value.pwszVal) text = value.pwszVal;
    PropVariantClear(&value);
    store->Release();
    return text;
}

// Writes one "task" line for a link. An object that is not a shell link still gets a line, so the
// log shows that it was handed over.
void logTask(IUnknown* item) {
    IShellLinkW* link = nullptr;
    if (FAILED(item->QueryInterface(IID_IShellLinkW, reinterpret_cast<void**>(&link)))) {
        log({L"task", L"(not a shell link)"});
        return;
    }
    // The results of the getters are not checked. These starting values are what the log shows
    // when a getter fails and writes nothing: empty text and an icon index of -1.
    wchar_t path[MAX_PATH] = L"", arguments[1024] = L"", icon[MAX_PATH] = L"";
    int iconIndex = -1;
    // SLGP_RAWPATH asks for the path as stored, with any environment variables left unexpanded.
    link->GetPath(path, MAX_PATH, nullptr, SLGP_RAWPATH);
    link->GetArguments(arguments, 1024);
    link->GetIconLocation(icon, MAX_PATH, &iconIndex);
    log({L"task", path, arguments, title(item), icon, std::to_wstring(iconIndex)});
    link->Release();
}

// Holds no list state and does not check the order of calls: a CommitList without BeginList
// succeeds. Tests judge the order from the log.
class DestinationList final : public ICustomDestinationList, Unknown<DestinationList> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ICustomDestinationList) {
            *out = static_cast<ICustomDestinationList*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return add(); }
    ULONG STDMETHODCALLTYPE Release() override { return drop(); }
    HRESULT STDMETHODCALLTYPE SetAppID(LPCWSTR id) override {
        log({L"SetAppID", id ? id : L"(null)"});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE BeginList(UINT* slots, REFIID riid, void** removed) override {
        if (!removed) return E_POINTER;
        *removed = nullptr;
        HRESULT hr = result(L"BeginList");
        if (FAILED(hr)) return hr;
        // The slot count is optional for the caller; the answer is a fixed ten.
        if (slots) *slots = 10;
        // Stands for the destinations the user has removed, of which there are none here.
        auto* empty = new (std::nothrow) Collection;
        if (!empty) return E_OUTOFMEMORY;
        hr = empty->QueryInterface(riid, removed);
        // Gives up the creation reference. After a successful query the caller is left as sole
        // owner; if riid was refused, this deletes the collection.
        empty->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE AppendCategory(LPCWSTR, IObjectArray*) override { return result(L"AppendCategory"); }
    HRESULT STDMETHODCALLTYPE AppendKnownCategory(KNOWNDESTCATEGORY) override {
        return result(L"AppendKnownCategory");
    }
    HRESULT STDMETHODCALLTYPE AddUserTasks(IObjectArray* tasks) override {
        UINT n = 0;
        if (tasks) tasks->GetCount(&n);
        // Tested here and not through result(), because the success line also carries the count.
        if (failing(L"AddUserTasks")) {
            log({L"AddUserTasks failed"});
            return E_FAIL;
        }
        // The count line comes before the task lines: two links give "AddUserTasks", a tab and 2,
        // then two "task" lines. A null array is logged as 0 and the loop below does not run.
        log({L"AddUserTasks", std::to_wstring(n)});
        for (UINT i = 0; i < n; ++i) {
            IUnknown* item = nullptr;
            if (SUCCEEDED(tasks->GetAt(i, IID_IUnknown, reinterpret_cast<void**>(&item)))) {
                logTask(item);
                // Returns the reference that GetAt added; logTask keeps none.
                item->Release();
            }
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CommitList() override { return result(L"CommitList"); }
    // Same ownership steps as in BeginList, but the call is not logged and cannot be made to fail
    // through the environment.
    HRESULT STDMETHODCALLTYPE GetRemovedDestinations(REFIID riid, void** out) override {
        auto* empty = new (std::nothrow) Collection;
        if (!empty) return E_OUTOFMEMORY;
        HRESULT hr = empty->QueryInterface(riid, out);
        empty->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE DeleteList(LPCWSTR) override { return result(L"DeleteList"); }
    HRESULT STDMETHODCALLTYPE AbortList() override { return result(L"AbortList"); }
};


// A shell link that keeps what it is given. Wine's own link accepts the title through its
// property store but does not give it back, so tests that read titles register this one too.
class Link final : public IShellLinkW, public IPropertyStore, Unknown<Link> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        // Link has two COM bases, each with its own IUnknown. IUnknown is always answered with the
        // IShellLinkW one, since COM compares that pointer to tell whether two interfaces belong
        // to one object.
        if (riid == IID_IUnknown || riid == IID_IShellLinkW) {
            *out = static_cast<IShellLinkW*>(this);
        } else if (riid == IID_IPropertyStore) {
            *out = static_cast<IPropertyStore*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return add(); }
    ULONG STDMETHODCALLTYPE Release() override { return drop(); }

    // Ignores the find data and the flags and returns the text given to SetPath.
    HRESULT STDMETHODCALLTYPE GetPath(LPWSTR out, int size, WIN32_FIND_DATAW*, DWORD) override { return copy(path, out, size); }
    HRESULT STDMETHODCALLTYPE GetIDList(PIDLIST_ABSOLUTE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetIDList(PCIDLIST_ABSOLUTE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDescription(LPWSTR, int) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetDescription(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetWorkingDirectory(LPWSTR, int) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetWorkingDirectory(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetArguments(LPWSTR out, int size) override { return copy(arguments, out, size); }
    HRESULT STDMETHODCALLTYPE SetArguments(LPCWSTR text) override { return keep(arguments, text); }
    HRESULT STDMETHODCALLTYPE GetHotkey(WORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetHotkey(WORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetShowCmd(int*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetShowCmd(int) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIconLocation(LPWSTR out, int size, int* index) override {
        // The index is written before the buffer is checked, so a caller gets it even when the
        // copy is refused.
        if (index) *index = iconIndex;
        return copy(icon, out, size);
    }
    HRESULT STDMETHODCALLTYPE SetIconLocation(LPCWSTR text, int index) override {
        iconIndex = index;
        return keep(icon, text);
    }
    HRESULT STDMETHODCALLTYPE SetRelativePath(LPCWSTR, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Resolve(HWND, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPath(LPCWSTR text) override { return keep(path, text); }

    // The title is the one property this store can hold, so the count is 0 or 1.
    HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) override {
        *count = title.empty() ? 0 : 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAt(DWORD, PROPERTYKEY*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override {
        PropVariantInit(value);
        // A key that is not the title, or a title that is not set, succeeds with the value left
        // VT_EMPTY. Callers have to look at the type and not just at the result.
        if (key.fmtid != titleKey.fmtid || key.pid != titleKey.pid || title.empty()) return S_OK;
        // Includes the terminator: "New" takes (3 + 1) * 2 = 8 bytes.
        const std::size_t bytes = (title.size() + 1) * sizeof(wchar_t);
        // PropVariantClear in the caller frees the string with the COM task allocator, so it has
        // to come from that allocator.
        value->pwszVal = static_cast<wchar_t*>(CoTaskMemAlloc(bytes));
        if (!value->pwszVal) return E_OUTOFMEMORY;
        memcpy(value->pwszVal, title.c_str(), bytes);
        // Set last: if the allocation fails, the value is still VT_EMPTY and clearing it frees
        // nothing.
        value->vt = VT_LPWSTR;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY key, REFPROPVARIANT value) override {
        if (key.fmtid != titleKey.fmtid || key.pid != titleKey.pid) return E_INVALIDARG;
        // A value of another type, or a null string, clears the title and still succeeds.
        title = value.vt == VT_LPWSTR && value.pwszVal ? value.pwszVal : L"";
        return S_OK;
    }
    // SetValue has already taken effect, so nothing is pending here.
    HRESULT STDMETHODCALLTYPE Commit() override { return S_OK; }

private:
    // Shared by the setters; null is stored as empty text, which clears the field.
    static HRESULT keep(std::wstring& field, LPCWSTR text) {
        field = text ? text : L"";
        return S_OK;
    }
    // Shared by the getters. The size includes the terminator, and longer text is cut without an
    // error: with size 4, "a.exe" comes back as "a.e".
    static HRESULT copy(const std::wstring& field, LPWSTR out, int size) {
        if (!out || size <= 0) return E_INVALIDARG;
        lstrcpynW(out, field.c_str(), size);
        return S_OK;
    }
    std::wstring path, arguments, icon, title;
    int iconIndex = 0;
};

// Only the overlay is kept; the rest of the taskbar list answers as if it worked.
class Taskbar final : public ITaskbarList3, Unknown<Taskbar> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        // Each of these interfaces extends the one before it, so the ITaskbarList3 pointer serves
        // all four.
        if (riid == IID_IUnknown || riid == IID_ITaskbarList || riid == IID_ITaskbarList2 || riid == IID_ITaskbarList3) {
            *out = static_cast<ITaskbarList3*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return add(); }
    ULONG STDMETHODCALLTYPE Release() override { return drop(); }
    HRESULT STDMETHODCALLTYPE HrInit() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE AddTab(HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DeleteTab(HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ActivateTab(HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetActiveAlt(HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE MarkFullscreenWindow(HWND, BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetProgressValue(HWND, ULONGLONG, ULONGLONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetProgressState(HWND, TBPFLAG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RegisterTab(HWND, HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE UnregisterTab(HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetTabOrder(HWND, HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetTabActive(HWND, HWND, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ThumbBarAddButtons(HWND, UINT, LPTHUMBBUTTON) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ThumbBarUpdateButtons(HWND, UINT, LPTHUMBBUTTON) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ThumbBarSetImageList(HWND, HIMAGELIST) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetOverlayIcon(HWND, HICON icon, LPCWSTR description) override {
        // A null description is logged as empty text, so the line has three fields in every case.
        log({L"SetOverlayIcon", icon ? L"icon" : L"none", description ? description : L""});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetThumbnailTooltip(HWND, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetThumbnailClip(HWND, RECT*) override { return S_OK; }
};

// One static instance per class the module offers. The kind is fixed at construction and tells
// CreateInstance what to make.
class Factory final : public IClassFactory {
public:
    enum Kind { list, collection, link, taskbar };
    explicit Factory(Kind kind) : kind(kind) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *out = this;
            // No AddRef is needed, since a factory's lifetime does not depend on a count.
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // AddRef and Release return constants because the factories are static: they live as long as
    // the module and must not be deleted by a Release.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        IUnknown* object = nullptr;
        // At most one of these four lines creates an object. The casts name the interface whose
        // IUnknown is used; for Link, with two COM bases, a direct conversion would be ambiguous.
        // A failed allocation stays null through the cast and is caught below.
        if (kind == list) object = static_cast<ICustomDestinationList*>(new (std::nothrow) DestinationList);
        if (kind == collection) object = static_cast<IObjectCollection*>(new (std::nothrow) Collection);
        if (kind == link) object = static_cast<IShellLinkW*>(new (std::nothrow) Link);
        if (kind == taskbar) object = static_cast<ITaskbarList3*>(new (std::nothrow) Taskbar);
        if (!object) return E_OUTOFMEMORY;
        HRESULT hr = object->QueryInterface(riid, out);
        // Drops the creation reference, as in BeginList: the caller keeps the one from
        // QueryInterface, or the object goes away if riid is not supported.
        object->Release();
        return hr;
    }
    // Accepted without effect: a lock is not counted, so DllCanUnloadNow does not take it into
    // account.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    Kind kind;
};

Factory listFactory(Factory::list), collectionFactory(Factory::collection), linkFactory(Factory::link),
    taskbarFactory(Factory::taskbar);

} // namespace

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
    // The factory's QueryInterface checks riid, so asking for anything but IUnknown or
    // IClassFactory gives E_NOINTERFACE even for a known class.
    if (clsid == destinationListClass) return listFactory.QueryInterface(riid, out);
    if (clsid == collectionClass) return collectionFactory.QueryInterface(riid, out);
    if (clsid == linkClass) return linkFactory.QueryInterface(riid, out);
    if (clsid == taskbarClass) return taskbarFactory.QueryInterface(riid, out);
    *out = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}

// The objects counter covers the created objects; a caller that holds just a factory does not keep
// the answer at S_FALSE.
extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() { return objects == 0 ? S_OK : S_FALSE; }
