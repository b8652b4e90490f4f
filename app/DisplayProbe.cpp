#include "app/DisplayProbe.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include "app/Environment.h"

namespace mirevo {

namespace {

// A remote X server may be far away or gone; the check must not hold up the start for long.
constexpr int kConnectTimeoutMs = 2000;

// Connects `fd` (non-blocking), waiting at most kConnectTimeoutMs.
bool ConnectWithin(int fd, const sockaddr* address, socklen_t length) {
  if (::connect(fd, address, length) == 0) return true;
  if (errno != EINPROGRESS && errno != EAGAIN) return false;
  pollfd waiting{fd, POLLOUT, 0};
  int ready;
  do {
    ready = ::poll(&waiting, 1, kConnectTimeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  int error = 0;
  socklen_t size = sizeof error;
  return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

// `abstractName`: the name lives in the abstract namespace (Linux), not in the file system.
bool UnixSocketAnswers(const std::string& path, bool abstractName) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t offset = abstractName ? 1 : 0;
  if (path.empty() || path.size() + offset >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  // A file name counts its closing NUL; an abstract name counts its leading one instead.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  const bool answered = ConnectWithin(fd, reinterpret_cast<const sockaddr*>(&address), length);
  ::close(fd);
  return answered;
}

bool TcpAnswers(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  bool answered = false;
  for (const addrinfo* entry = found; entry != nullptr && !answered; entry = entry->ai_next) {
    const int fd = ::socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) continue;
    answered = ConnectWithin(fd, entry->ai_addr, entry->ai_addrlen);
    ::close(fd);
  }
  ::freeaddrinfo(found);
  return answered;
}

}  // namespace

DisplayAddress CurrentDisplayAddress() {
  DisplayAddress address;
  address.display = EnvironmentValue("DISPLAY");
  address.waylandDisplay = EnvironmentValue("WAYLAND_DISPLAY");
  address.runtimeDir = EnvironmentValue("XDG_RUNTIME_DIR");
  return address;
}

bool X11ServerAnswers(const std::string& display, const std::string& socketDir) {
  // [protocol/]host:number[.screen]
  std::string rest = display;
  std::string protocol;
  if (const std::size_t slash = rest.find('/'); slash != std::string::npos && slash != 0) {
    protocol = rest.substr(0, slash);
    rest.erase(0, slash + 1);
  }
  const std::size_t colon = rest.rfind(':');
  if (colon == std::string::npos) return false;
  const std::string host = rest.substr(0, colon);
  std::string number = rest.substr(colon + 1);
  if (const std::size_t dot = number.find('.'); dot != std::string::npos) number.resize(dot);
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos ||
      number.size() > 4) {
    return false;
  }
  const bool local = host.empty() || host == "unix" || protocol == "unix";
  if (local) {
    const std::string path = socketDir + "/X" + number;
    // The abstract name is what X servers on Linux offer first; the file is there too, and is
    // the one that a container sharing only the directory can reach.
    return UnixSocketAnswers(path, true) || UnixSocketAnswers(path, false);
  }
  return TcpAnswers(host, 6000 + std::stoi(number));
}

bool WaylandServerAnswers(const std::string& waylandDisplay, const std::string& runtimeDir) {
  if (waylandDisplay.empty()) return false;
  if (waylandDisplay.front() == '/') return UnixSocketAnswers(waylandDisplay, false);
  if (runtimeDir.empty()) return false;
  return UnixSocketAnswers(runtimeDir + "/" + waylandDisplay, false);
}

bool DisplayAnswers(const DisplayAddress& address) {
  return WaylandServerAnswers(address.waylandDisplay, address.runtimeDir) ||
         X11ServerAnswers(address.display, address.x11SocketDir);
}

}  // namespace mirevo
