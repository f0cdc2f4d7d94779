#pragma once
// The sample video's thread: demo.ts from the program folder, played into a media object
// as if it came from the headset.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>

#include "session/event.h"

namespace vn {

class Media;

// Plays `file` into media until stop is set (or playing fails: an error event), finishes a
// recording left open on media (a saved event with its path, or an error), and ends with an
// ended event. Initialises COM for the multithreaded apartment while it runs.
void runSampleVideo(const std::filesystem::path& file, std::shared_ptr<Media> media, const std::atomic<bool>& stop,
                    const std::function<void(Event)>& post);

} // namespace vn
