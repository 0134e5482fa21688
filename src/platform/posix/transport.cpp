// The HTTPS client on POSIX systems: libcurl, loaded on first use.

#define CURL_DISABLE_TYPECHECK  // calls go through pointers loaded at run time
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"
#include "platform/no_proxy.h"
#include "platform/posix/library.h"
#include "platform/posix/posix.h"
#include "platform/posix/trusted_authorities.h"
#include "platform/system.h"
#include "platform/trace.h"
#include "platform/transport.h"

namespace corvendale::platform {

namespace {

struct CurlApi {
  decltype(&curl_global_init) globalInit;
  decltype(&curl_easy_init) easyInit;
  decltype(&curl_easy_cleanup) easyCleanup;
  decltype(&curl_easy_reset) easyReset;
  decltype(&curl_easy_setopt) setopt;
  decltype(&curl_easy_perform) perform;
  decltype(&curl_easy_getinfo) getinfo;
  decltype(&curl_easy_strerror) strerror;
  decltype(&curl_slist_append) slistAppend;
  decltype(&curl_slist_free_all) slistFree;
};

// The one translator of libcurl's codes: its fixed text of the kind of failure, and the detail
// libcurl wrote into the request's error buffer when there is one ("SSL certificate problem:
// unable to get local issuer certificate" says what "SSL peer certificate or SSH remote key was
// not OK" does not). Only a URL that libcurl cannot parse is a request that cannot be built: the
// scheme is checked before libcurl sees it, and an unsupported protocol from a transfer means an
// answer that is no HTTP response, which came after the request was sent.
Error curlError(const CurlApi& api, CURLcode code, std::string_view detail = {}) {
  auto kind = code == CURLE_URL_MALFORMAT ? ErrorKind::invalidArgument : ErrorKind::other;
  std::string text = std::string("https: ") + api.strerror(code);
  if (!detail.empty() && detail != api.strerror(code)) {
    text += ": ";
    text += detail;
  }
  return Error::system(kind, std::move(text), static_cast<long>(code));
}

// libcurl's detail as an error text may hold it. The detail quotes host names, the request's URL
// (which carries no query) and, for a proxy URL it cannot use, that URL: whatever the proxy
// variable holds before its host (user and password) is cut out wherever it appears.
std::string withoutProxyCredentials(std::string detail, const std::optional<std::string>& proxy) {
  if (auto nul = detail.find('\0'); nul != std::string::npos) detail.resize(nul);
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
  if (!proxy) return detail;
  std::string_view value = *proxy;
  const auto at = value.rfind('@');
  if (at == std::string_view::npos) return detail;
  std::string_view credentials = value.substr(0, at);
  if (auto scheme = credentials.find("://"); scheme != std::string_view::npos) {
    credentials.remove_prefix(scheme + 3);
  }
  // The whole of them first, then each part, so that a shorter part inside a longer one is not
  // left half cut.
  std::vector<std::string_view> secrets{credentials};
  if (auto colon = credentials.find(':'); colon != std::string_view::npos) {
    secrets.push_back(credentials.substr(colon + 1));
    secrets.push_back(credentials.substr(0, colon));
  }
  for (std::string_view secret : secrets) {
    if (secret.empty()) continue;
    for (auto hit = detail.find(secret); hit != std::string::npos; hit = detail.find(secret, hit)) {
      detail.replace(hit, secret.size(), "(credentials)");
      hit += 13;
    }
  }
  return detail;
}

Result<CurlApi> loadCurl() {
  if (auto config = posix::configureOpenssl(); !config) return fail(config.error());
  auto lib = posix::Library::open({"libcurl.so.4"});
  if (!lib) return fail(lib.error());
  CurlApi api{};
  auto bind = [&](auto& slot, const char* name) { return lib->bind(slot, name); };
  for (auto r :
       {bind(api.globalInit, "curl_global_init"), bind(api.easyInit, "curl_easy_init"),
        bind(api.easyCleanup, "curl_easy_cleanup"), bind(api.easyReset, "curl_easy_reset"),
        bind(api.setopt, "curl_easy_setopt"), bind(api.perform, "curl_easy_perform"),
        bind(api.getinfo, "curl_easy_getinfo"), bind(api.strerror, "curl_easy_strerror"),
        bind(api.slistAppend, "curl_slist_append"), bind(api.slistFree, "curl_slist_free_all")}) {
    if (!r) return fail(r.error());
  }
  // Not thread-safe, hence once, here, before the first handle exists.
  if (CURLcode c = api.globalInit(CURL_GLOBAL_DEFAULT); c != CURLE_OK)
    return fail(curlError(api, c));
  return api;
}

const Result<CurlApi>& curl() {
  static const Result<CurlApi> api = loadCurl();
  return api;
}

struct EasyDeleter {
  const CurlApi* api;
  void operator()(CURL* h) const { api->easyCleanup(h); }
};
struct SlistDeleter {
  const CurlApi* api;
  void operator()(curl_slist* l) const { api->slistFree(l); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using SlistHandle = std::unique_ptr<curl_slist, SlistDeleter>;

// What one transfer collects.
struct Sink {
  std::size_t limit = 0;
  bool stopped = false;  // the body reached the limit and the transfer was cut on purpose
  bool ended = false;    // the final answer's header block reached its blank line
  Response got;
};

std::size_t onBody(char* data, std::size_t, std::size_t n, void* user) {
  auto& s = *static_cast<Sink*>(user);
  std::size_t room = s.limit - s.got.body.size();
  std::size_t take = n < room ? n : room;
  s.got.body.append(data, take);
  if (s.got.body.size() == s.limit) {
    // The limit is reached: not one byte more is read, even when it fell on the end of what
    // libcurl handed over. Any count other than n makes libcurl abort the transfer.
    s.stopped = true;
    return take == n ? n - 1 : take;
  }
  return n;
}

std::string_view trim(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() &&
         (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n')) {
    v.remove_suffix(1);
  }
  return v;
}

std::size_t onHeader(char* data, std::size_t, std::size_t n, void* user) {
  auto& s = *static_cast<Sink*>(user);
  auto& headers = s.got.headers;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    headers.clear();  // a new response (after a 1xx): only the final one counts
    s.ended = false;
  } else if (s.ended) {
    // Trailer fields of a chunked body come after the header block: they are no headers.
  } else if (line == "\r\n" || line == "\n") {
    s.ended = true;
  } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
    if (!headers.empty() && !trim(line).empty()) {  // an obsolete folded continuation
      headers.back().second += ' ';
      headers.back().second += trim(line);
    }
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    headers.emplace_back(std::string(line.substr(0, colon)),
                         std::string(trim(line.substr(colon + 1))));
  }
  return n;
}

bool safeHeaderText(std::string_view s) {
  for (char c : s) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

// The host of an https URL, without user information or port.
std::string_view hostOf(std::string_view url) {
  if (auto scheme = url.find("://"); scheme != std::string_view::npos)
    url.remove_prefix(scheme + 3);
  url = url.substr(0, url.find_first_of("/?#"));
  if (auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  if (!url.empty() && url.front() == '[') return url.substr(0, url.find(']') + 1);
  return url.substr(0, url.find(':'));
}

// The transport's variables, as the environment holds them when a request is made.
struct Variables {
  // The first of the names whose variable is set and not empty (an empty one counts as unset),
  // and its value; no name and no value when there is none.
  struct Set {
    std::string_view name;
    std::optional<std::string> value;
  };
  static Set firstSet(Environment& env, std::initializer_list<std::string_view> names) {
    for (std::string_view name : names) {
      auto v = env.variable(name);
      if (v && !v->empty()) return {name, std::move(v)};
    }
    return {};
  }

  explicit Variables(Environment& env)
      : proxy(firstSet(env, {"https_proxy", "HTTPS_PROXY"})),
        noProxy(firstSet(env, {"no_proxy", "NO_PROXY"})),
        certFile(firstSet(env, {"SSL_CERT_FILE"}).value),
        certDir(firstSet(env, {"SSL_CERT_DIR"}).value) {}

  Set proxy;
  Set noProxy;
  std::optional<std::string> certFile;
  std::optional<std::string> certDir;
};

// The route of a request as the trace names it: the proxy taken or none, and the authorities
// trusted. The proxy is named by host and port only (its URL may carry a password).
std::string route(std::string_view url, const Variables& v) {
  std::string out;
  if (!v.proxy.value) {
    out = "direct";
  } else if (v.noProxy.value && noProxyExempts(hostOf(url), *v.noProxy.value)) {
    out = "direct (" + std::string(v.noProxy.name) + ")";
  } else {
    out = "via proxy " + traceProxy(*v.proxy.value) + " (" + std::string(v.proxy.name) + ")";
  }
  if (!v.certFile && !v.certDir) return out + ", trusting the system's authorities";
  out += ", trusting";
  if (v.certFile) out += " SSL_CERT_FILE " + *v.certFile;
  if (v.certDir) out += std::string(v.certFile ? " and" : "") + " SSL_CERT_DIR " + *v.certDir;
  return out;
}

class CurlTransport final : public Transport {
 public:
  CurlTransport(Environment& env, Trace& trace) : env_(env), trace_(trace) {}

  Result<Response> send(const Request& r, std::size_t bodyLimit) override {
    // Read for each request, as libcurl would read them itself.
    const Variables variables(env_);
    if (!trace_.enabled()) return untraced(r, bodyLimit, variables);
    const auto began = std::chrono::steady_clock::now();
    auto got = untraced(r, bodyLimit, variables);
    const auto took = std::chrono::steady_clock::now() - began;
    trace_.line(traceRequest(r.method, r.url, route(r.url, variables), got ? got->status : 0,
                             got ? std::string() : got.error().text(), took));
    return got;
  }

 private:
  Result<Response> untraced(const Request& r, std::size_t bodyLimit, const Variables& variables) {
    if (!startsWithFoldAscii(r.url, "https://") || (r.method != "GET" && r.method != "POST")) {
      return fail(invalidArgument("https: request"));
    }
    for (const auto& [name, value] : r.headers) {
      if (name.empty() || name.find(':') != std::string::npos || !safeHeaderText(name) ||
          !safeHeaderText(value)) {
        return fail(invalidArgument("https: header"));
      }
    }
    const auto& loaded = curl();
    if (!loaded) return fail(loaded.error());
    const CurlApi& api = *loaded;

    // One handle serves the whole run, its options set anew for each request: its connection
    // cache lets a later request to the same host (a poll, then the account check) go over the
    // TLS connection already made instead of a new handshake.
    if (handle_) {
      api.easyReset(handle_.get());
    } else {
      handle_ = EasyHandle(api.easyInit(), EasyDeleter{&api});
      if (!handle_) return fail(Error::system(ErrorKind::other, "https: no handle"));
    }
    CURL* h = handle_.get();

    auto headers = headerList(api, r);
    if (!headers) return fail(headers.error());
    // Read for each request, as libcurl would read the files themselves.
    auto authorities = posix::trustedAuthorities(variables.certFile, variables.certDir);
    if (!authorities) return fail(authorities.error());
    Sink s;
    s.limit = bodyLimit;
    if (auto set = configure(api, h, r, headers->get(), *authorities, variables, s); !set) {
      return fail(set.error());
    }
    // Set anew for each request: the reset above forgets it.
    char detail[CURL_ERROR_SIZE] = {};
    if (CURLcode c = api.setopt(h, CURLOPT_ERRORBUFFER, detail); c != CURLE_OK) {
      return fail(curlError(api, c));
    }

    CURLcode done = api.perform(h);
    // The buffer lives on this frame alone: libcurl must not keep its address past the request.
    (void)api.setopt(h, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    if (done != CURLE_OK && !(done == CURLE_WRITE_ERROR && s.stopped)) {
      return fail(curlError(api, done, withoutProxyCredentials(detail, variables.proxy.value)));
    }
    // libcurl takes a header block cut off by the end of the connection for a whole answer
    // without a body; it broke off on the way.
    if (!s.ended) return fail(Error::system(ErrorKind::other, "https: the answer broke off"));
    long status = 0;
    if (CURLcode c = api.getinfo(h, CURLINFO_RESPONSE_CODE, &status); c != CURLE_OK) {
      return fail(curlError(api, c));
    }
    s.got.status = static_cast<int>(status);
    return std::move(s.got);
  }

  Environment& env_;
  Trace& trace_;
  EasyHandle handle_{nullptr, EasyDeleter{nullptr}};

  // The caller's headers, and empty entries that remove what libcurl would add on its own
  // ("Accept: */*", "Expect: 100-continue", the form Content-Type of a POST).
  static Result<SlistHandle> headerList(const CurlApi& api, const Request& r) {
    SlistHandle list(nullptr, SlistDeleter{&api});
    auto add = [&](const std::string& line) -> bool {
      curl_slist* next = api.slistAppend(list.get(), line.c_str());
      if (next == nullptr) return false;
      (void)list.release();
      list.reset(next);
      return true;
    };
    bool contentType = false;
    for (const auto& [name, value] : r.headers) {
      // "Name;" sends a header with an empty value; "Name:" would remove it.
      if (!add(value.empty() ? name + ";" : name + ": " + value)) {
        return fail(Error::system(ErrorKind::other, "https: out of memory"));
      }
      contentType = contentType || equalFoldAscii(name, "Content-Type");
    }
    for (const char* removal : {"Accept:", "Expect:"}) {
      if (!add(removal)) return fail(Error::system(ErrorKind::other, "https: out of memory"));
    }
    if (!contentType && !add("Content-Type:")) {
      return fail(Error::system(ErrorKind::other, "https: out of memory"));
    }
    return list;
  }

  static Result<void> configure(const CurlApi& api, CURL* h, const Request& r, curl_slist* headers,
                                const std::optional<std::string>& authorities,
                                const Variables& variables, Sink& s) {
    CURLcode c = CURLE_OK;
    auto on = [&](CURLoption o, long v) {
      if (c == CURLE_OK) c = api.setopt(h, o, v);
    };
    auto text = [&](CURLoption o, const char* v) {
      if (c == CURLE_OK) c = api.setopt(h, o, v);
    };
    auto pointer = [&](CURLoption o, void* v) {
      if (c == CURLE_OK) c = api.setopt(h, o, v);
    };
    text(CURLOPT_URL, r.url.c_str());
    text(CURLOPT_PROTOCOLS_STR, "https");
    text(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    on(CURLOPT_FOLLOWLOCATION, 0L);
    on(CURLOPT_TIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(requestTimeout).count()));
    on(CURLOPT_NOSIGNAL, 1L);
    on(CURLOPT_SSL_VERIFYPEER, 1L);
    on(CURLOPT_SSL_VERIFYHOST, 2L);
    on(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    on(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    on(CURLOPT_HTTP_CONTENT_DECODING, 0L);
    on(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (authorities && c == CURLE_OK) {
      // SSL_CERT_FILE and SSL_CERT_DIR replace the system's authorities, for the peer and for a
      // TLS proxy alike, handed over as they were read: OpenSSL opens no file of its own, and
      // neither the default bundle nor the default directory is read beside them.
      curl_blob blob{const_cast<char*>(authorities->data()), authorities->size(), CURL_BLOB_COPY};
      c = api.setopt(h, CURLOPT_CAINFO_BLOB, &blob);
      if (c == CURLE_OK) c = api.setopt(h, CURLOPT_PROXY_CAINFO_BLOB, &blob);
      for (CURLoption o :
           {CURLOPT_CAINFO, CURLOPT_CAPATH, CURLOPT_PROXY_CAINFO, CURLOPT_PROXY_CAPATH})
        text(o, nullptr);
    }
    proxy(text, variables);
    if (r.method == "POST") {
      on(CURLOPT_POST, 1L);
      if (c == CURLE_OK) {
        c = api.setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
      }
      text(CURLOPT_POSTFIELDS, r.body.data());
    } else {
      on(CURLOPT_HTTPGET, 1L);
    }
    pointer(CURLOPT_HTTPHEADER, headers);
    if (c == CURLE_OK) c = api.setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
    pointer(CURLOPT_WRITEDATA, &s);
    if (c == CURLE_OK) c = api.setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
    pointer(CURLOPT_HEADERDATA, &s);
    if (c != CURLE_OK) return fail(curlError(api, c));
    return {};
  }

  // Only the https proxy variables and the no-proxy list count. Setting both options, empty
  // when unset, keeps libcurl from reading any variable (ALL_PROXY) itself.
  template <class Text>
  static void proxy(Text& text, const Variables& variables) {
    text(CURLOPT_PROXY, variables.proxy.value ? variables.proxy.value->c_str() : "");
    text(CURLOPT_NOPROXY, variables.noProxy.value ? variables.noProxy.value->c_str() : "");
  }
};

}  // namespace

std::unique_ptr<Transport> systemTransport(Environment& env, Trace& trace) {
  return std::make_unique<CurlTransport>(env, trace);
}

}  // namespace corvendale::platform
