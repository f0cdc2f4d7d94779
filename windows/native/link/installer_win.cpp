// The headset app installer's run on the headset.
#include "link/headset_command.h"
#include "link/installer.h"
#include "link/route.h"

namespace vn {

std::string installHeadsetApp(const Settings& settings) {
    const std::string command = installerCommand();
    const Route route = resolveRoute(settings);
    return installResultSentence(runHeadsetCommand(settings, route.headsetAddress, command, {}, installerLimitMs));
}

} // namespace vn
