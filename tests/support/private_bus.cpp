// A private session bus for tests; see private_bus.h.
#include "private_bus.h"

#include <chrono>

#include "wait_for.h"

namespace kwtest {

PrivateBus::PrivateBus(const std::filesystem::path& folder)
    : address_("unix:path=" + (folder / "bus").string()),
      daemon_({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_}) {
    const std::filesystem::path socket = folder / "bus";
    started_ = daemon_.Start() && WaitFor([&] { return std::filesystem::is_socket(socket); }, std::chrono::seconds(10));
}

}  // namespace kwtest
