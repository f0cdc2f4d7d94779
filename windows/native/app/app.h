#pragma once
// The desktop application: the main window, its controls and drawing resources, the
// settings, the live session, the virtual camera, the sample video and the background jobs.
// Members are declared in the order that fixes their destruction.
#include <windows.h>
#include <shobjidl.h>
#include <wrl/client.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/capture_rules.h"
#include "app/picture.h"
#include "link/settings.h"
#include "session/event.h"
#include "session/frame.h"
#include "session/session.h"
#include "session/virtual_camera.h"

struct UpdateHost;

namespace vn {

class Media;

// Private messages of the main window.
inline constexpr UINT WM_APP_EVENT = WM_APP + 1;          // lParam: heap Event, owned by the window
inline constexpr UINT WM_APP_CAMERA = WM_APP + 7;         // lParam: heap std::string, owned by the window
                                                          // (empty: started; null: failed without words)
inline constexpr UINT WM_APP_CAN_UPDATE = WM_APP + 20;    // answers 1 to let an update close the program
inline constexpr UINT WM_APP_UPDATE_FAILED = WM_APP + 21;

// Whether Windows has high contrast on (SPI_GETHIGHCONTRAST).
bool systemHighContrast();
// Frees the objects of the events and camera answers still queued for the window, and of
// one such message that no procedure will take.
void freeQueued(HWND window);
void freePayload(const MSG& msg);

// What the camera switch says when the start failed without words of its own.
inline constexpr char cameraStartFailed[] = "The virtual camera could not start.";
// What the window says for any other failure without words of its own.
inline constexpr char unexpectedFailure[] = "Something went wrong; the last action did not finish.";

// The subclass procedure of the owner-drawn buttons: hover and focus repaint them.
LRESULT CALLBACK buttonHoverProc(HWND button, UINT message, WPARAM wParam, LPARAM lParam,
                                 UINT_PTR id, DWORD_PTR data);

class App {
public:
    struct Control {
        HWND hwnd = nullptr;
        int id = 0;
        int x = 0, y = 0, width = 0, height = 0;  // 96-DPI units
        int section = -1;
    };
    struct Section {
        int id = 0;
        int top = 0;
        int bottom = 0;
        std::wstring title;
        bool expanded = false;
    };

    App();
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    int run(HINSTANCE instance, int showCommand, bool demo, const UpdateHost* updates,
            const std::wstring& action);

    static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK childProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    // Any thread: hands an event to the window thread.
    void post(Event event);

private:
    // Window procedure (one handler for the main window's messages).
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    void command(int id, int code);
    void timer();
    void close();
    bool handOver(const COPYDATASTRUCT* data);
    LRESULT canUpdate();
    void installHeadset();
    void showLastCapture();
    void cameraSwitch();
    void cameraResult(std::string* text);
    void fail(const std::exception& e);
    void failWithoutWords();

    // Controls, layout and theme.
    void build();
    HWND control(int id, const wchar_t* className, const wchar_t* text, DWORD style, int x, int y,
                 int width, int height, HWND parent);
    HWND label(const wchar_t* text, int x, int y, int width, HWND parent);
    HWND find(int id) const;
    bool checked(int id) const;
    std::string text(int id) const;
    void layout();
    void createFonts();
    void applyTheme();
    void revealFocus();
    void disable(HWND control);  // hands its keyboard focus on first
    void enable(HWND control);   // and gets it back, when it still sits where it went
    HWND nextFocus(HWND from) const;  // where a focus leaving `from` goes, as disable chooses
    void handOn(HWND control);   // moves the focus on from the control and remembers whose it was
    // As the dialog manager does across activations: the focused control is kept while
    // the window is inactive or minimised, and given back when it is active again.
    void keepFocus();
    HWND keptFocus() const;      // the control that stands for the focus while inactive, if any
    bool giveFocusBack();        // false when no control was kept to give it to
    void toggleSection(int id);
    LRESULT scrollPanel(UINT message, WPARAM wParam);
    int px(int value) const;

    // Painting.
    void paint();
    void drawButton(const DRAWITEMSTRUCT& d);
    void drawGlyph(HDC dc, int x, int y, int kind, COLORREF colour);
    void paintPreview(HWND preview);
    HICON badgeIcon(int size, bool streaming, bool recording, bool dotsOnly);

    // Settings panel.
    void readSettings();
    void readPanel();  // readSettings without its bookkeeping of what the values caused
    void refresh();
    void updateQuality();

    // Events, capture commands, shell, jobs and the sample video.
    void onEvent(Event event);
    std::shared_ptr<Media> media();
    void connect();
    void record(bool automatic);
    void screenshot(bool automatic);
    void toggleFullScreen();
    void action(const std::wstring& verb);
    void updateShell(bool hasPicture);
    std::wstring saveDialog(const wchar_t* extension, const wchar_t* fileName);
    void async(std::function<void()> body);
    void library();
    void fetch(std::string name, std::filesystem::path destination, std::string folder);
    void trust();
    void showCaptures(const std::string& listing);
    void finishLocal(std::shared_ptr<Media> media);
    void installJob(Settings settings, int hold);
    void cameraJob();
    void demo();

    // The busy flag: a finishing step or a headset job runs that must end before the next.
    // Each piece of work holds it on its own and only that work lets its hold go.
    int markBusy(BusyWork work) { return busyHolds.take(work); }
    void releaseBusy(int hold) { busyHolds.release(hold); }
    void releaseBusy(BusyWork work) { busyHolds.releaseAll(work); }
    void clearBusy() { busyHolds = BusyHolds(); }
    bool isBusy() const { return busyHolds.any(); }

    // Capture work (app_events.cpp, app_commands.cpp, app_shell.cpp, app_jobs.cpp).
    void endSession();
    void sessionEnded();
    void headsetRecordingEnded();
    void job(int hold, std::function<Event()> body);
    void updateShutdownBlock();
    void retryShell();

    std::vector<Section> sections;
    int currentSection = -1;
    int contentHeight = 0;
    HICON programIcon = nullptr;
    HICON bigBadge = nullptr, smallBadge = nullptr;
    bool taskbarButtonCreated = false;
    int lastShellState = -1;
    std::uint64_t shellRetryTime = 0;
    Microsoft::WRL::ComPtr<ITaskbarList3> taskbar;
    HWND window = nullptr, preview = nullptr, panel = nullptr, qualityLabel = nullptr;
    HINSTANCE instance = nullptr;
    const UpdateHost* updates = nullptr;
    bool updaterReady = false;
    bool updateInstalling = false;
    HFONT bodyFont = nullptr, titleFont = nullptr, smallFont = nullptr;
    HBRUSH windowBrush = nullptr, panelBrush = nullptr;
    bool dark = false, highContrast = false;
    COLORREF panelColour = 0xFFFFFF, windowColour = 0xF9F7F6, textColour = 0x281F19, mutedColour = 0x7B6E64;
    std::vector<Control> controls;
    Settings settings;
    VirtualCamera camera;
    bool cameraOn = false, cameraStarting = false;
    std::unique_ptr<Session> session;
    std::shared_ptr<Media> sampleMedia;
    std::thread sampleThread;
    std::atomic<bool> sampleStop{false};
    std::vector<std::future<void>> jobs;
    bool active = false, live = false, recording = false, closing = false, fullScreen = false,
         panelShown = true, ending = false, installing = false, headsetRecording = false;
    std::string headsetCaptureId;
    std::wstring pendingDestination;
    std::wstring lastCapturePath;
    std::wstring status = L"Ready to connect";
    std::wstring detail;
    unsigned dpi = 96;
    int scrollPosition = 0;
    RECT savedRect{};
    LONG_PTR savedStyle = 0;
    std::int64_t recordingStart = 0;
    std::atomic<bool> frameFlag{false};

    // Capture state beside the members above.
    BusyHolds busyHolds;
    int installHold = 0;                       // the installation job's busy hold, 0 when none
    int shownIcons = -1;                       // streaming and recording dots last shown
    unsigned shownIconDpi = 0;                 // DPI those icons were made for
    bool shutdownBlocked = false;              // a shutdown block reason is set
    bool gone = false;                         // the main window was destroyed
    HWND focusOwner = nullptr;                 // a control that handed its focus on while disabled
    HWND focusHolder = nullptr;                // the window it handed it to
    HWND focusKept = nullptr;                  // the focused control when the window went inactive
    std::wstring settingsFault;                // the detail text that the settings caused: a
                                               // refused read, or a tool missing for their route
    std::uint64_t (*shellClock)() = &GetTickCount64;
    bool (*highContrastQuery)() = &systemHighContrast;  // asked by applyTheme
    void (*pictureDrawer)(HDC, const RECT&, const Frame&, int) = &drawPicture;  // the preview's picture

    friend struct AppProbe;  // the window tests read and drive the state on the window thread
};

} // namespace vn
