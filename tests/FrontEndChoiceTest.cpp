/*
 * Checks how the front end is chosen and how a display is found to be reachable. The choice is
 * tested as a table with a fake probe that counts its calls, so no display is needed. The probes
 * are tested against real listening sockets, placed in a temporary directory or on the loopback
 * address, whose paths are passed in instead of the system's own. Each listener must stay alive
 * until the checks against it are done, since its destructor closes the socket.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

#include "app/DisplayProbe.h"
#include "app/FrontEndChoice.h"
#include "tests/support/TempTree.h"

namespace mirevo {
namespace {

using testing::TempTree;

constexpr auto kConsole = FrontEndKind::kConsole;
constexpr auto kDesktop = FrontEndKind::kDesktop;

// The rows pin an order of precedence: a forced kind beats the setting, and the setting beats the
// terminal rule. An unknown setting falls through to that rule and leaves a note. Matching is
// case-sensitive: "Desktop" without a terminal still gives the desktop, but through the terminal
// rule, with 'Desktop' quoted in the note.
TEST(ChooseFrontEndTest, Table) {
  struct Case {
    const char* label;
    std::optional<FrontEndKind> forced;
    const char* setting;
    bool terminal;
    bool display;
    FrontEndKind expected;
    bool probes;       // whether the display had to be asked
    const char* note;  // a part of the note, or "" for none
  };
  const Case cases[] = {
      {"terminal with a display", {}, "", true, true, kConsole, false, ""},
      {"no terminal, a display", {}, "", false, true, kDesktop, true, ""},
      {"no terminal, no display", {}, "", false, false, kConsole, true, ""},
      {"--console without a terminal", kConsole, "", false, true, kConsole, false, ""},
      {"--desktop from a terminal", kDesktop, "", true, true, kDesktop, true, ""},
      {"--desktop without a display", kDesktop, "", true, false, kConsole, true, "no display"},
      {"--console beats the setting", kConsole, "desktop", false, true, kConsole, false, ""},
      {"--desktop beats the setting", kDesktop, "console", true, true, kDesktop, true, ""},
      {"setting desktop from a terminal", {}, "desktop", true, true, kDesktop, true, ""},
      {"setting desktop, no display", {}, "desktop", true, false, kConsole, true, "no display"},
      {"setting console with a display", {}, "console", false, true, kConsole, false, ""},
      {"unknown setting, terminal", {}, "gui", true, true, kConsole, false, "'gui'"},
      {"unknown setting, no terminal", {}, "Desktop", false, true, kDesktop, true, "'Desktop'"},
  };
  for (const Case& c : cases) {
    FrontEndSituation situation;
    situation.forced = c.forced;
    situation.defaultSetting = c.setting;
    situation.terminal = c.terminal;
    int probes = 0;
    const FrontEndDecision decision = ChooseFrontEnd(situation, [&] {
      ++probes;
      return c.display;
    });
    EXPECT_EQ(decision.kind, c.expected) << c.label;
    // The display is asked at most once, and not at all when the console is already settled, as in
    // a terminal with no setting.
    EXPECT_EQ(probes, c.probes ? 1 : 0) << c.label;
    // Every string contains the empty one, so a search for "" would pass with any note; the empty
    // case needs an exact comparison.
    if (*c.note == '\0') {
      EXPECT_EQ(decision.note, "") << c.label;
    } else {
      EXPECT_NE(decision.note.find(c.note), std::string::npos) << c.label << ": " << decision.note;
    }
  }
}

// A listening socket for as long as the object lives.
class Listener {
 public:
  explicit Listener(const std::string& path, bool abstractName = false) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An abstract name starts with a NUL byte, so the copy then begins one byte later in the
    // zeroed array. The path must be shorter than sun_path, as nothing here cuts it.
    std::memcpy(address.sun_path + (abstractName ? 1 : 0), path.data(), path.size());
    // The extra byte serves both forms: the closing NUL of a file path, or the leading NUL of an
    // abstract name. The length must be exact for the latter, because trailing zero bytes would
    // count as part of the name.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
          ::listen(fd_, 4) == 0;
  }
  // TCP on the loopback address, on the first free X port from 6000 + `first`.
  static Listener Tcp(int first, int& display) {
    Listener listener;
    // With `first` at 40 this tries ports 6040 to 6089, and `display` ends as the number that was
    // free. If none is, ok() stays false.
    for (display = first; display < first + 50; ++display) {
      listener.fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<std::uint16_t>(6000 + display));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(listener.fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
          ::listen(listener.fd_, 4) == 0) {
        listener.ok_ = true;
        break;
      }
      ::close(listener.fd_);
      // Without this reset the destructor would close the number a second time after the last
      // failed try.
      listener.fd_ = -1;
    }
    return listener;
  }
  // The source gives up its descriptor, so just one of the two objects closes it.
  Listener(Listener&& other) noexcept : fd_(other.fd_), ok_(other.ok_) { other.fd_ = -1; }
  Listener& operator=(Listener&&) = delete;
  ~Listener() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }

 private:
  Listener() = default;
  int fd_ = -1;
  bool ok_ = false;
};

TEST(DisplayProbeTest, X11DisplayNames) {
  TempTree tree;
  const Listener server(tree / "X7");
  ASSERT_TRUE(server.ok());
  struct Case {
    const char* display;
    bool answers;
  };
  // The socket is X7, so a name must yield 7 to succeed; a screen suffix as in ":7.0" is accepted.
  // ":8" is well formed but has no listener, while "7" and ":7x" fail although X7 is listening.
  const Case cases[] = {
      {":7", true},   {":7.0", true}, {"unix:7", true},  {"unix/:7", true},
      {":8", false},  {"", false},    {"7", false},      {":", false},
      {":7x", false}, {":-7", false}, {":99999", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(X11ServerAnswers(c.display, tree.path()), c.answers) << "'" << c.display << "'";
  }
}

TEST(DisplayProbeTest, X11AbstractSocketAndTcp) {
  TempTree tree;
  // The abstract name alone, as a server in another mount namespace offers it.
  const Listener abstractServer(tree / "X3", true);
  ASSERT_TRUE(abstractServer.ok());
  EXPECT_TRUE(X11ServerAnswers(":3", tree.path()));

  int display = 0;
  const Listener tcpServer = Listener::Tcp(40, display);
  // Which ports are free depends on the machine, so a full range skips the test instead of failing
  // it.
  if (!tcpServer.ok()) GTEST_SKIP() << "no free loopback port for a TCP display";
  EXPECT_TRUE(X11ServerAnswers("127.0.0.1:" + std::to_string(display), tree.path()));
  EXPECT_TRUE(X11ServerAnswers("127.0.0.1:" + std::to_string(display) + ".1", tree.path()));
}

TEST(DisplayProbeTest, WaylandSockets) {
  TempTree tree;
  const Listener compositor(tree / "wayland-5");
  ASSERT_TRUE(compositor.ok());
  tree.Write("wayland-file", "not a socket");
  EXPECT_TRUE(WaylandServerAnswers("wayland-5", tree.path()));
  EXPECT_TRUE(WaylandServerAnswers(tree / "wayland-5", ""));
  EXPECT_FALSE(WaylandServerAnswers("wayland-5", ""));  // a relative name needs the directory
  EXPECT_FALSE(WaylandServerAnswers("wayland-6", tree.path()));
  EXPECT_FALSE(WaylandServerAnswers("wayland-file", tree.path()));
  EXPECT_FALSE(WaylandServerAnswers("", tree.path()));

  DisplayAddress address;
  // No X1 socket exists in the directory, so the result hangs on the Wayland name alone: true for
  // wayland-5, false once it is changed to wayland-6.
  address.display = ":1";
  address.x11SocketDir = tree.path();
  address.waylandDisplay = "wayland-5";
  address.runtimeDir = tree.path();
  EXPECT_TRUE(DisplayAnswers(address));
  address.waylandDisplay = "wayland-6";
  EXPECT_FALSE(DisplayAnswers(address));
}

}  // namespace
}  // namespace mirevo
