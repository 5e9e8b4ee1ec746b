// Linux has its own service manager: the package's systemd unit runs Velkaro at boot. The parser
// refuses the service options here, so these are never reached; they say why if they are.
#include "service/service.h"

#include "console/console.h"

namespace service {
namespace {

int windowsOnly() {
    console::writeStderr(
        "velkaro: the Windows service exists on Windows only; on Linux, use the velkaro systemd unit\n");
    return 2;
}

} // namespace

int install(const Installation&) { return windowsOnly(); }
int uninstall() { return windowsOnly(); }
int run(Hooks) { return windowsOnly(); }

} // namespace service
