#include "testing/scripted_server.h"

#include <cstdio>
#include <cstdlib>
#include <map>

#include "base/json.h"
#include "base/text.h"

namespace corvendale::testkit {

namespace {

struct Ports {
  std::int64_t proxy = 0;
  std::int64_t control = 0;
  std::string ca;
  static constexpr auto jsonFields() {
    return std::tuple{json::Field{"proxy", &Ports::proxy}, json::Field{"control", &Ports::control},
                      json::Field{"ca", &Ports::ca}};
  }
};

struct RequestList {
  std::int64_t count = 0;
  std::string connectLines;
  static constexpr auto jsonFields() {
    return std::tuple{json::Field{"count", &RequestList::count},
                      json::Field{"connectLines", &RequestList::connectLines}};
  }
};

struct RecordedWire {
  static constexpr auto jsonFields() {
    return std::tuple{json::Field{"host", &RecordedWire::host},
                      json::Field{"method", &RecordedWire::method},
                      json::Field{"path", &RecordedWire::path},
                      json::Field{"headerLines", &RecordedWire::headerLines},
                      json::Field{"body", &RecordedWire::body},
                      json::Field{"written", &RecordedWire::written},
                      json::Field{"complete", &RecordedWire::complete}};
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
  json::appendString(out, s, json::Escaping::plain);
  return out;
}

}  // namespace

std::map<std::string, std::string, std::less<>> ScriptedServer::transportVariables() const {
  return {{"HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(proxy_)}, {"SSL_CERT_FILE", ca_}};
}

void ScriptedServer::die(const char* what) {
  std::fprintf(stderr, "scripted server: %s\n", what);
  std::abort();
}

std::vector<std::string> Recorded::headerNames() const {
  std::vector<std::string> names;
  for (const auto& line : lines(headerLines)) names.push_back(line.substr(0, line.find(':')));
  return names;
}

std::optional<std::string> Recorded::header(std::string_view name) const {
  for (const auto& line : lines(headerLines)) {
    auto colon = line.find(':');
    if (equalFoldAscii(std::string_view(line).substr(0, colon), name)) {
      return line.substr(colon + 2);
    }
  }
  return std::nullopt;
}

std::unique_ptr<ScriptedServer> ScriptedServer::announced(std::string_view line, int pid,
                                                          int input) {
  Ports p;
  if (!json::decode(line, p) || p.proxy <= 0 || p.control <= 0) die("no ports");
  return std::unique_ptr<ScriptedServer>(
      new ScriptedServer(pid, input, static_cast<int>(p.proxy), static_cast<int>(p.control), p.ca));
}

std::string ScriptedServer::controlRequest(std::string_view method, std::string_view path,
                                           std::string_view body) {
  return std::string(method) + " " + std::string(path) +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

std::pair<int, std::string> ScriptedServer::controlAnswer(const std::string& answer) {
  auto split = answer.find("\r\n\r\n");
  if (answer.size() < 12 || split == std::string::npos) die("control answer");
  return {std::atoi(answer.substr(9, 3).c_str()), answer.substr(split + 4)};
}

namespace {

std::string pairs(const std::vector<std::pair<std::string, std::string>>& list) {
  std::string a = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    a += (i ? ",[" : "[") + quoted(list[i].first) + "," + quoted(list[i].second) + "]";
  }
  return a + "]";
}

}  // namespace

void ScriptedServer::answerConnect(const Script& s) {
  std::string j = "{\"status\":" + std::to_string(s.status) + ",\"headers\":" + pairs(s.headers) +
                  ",\"body\":" + quoted(s.body) + "}";
  if (control("POST", "/connect", j).first != 200) die("connect answer");
}

void ScriptedServer::requireProxyCredentials(std::string_view user, std::string_view password) {
  std::string j = "{\"user\":" + quoted(user) + ",\"password\":" + quoted(password) + "}";
  if (control("POST", "/proxy-credentials", j).first != 200) die("proxy credentials");
}

void ScriptedServer::queue(const Script& s) {
  std::string j = "{\"status\":" + std::to_string(s.status) + ",\"headers\":" + pairs(s.headers);
  if (!s.early.empty()) j += ",\"early\":" + pairs(s.early);
  if (s.repeat > 0) {
    j += ",\"repeat\":{\"byte\":\"x\",\"count\":" + std::to_string(s.repeat) + "}";
  } else {
    j += ",\"bodyBase64\":" + quoted(base64(s.body));
  }
  if (s.gzip) j += ",\"gzip\":true";
  if (s.never) j += ",\"never\":true";
  if (!s.raw.empty()) j += ",\"rawBase64\":" + quoted(base64(s.raw));
  if (s.breakAfter) j += ",\"breakAfter\":" + std::to_string(*s.breakAfter);
  j += "}";
  if (control("POST", "/queue", j).first != 200) die("queue");
}

std::vector<Recorded> ScriptedServer::requests() {
  auto [status, text] = control("GET", "/requests", "");
  RequestList list;
  if (status != 200 || !json::decode(text, list)) die("requests");
  std::vector<Recorded> out;
  for (std::int64_t i = 0; i < list.count; ++i) {
    auto [st, one] = control("GET", "/requests/" + std::to_string(i), "");
    RecordedWire w;
    if (st != 200 || !json::decode(one, w)) die("request");
    // Wine's WinHTTP sends the absolute form inside the tunnel too ("https://host:443/path"),
    // which a server must take as the same target; the record holds the origin form.
    std::string absolute = "https://" + w.host + ":443";
    if (w.path.starts_with(absolute)) w.path.erase(0, absolute.size());
    out.push_back(
        {w.host, w.method, w.path, w.headerLines, unbase64(w.body), w.written, w.complete});
  }
  return out;
}

std::vector<std::string> ScriptedServer::connects() {
  auto [status, text] = control("GET", "/requests", "");
  RequestList list;
  if (status != 200 || !json::decode(text, list)) die("connects");
  return lines(list.connectLines);
}

void ScriptedServer::reset() {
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

}  // namespace corvendale::testkit
