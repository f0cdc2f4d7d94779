/*
 * Builds the taskbar jump list from shell links that start this same executable again with an
 * action verb. commitJumpList opens a list transaction, has addTask fill a collection with one
 * link per task, and then hands over the collection and commits. Once the transaction is open, a
 * failure goes through AbortList. COM must already be initialised on the calling thread.
 */
#include "app/jump_list.h"

#include <objbase.h>
#include <propidl.h>
#include <propsys.h>
#include <wrl/client.h>

#include <cstring>

namespace vn {

using Microsoft::WRL::ComPtr;

namespace {

// PKEY_Title, declared here so that no GUID library of the SDK is needed for it.
const PROPERTYKEY titleKey = {{0xf29f85e0, 0x4ff9, 0x1068, {0xab, 0x91, 0x08, 0x00, 0x2b, 0x27, 0xb3, 0xd9}}, 2};

// The buffer has room for the longest extended path, and the returned length cuts it to size. A
// failed call returns 0 and so gives an empty string.
std::wstring processPath() {
    std::wstring path(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), 32768);
    path.resize(n);
    return path;
}

} // namespace

void addTask(const std::wstring& path, IObjectCollection* tasks, const wchar_t* title, const wchar_t* verb) {
    ComPtr<IShellLinkW> link;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&link)))) return;
    link->SetPath(path.c_str());
    // The verb must be one word without spaces: selectMode accepts an action only with exactly
    // three arguments, and the verb is not quoted here.
    link->SetArguments((L"--action " + std::wstring(verb)).c_str());
    link->SetIconLocation(path.c_str(), 0);
    ComPtr<IPropertyStore> store;
    // IShellLinkW has no setter for the title, so it is written through the link's property store.
    if (FAILED(link.As(&store))) return;
    PROPVARIANT value;
    PropVariantInit(&value);
    // The count includes the terminator: a title of 6 characters needs 7 * 2 = 14 bytes.
    const std::size_t bytes = (std::wcslen(title) + 1) * sizeof(wchar_t);
    // PropVariantClear frees a VT_LPWSTR with CoTaskMemFree, so the copy must come from
    // CoTaskMemAlloc. If that fails, the value stays VT_EMPTY and there is nothing to free.
    if (auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc(bytes))) {
        std::memcpy(copy, title, bytes);
        value.vt = VT_LPWSTR;
        value.pwszVal = copy;
    }
    store->SetValue(titleKey, value);
    PropVariantClear(&value);
    store->Commit();
    tasks->AddObject(link.Get());
}

bool commitJumpList(const std::vector<JumpTask>& tasks) {
    ComPtr<ICustomDestinationList> list;
    if (FAILED(CoCreateInstance(CLSID_DestinationList, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&list)))) return false;
    // The ID has to be set before BeginList, which opens the list for that application.
    list->SetAppID(L"app.vantelle.desktop");
    UINT slots = 0;
    ComPtr<IObjectArray> removed;
    if (FAILED(list->BeginList(&slots, IID_PPV_ARGS(&removed)))) return false;
    ComPtr<IObjectCollection> collection;
    if (FAILED(CoCreateInstance(CLSID_EnumerableObjectCollection, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&collection)))) {
        list->AbortList();
        return false;
    }
    const std::wstring path = processPath();
    for (const JumpTask& task : tasks) addTask(path, collection.Get(), task.title, task.verb);
    ComPtr<IObjectArray> array;
    // The conditions run from left to right and stop at the first failure, so CommitList is
    // reached only after the tasks were accepted.
    if (FAILED(collection.As(&array)) || FAILED(list->AddUserTasks(array.Get())) || FAILED(list->CommitList())) {
        list->AbortList();
        return false;
    }
    return true;
}

} // namespace vn
