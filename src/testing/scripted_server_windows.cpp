// The Windows tests cannot start the stand-in themselves (under Wine a Windows process cannot
// run Node), so scripts/test-windows.sh starts one per set of options before the tests and
// names them in CORVENDALE_SCRIPTED_SERVERS, one per line: "untrusted=H,..;misnamed=H,..",
// a tab, and the stand-in's start-up line. The script also ends them.

// windows.h and Winsock before the headers that build on them.
#include <winsock2.h>

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "testing/root_store_windows.h"
#include "testing/scripted_server.h"
#include "testing/windows_objects.h"

namespace corvendale::testkit {

namespace {

std::string key(const ScriptedServer::Options& o) {
  auto list = [](const std::vector<std::string>& hosts) {
    std::string out;
    for (const auto& h : hosts) out += (out.empty() ? "" : ",") + h;
    return out;
  };
  return "untrusted=" + list(o.untrusted) + ";misnamed=" + list(o.misnamed);
}

// Wine trusts what its own current user's root store holds; the throwaway prefix of the test
// run is the only one that ever sees this authority. On Windows the authority must have been
// trusted beforehand.
void trustUnderWine(std::string ca) {
  if (!runningUnderWine()) return;
  if (!ca.empty() && ca.front() == '/') {
    for (char& c : ca) c = c == '/' ? '\\' : c;
    ca = "Z:" + ca;  // the drive that a fresh prefix maps to the Unix root
  }
  std::ifstream in(ca, std::ios::binary);
  std::stringstream pem;
  pem << in.rdbuf();
  if (!trustRootCertificate(pem.str())) {
    std::fprintf(stderr, "scripted server: cannot trust the authority %s\n", ca.c_str());
    std::abort();
  }
}

}  // namespace

const Platform thisPlatform = Platform::windows;

bool scriptedServerAvailable() {
  return std::getenv("CORVENDALE_SCRIPTED_SERVERS") != nullptr;
}

std::unique_ptr<ScriptedServer> ScriptedServer::start(const Options& o) {
  const char* all = std::getenv("CORVENDALE_SCRIPTED_SERVERS");
  std::vector<std::pair<std::string, std::unique_ptr<ScriptedServer>>> servers;
  std::istringstream lines(all != nullptr ? all : "");
  for (std::string line; std::getline(lines, line);) {
    auto tab = line.find('\t');
    if (tab != std::string::npos)
      servers.emplace_back(line.substr(0, tab), announced(line.substr(tab + 1), 0, 0));
  }
  // Every authority at once: Wine reads its root store once, at the first verification.
  static const bool trusted = [&] {
    for (const auto& [k, server] : servers) trustUnderWine(server->authorityFile());
    return true;
  }();
  (void)trusted;
  for (auto& [k, server] : servers) {
    if (k == key(o)) return std::move(server);
  }
  std::fprintf(stderr,
               "scripted server: none started for %s (scripts/test-windows.sh starts them)\n",
               key(o).c_str());
  std::abort();
}

ScriptedServer::~ScriptedServer() = default;

std::pair<int, std::string> ScriptedServer::control(std::string_view method, std::string_view path,
                                                    std::string_view body) {
  static const bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!ready) die("WSAStartup");
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) die("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(control_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) die("connect");
  std::string req = controlRequest(method, path, body);
  for (std::size_t sent = 0; sent < req.size();) {
    int n = send(s, req.data() + sent, static_cast<int>(req.size() - sent), 0);
    if (n <= 0) die("send");
    sent += static_cast<std::size_t>(n);
  }
  std::string answer;
  char buf[16384];
  for (int n; (n = recv(s, buf, sizeof buf, 0)) > 0;)
    answer.append(buf, static_cast<std::size_t>(n));
  closesocket(s);
  return controlAnswer(answer);
}

}  // namespace corvendale::testkit
