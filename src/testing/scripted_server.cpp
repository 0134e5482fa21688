#include "testing/scripted_server.h"

#include <cstdio>
#include <cstdlib>
#include <map>

#include "base/json.h"

namespace corvendale::testing {

namespace {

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

void scripted_server::die(const char* what) {
  std::fprintf(stderr, "scripted server: %s\n", what);
  std::abort();
}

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

std::unique_ptr<scripted_server> scripted_server::announced(std::string_view line, int pid,
                                                            int input) {
  ports p;
  if (!json::decode(line, p) || p.Proxy <= 0 || p.Control <= 0) die("no ports");
  return std::unique_ptr<scripted_server>(new scripted_server(pid, input, static_cast<int>(p.Proxy),
                                                              static_cast<int>(p.Control), p.CA));
}

std::string scripted_server::controlRequest(std::string_view method, std::string_view path,
                                            std::string_view body) {
  return std::string(method) + " " + std::string(path) +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

std::pair<int, std::string> scripted_server::controlAnswer(const std::string& answer) {
  auto split = answer.find("\r\n\r\n");
  if (answer.size() < 12 || split == std::string::npos) die("control answer");
  return {std::atoi(answer.substr(9, 3).c_str()), answer.substr(split + 4)};
}

void scripted_server::queue(const script& s) {
  auto pairs = [](const std::vector<std::pair<std::string, std::string>>& list) {
    std::string a = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
      a += (i ? ",[" : "[") + quoted(list[i].first) + "," + quoted(list[i].second) + "]";
    }
    return a + "]";
  };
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
