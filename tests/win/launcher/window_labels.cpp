// Prints every text the main window shows on a control, one per line in UTF-8, from the
// tables the window builds itself from: the setup guide's test holds the guide to them.
#include <windows.h>

#include <set>
#include <string>

#include "app/window_rules.h"
#include "link/helpers.h"

int wmain() {
    std::set<std::wstring> labels;
    auto add = [&](const wchar_t* text) {
        if (text && *text) labels.insert(text);
    };
    for (const vn::ToolbarControl& c : vn::toolbarControls()) {
        // The address box's text is only a hint shown while the box is empty, never a label.
        if (c.kind != vn::ToolbarKind::edit) add(c.text);
        for (const wchar_t* item : c.items) add(item);
    }
    for (const vn::PanelRow& row : vn::panelRows()) {
        // An edit's text is its first content and a slider's is never drawn.
        if (row.kind != vn::RowKind::edit && row.kind != vn::RowKind::slider) add(row.text);
        for (const wchar_t* item : row.items) add(item);
    }
    // The captions that follow the window's state.
    for (int bits = 0; bits < 16; ++bits) {
        vn::UiState s;
        s.active = bits & 1;
        s.recordingOnlySetting = bits & 2;
        s.recording = bits & 4;
        s.installing = bits & 8;
        for (int id : {200, 201, 230}) add(vn::controlText(id, s));
    }
    std::string out;
    for (const std::wstring& label : labels) out += vn::toUtf8(label) + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
    return 0;
}
