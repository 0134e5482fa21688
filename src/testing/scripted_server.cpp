#include "testing/scripted_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "base/json.h"

extern char** environ;

namespace corvendale::testing {

namespace {

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "scripted server: %s\n", what);
  std::abort();
}

struct ports {
  std::int64_t Proxy = 0;
  std::int64_t Control = 0;
  std::string CA;
  static constexpr auto jsonFields() {
    return std::tuple{json::field{"proxy", &ports::Proxy}, json::field{"control", &ports::Control},
                      json::field{"ca", &ports::CA}};
  }
};

struct requestList {
  std::int64_t Count = 0;
  std::string ConnectLines;
  static constexpr auto jsonFields() {
    return std::tuple{json::field{"count", &requestList::Count},
                      json::field{"connectLines", &requestList::ConnectLines}};
  }
};

struct recordedWire {
  static constexpr auto jsonFields() {
    return std::tuple{json::field{"host", &recordedWire::host},
                      json::field{"method", &recordedWire::method},
                      json::field{"path", &recordedWire::path},
                      json::field{"headerLines", &recordedWire::headerLines},
                      json::field{"body", &recordedWire::body},
                      json::field{"written", &recordedWire::written},
                      json::field{"complete", &recordedWire::complete}};
  }
  std::string host, method, path, headerLines, body;
  std::int64_t written = 0;
  bool complete = false;
};

std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    auto end = text.find('\n');
    out.emplace_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  return out;
}

std::string quoted(std::string_view s) {
  std::string out;
  json::appendString(out, s, json::escaping::plain);
  return out;
}

}  // namespace

std::vector<std::string> recorded::headerNames() const {
  std::vector<std::string> names;
  for (const auto& line : lines(HeaderLines)) names.push_back(line.substr(0, line.find(':')));
  return names;
}

std::optional<std::string> recorded::header(std::string_view name) const {
  for (const auto& line : lines(HeaderLines)) {
    auto colon = line.find(':');
    if (json::equalFoldASCII(std::string_view(line).substr(0, colon), name)) {
      return line.substr(colon + 2);
    }
  }
  return std::nullopt;
}

std::unique_ptr<scripted_server> scripted_server::start(const options& o) {
  std::vector<std::string> args{"node", CORVENDALE_SOURCE_DIR "/tests/support/scripted.js"};
  for (const auto& h : o.untrusted) args.insert(args.end(), {"--untrusted", h});
  for (const auto& h : o.misnamed) args.insert(args.end(), {"--misnamed", h});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int in[2];
  int out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) die("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "node", &actions, nullptr, argv.data(), environ) != 0) die("spawn node");
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);

  std::string line;
  char c = 0;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  ports p;
  if (!json::decode(line, p) || p.Proxy <= 0 || p.Control <= 0) die("no ports");
  return std::unique_ptr<scripted_server>(new scripted_server(pid, in[1], static_cast<int>(p.Proxy),
                                                              static_cast<int>(p.Control), p.CA));
}

scripted_server::~scripted_server() {
  close(input_);
  int status = 0;
  waitpid(pid_, &status, 0);
}

void scripted_server::useFromEnvironment() const {
  for (const char* v : {"https_proxy", "http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy",
                        "no_proxy", "NO_PROXY", "SSL_CERT_DIR"}) {
    unsetenv(v);
  }
  setenv("HTTPS_PROXY", ("http://127.0.0.1:" + std::to_string(proxy_)).c_str(), 1);
  setenv("SSL_CERT_FILE", ca_.c_str(), 1);
}

std::pair<int, std::string> scripted_server::control(std::string_view method, std::string_view path,
                                                     std::string_view body) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) die("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(control_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) die("connect");
  std::string req = std::string(method) + " " + std::string(path) +
                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
  for (std::size_t sent = 0; sent < req.size();) {
    ssize_t n = write(fd, req.data() + sent, req.size() - sent);
    if (n <= 0) die("write");
    sent += static_cast<std::size_t>(n);
  }
  std::string answer;
  char buf[16384];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
    answer.append(buf, static_cast<std::size_t>(n));
  close(fd);
  auto split = answer.find("\r\n\r\n");
  if (answer.size() < 12 || split == std::string::npos) die("control answer");
  return {std::atoi(answer.substr(9, 3).c_str()), answer.substr(split + 4)};
}

void scripted_server::queue(const script& s) {
  std::string j = "{\"status\":" + std::to_string(s.status) + ",\"headers\":[";
  for (std::size_t i = 0; i < s.headers.size(); ++i) {
    j += (i ? ",[" : "[") + quoted(s.headers[i].first) + "," + quoted(s.headers[i].second) + "]";
  }
  j += "]";
  if (s.repeat > 0) {
    j += ",\"repeat\":{\"byte\":\"x\",\"count\":" + std::to_string(s.repeat) + "}";
  } else {
    j += ",\"bodyBase64\":" + quoted(base64(s.body));
  }
  if (s.gzip) j += ",\"gzip\":true";
  if (s.never) j += ",\"never\":true";
  if (s.breakAfter) j += ",\"breakAfter\":" + std::to_string(*s.breakAfter);
  j += "}";
  if (control("POST", "/queue", j).first != 200) die("queue");
}

std::vector<recorded> scripted_server::requests() {
  auto [status, text] = control("GET", "/requests", "");
  requestList list;
  if (status != 200 || !json::decode(text, list)) die("requests");
  std::vector<recorded> out;
  for (std::int64_t i = 0; i < list.Count; ++i) {
    auto [st, one] = control("GET", "/requests/" + std::to_string(i), "");
    recordedWire w;
    if (st != 200 || !json::decode(one, w)) die("request");
    out.push_back(
        {w.host, w.method, w.path, w.headerLines, unbase64(w.body), w.written, w.complete});
  }
  return out;
}

std::vector<std::string> scripted_server::connects() {
  auto [status, text] = control("GET", "/requests", "");
  requestList list;
  if (status != 200 || !json::decode(text, list)) die("connects");
  return lines(list.ConnectLines);
}

void scripted_server::reset() {
  if (control("POST", "/reset", "").first != 200) die("reset");
}

std::string base64(std::string_view bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
  }
  return out;
}

std::string unbase64(std::string_view text) {
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = c >= 'A' && c <= 'Z'   ? c - 'A'
            : c >= 'a' && c <= 'z' ? c - 'a' + 26
            : c >= '0' && c <= '9' ? c - '0' + 52
            : c == '+' || c == '-' ? 62
            : c == '/' || c == '_' ? 63
                                   : -1;
    if (v < 0) continue;  // padding
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

}  // namespace corvendale::testing
