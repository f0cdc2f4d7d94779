// The sample video: demo.ts from the program folder, played as if it came from the headset.
#include "app/app.h"

#include "app/sample_video.h"
#include "link/helpers.h"
#include "session/media.h"

namespace vn {

void App::demo() {
    if (active || closing || updateInstalling) return;
    readSettings();
    auto m = std::make_shared<Media>(30);
    m->onFrame = [this] { frameFlag.store(true); };
    sampleStop.store(false);
    // The window counts as active only once the thread runs: a start that fails leaves it idle.
    sampleThread = std::thread(runSampleVideo, programFolder() / L"demo.ts", m, std::cref(sampleStop),
                               [this](Event e) { post(std::move(e)); });
    sampleMedia = std::move(m);
    live = active = true;
    detail.clear();  // an earlier note would stay over the sample's status, as for a session
    status = L"Sample video \u00B7 Silent preview";
    refresh();
}

} // namespace vn
