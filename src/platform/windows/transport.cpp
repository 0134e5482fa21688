#include "platform/transport.h"

// windows.h before the headers that build on it.
#include "platform/windows/win32.h"

#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/text.h"
#include "platform/environment.h"
#include "platform/system.h"
#include "platform/trace.h"
#include "platform/windows/proxy.h"

namespace corvendale::platform::windows {

namespace {

using Steady = std::chrono::steady_clock;
constexpr DWORD readChunk = 16384;

// WinHTTP's codes by name: the system has no message for them, and a name is what a reader of
// the trace can look up.
#define CORVENDALE_NAMED(code) \
  { code, #code }
constexpr std::pair<DWORD, std::string_view> winhttpCodes[] = {
    CORVENDALE_NAMED(ERROR_WINHTTP_OUT_OF_HANDLES),
    CORVENDALE_NAMED(ERROR_WINHTTP_TIMEOUT),
    CORVENDALE_NAMED(ERROR_WINHTTP_INTERNAL_ERROR),
    CORVENDALE_NAMED(ERROR_WINHTTP_INVALID_URL),
    CORVENDALE_NAMED(ERROR_WINHTTP_UNRECOGNIZED_SCHEME),
    CORVENDALE_NAMED(ERROR_WINHTTP_NAME_NOT_RESOLVED),
    CORVENDALE_NAMED(ERROR_WINHTTP_INVALID_OPTION),
    CORVENDALE_NAMED(ERROR_WINHTTP_OPTION_NOT_SETTABLE),
    CORVENDALE_NAMED(ERROR_WINHTTP_SHUTDOWN),
    CORVENDALE_NAMED(ERROR_WINHTTP_LOGIN_FAILURE),
    CORVENDALE_NAMED(ERROR_WINHTTP_OPERATION_CANCELLED),
    CORVENDALE_NAMED(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE),
    CORVENDALE_NAMED(ERROR_WINHTTP_INCORRECT_HANDLE_STATE),
    CORVENDALE_NAMED(ERROR_WINHTTP_CANNOT_CONNECT),
    CORVENDALE_NAMED(ERROR_WINHTTP_CONNECTION_ERROR),
    CORVENDALE_NAMED(ERROR_WINHTTP_RESEND_REQUEST),
    CORVENDALE_NAMED(ERROR_WINHTTP_SECURE_CERT_DATE_INVALID),
    CORVENDALE_NAMED(ERROR_WINHTTP_SECURE_CERT_CN_INVALID),
    CORVENDALE_NAMED(ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED),
    CORVENDALE_NAMED(ERROR_WINHTTP_SECURE_INVALID_CA),
    CORVENDALE_NAMED(ERROR_WINHTTP_SECURE_CERT_REV_FAILED),
    CORVENDALE_NAMED(ERROR_WINHTTP_CANNOT_CALL_BEFORE_OPEN),
    CORVENDALE_NAMED(ERROR_WINHTTP_CANNOT_CALL_BEFORE_SEND),
    CORVENDALE_NAMED(ERROR_WINHTTP_CANNOT_CALL_AFTER_SEND),
    CORVENDALE_NAMED(ERROR_WINHTTP_CANNOT_CALL_AFTER_OPEN),
    CORVENDALE_NAMED(ERROR_WINHTTP_HEADER_NOT_FOUND),
    CORVENDALE_NAMED(ERROR_WINHTTP_INVALID_SERVER_RESPONSE),
    CORVENDALE_NAMED(ERROR_WINHTTP_INVALID_HEADER),
    CORVENDALE_NAMED(ERROR_WINHTTP_INVALID_QUERY_REQUEST),
    CORVENDALE_NAMED(ERROR_WINHTTP_HEADER_ALREADY_EXISTS),
    CORVENDALE_NAMED(ERROR_WINHTTP_REDIRECT_FAILED),
    CORVENDALE_NAMED(ERROR_WINHTTP_SECURE_CHANNEL_ERROR),
    CORVENDALE_NAMED(ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT),
    CORVENDALE_NAMED(ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT),
    CORVENDALE_NAMED(ERROR_WINHTTP_SECURE_INVALID_CERT),
    CORVENDALE_NAMED(ERROR_WINHTTP_SECURE_CERT_REVOKED),
    CORVENDALE_NAMED(ERROR_WINHTTP_NOT_INITIALIZED),
    CORVENDALE_NAMED(ERROR_WINHTTP_SECURE_FAILURE),
    CORVENDALE_NAMED(ERROR_WINHTTP_UNHANDLED_SCRIPT_TYPE),
    CORVENDALE_NAMED(ERROR_WINHTTP_SCRIPT_EXECUTION_ERROR),
    CORVENDALE_NAMED(ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR),
    CORVENDALE_NAMED(ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE),
    CORVENDALE_NAMED(ERROR_WINHTTP_AUTODETECTION_FAILED),
    CORVENDALE_NAMED(ERROR_WINHTTP_HEADER_COUNT_EXCEEDED),
    CORVENDALE_NAMED(ERROR_WINHTTP_HEADER_SIZE_OVERFLOW),
    CORVENDALE_NAMED(ERROR_WINHTTP_CHUNKED_ENCODING_HEADER_SIZE_OVERFLOW),
    CORVENDALE_NAMED(ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW),
    CORVENDALE_NAMED(ERROR_WINHTTP_CLIENT_CERT_NO_PRIVATE_KEY),
    CORVENDALE_NAMED(ERROR_WINHTTP_CLIENT_CERT_NO_ACCESS_PRIVATE_KEY),
    CORVENDALE_NAMED(ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED_PROXY),
    CORVENDALE_NAMED(ERROR_WINHTTP_SECURE_FAILURE_PROXY),
    CORVENDALE_NAMED(ERROR_WINHTTP_HTTP_PROTOCOL_MISMATCH),
};
// What the secure-failure notice says was wrong with the server's certificate.
constexpr std::pair<DWORD, std::string_view> certificateFlags[] = {
    {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, "CERT_REV_FAILED"},
    {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, "INVALID_CERT"},
    {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, "CERT_REVOKED"},
    {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, "INVALID_CA"},
    {WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, "CERT_CN_INVALID"},
    {WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, "CERT_DATE_INVALID"},
    {WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE, "CERT_WRONG_USAGE"},
    {WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, "SECURITY_CHANNEL_ERROR"},
};
#undef CORVENDALE_NAMED

// A failure of WinHTTP: its code by name ("ERROR_WINHTTP_SECURE_FAILURE (12175)"), and
// for a refused certificate what was wrong with it ("certificate: INVALID_CA"). A code of the
// system's own keeps the system's message. The text names nothing of the request.
Error winhttpError(std::string context, DWORD code, DWORD certificate = 0) {
  auto named = std::find_if(std::begin(winhttpCodes), std::end(winhttpCodes),
                            [&](const auto& c) { return c.first == code; });
  if (named == std::end(winhttpCodes)) return systemError(context, code);
  std::string text =
      context + ": " + std::string(named->second) + " (" + std::to_string(code) + ")";
  std::string flags;
  for (const auto& [flag, name] : certificateFlags) {
    if ((certificate & flag) == 0) continue;
    flags += flags.empty() ? "" : ", ";
    flags += name;
  }
  if (!flags.empty()) text += ", certificate: " + flags;
  return Error::system(ErrorKind::other, std::move(text), static_cast<long>(code));
}

Error transportError(std::string_view step, DWORD code, DWORD certificate = 0) {
  return winhttpError("WinHTTP " + std::string(step), code, certificate);
}

// winhttpError of GetLastError(), for a call of WinHTTP that failed at once.
Error lastTransportError(std::string_view call) {
  return winhttpError(std::string(call), GetLastError());
}

class Internet {
 public:
  explicit Internet(HINTERNET h = nullptr) : h_(h) {}
  Internet(const Internet&) = delete;
  Internet& operator=(const Internet&) = delete;
  ~Internet() { close(); }
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void close() {
    if (h_ != nullptr) WinHttpCloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HINTERNET h_;
};

// What one request shares with WinHTTP's worker threads. Everything WinHTTP may still touch
// after a time-out (the buffers given to it) lives here, and this object is freed only once
// WinHTTP reports the request handle closed.
struct Exchange {
  Exchange()
      : done(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
        closed(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  Handle done;    // auto-reset: one completion after another
  Handle closed;  // set when the request handle is gone and no callback follows
  DWORD completion = 0;
  DWORD failure = 0;
  DWORD certificate = 0;     // the flags of a secure-failure notice, which comes before the error
  bool proxyHeader = false;  // the request carries the proxy's credentials as a header
  DWORD bytes = 0;
  std::wstring headers;
  std::string body;
  char buffer[readChunk];
};

void CALLBACK onStatus(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info,
                       DWORD length) {
  auto* x = reinterpret_cast<Exchange*>(context);
  if (x == nullptr) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      SetEvent(x->closed.get());
      return;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      if (info != nullptr && length >= sizeof(DWORD)) x->certificate = *static_cast<DWORD*>(info);
      return;
    case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER:
      // Wine's WinHTTP sends the request's headers with the CONNECT too, and then again through
      // the tunnel: the proxy's credentials go before the request itself is written.
      if (x->proxyHeader) {
        WinHttpAddRequestHeaders(handle, L"Proxy-Authorization:", static_cast<DWORD>(-1),
                                 WINHTTP_ADDREQ_FLAG_REPLACE);
        x->proxyHeader = false;
      }
      return;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      x->failure = static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError;
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      x->bytes = length;
      break;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      break;
    default:
      return;
  }
  x->completion = status;
  SetEvent(x->done.get());
}

// Owns the request handle and its exchange: closing waits for WinHTTP to let go of both.
class RequestScope {
 public:
  RequestScope() : x_(std::make_unique<Exchange>()) {}
  RequestScope(const RequestScope&) = delete;
  RequestScope& operator=(const RequestScope&) = delete;
  ~RequestScope() {
    if (!request_) return;
    WinHttpCloseHandle(request_);
    if (!watched_) return;
    // Closing cancels whatever is still pending; its last callback follows at once on Windows.
    // Wine sends none for a request closed while pending: the exchange (a few kilobytes, once
    // per run at most) is then left to WinHTTP rather than freed under its feet.
    if (WaitForSingleObject(x_->closed.get(), 500) != WAIT_OBJECT_0) (void)x_.release();
  }

  Exchange& x() { return *x_; }

  Result<void> open(HINTERNET connection, const std::wstring& method, const std::wstring& object) {
    request_ =
        WinHttpOpenRequest(connection, method.c_str(), object.c_str(), nullptr, WINHTTP_NO_REFERER,
                           WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
    if (request_ == nullptr) return fail(lastTransportError("WinHttpOpenRequest"));
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(x_.get());
    if (!WinHttpSetOption(request_, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
      return fail(lastError("WinHttpSetOption"));
    }
    auto previous = WinHttpSetStatusCallback(
        request_, onStatus,
        WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
            WINHTTP_CALLBACK_FLAG_SECURE_FAILURE | WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER,
        0);
    if (previous == WINHTTP_INVALID_STATUS_CALLBACK) {
      return fail(lastError("WinHttpSetStatusCallback"));
    }
    watched_ = true;
    return {};
  }

  HINTERNET get() const { return request_; }

  static long long left(Steady::time_point deadline) {
    return std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now()).count();
  }

  // Bounds WinHTTP's own phases by what is left of the deadline, before each step is begun.
  // The deadline itself is kept by await; these bounds make WinHTTP let go of a request soon
  // after it, where closing the handle does not cancel what is pending.
  Result<void> bound(Steady::time_point deadline) {
    int ms = static_cast<int>(std::max<long long>(left(deadline), 1));
    if (!WinHttpSetTimeouts(request_, ms, ms, ms, ms)) return fail(lastError("WinHttpSetTimeouts"));
    return {};
  }

  // Waits for the next completion, at most until the deadline; REQUEST_ERROR is its error.
  Result<void> await(Steady::time_point deadline, std::string_view step) {
    DWORD wait = static_cast<DWORD>(std::max<long long>(left(deadline), 0));
    if (WaitForSingleObject(x_->done.get(), wait) != WAIT_OBJECT_0) {
      return fail(transportError(step, ERROR_WINHTTP_TIMEOUT));
    }
    if (x_->completion == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) {
      return fail(transportError(step, x_->failure, x_->certificate));
    }
    return {};
  }

 private:
  std::unique_ptr<Exchange> x_;
  HINTERNET request_ = nullptr;
  bool watched_ = false;
};

struct Target {
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring object;  // path and query
};

bool hostCharacter(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
         c == L'.' || c == L'-' || c == L'[' || c == L']' || c == L':';
}

Result<Target> parse(std::string_view url) {
  if (!startsWithFoldAscii(url, "https://")) {
    return fail(invalidArgument("request URL is not https"));
  }
  // WinHTTP would send some of these as they are; a URL carries none of them.
  for (char c : url) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f) return fail(invalidArgument("malformed request URL"));
  }
  auto wide = widen(url);
  if (!wide) return fail(invalidArgument("malformed request URL"));
  URL_COMPONENTSW parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  parts.dwUserNameLength = static_cast<DWORD>(-1);
  parts.dwPasswordLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide->c_str(), static_cast<DWORD>(wide->size()), 0, &parts) ||
      parts.nScheme != INTERNET_SCHEME_HTTPS || parts.dwHostNameLength == 0 ||
      parts.dwUserNameLength != 0 || parts.dwPasswordLength != 0) {
    return fail(invalidArgument("malformed request URL"));
  }
  Target t;
  t.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  if (!std::all_of(t.host.begin(), t.host.end(), hostCharacter)) {
    return fail(invalidArgument("malformed request URL"));
  }
  t.port = parts.nPort;
  t.object.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  t.object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (t.object.empty()) t.object = L"/";
  return t;
}

// "Name: value\r\n" for each header; a name or value that would break the header block is
// refused.
Result<std::wstring> headerBlock(const Request& r) {
  std::wstring out;
  for (const auto& [name, value] : r.headers) {
    if (name.empty() || name.find_first_of(":\r\n") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos) {
      return fail(invalidArgument("malformed request header"));
    }
    auto line = widen(name + ": " + value + "\r\n");
    if (!line) return fail(invalidArgument("malformed request header"));
    out += *line;
  }
  return out;
}

Result<void> setNumber(HINTERNET h, DWORD option, DWORD value) {
  if (!WinHttpSetOption(h, option, &value, sizeof value))
    return fail(lastError("WinHttpSetOption"));
  return {};
}

Result<void> setText(HINTERNET h, DWORD option, const std::string& value) {
  auto wide = widen(value);
  if (!wide)
    return fail(Error::system(ErrorKind::other, "proxy: credentials that are no UTF-8 text"));
  if (!WinHttpSetOption(h, option, wide->data(), static_cast<DWORD>(wide->size()))) {
    return fail(lastError("WinHttpSetOption"));
  }
  return {};
}

// The proxy's credentials as a Basic header, as the POSIX build's HTTPS library sends them.
Result<std::wstring> basicCredentials(const ProxyRoute& route) {
  const std::string pair = route.user + ":" + route.password;
  DWORD size = 0;
  const auto* bytes = reinterpret_cast<const BYTE*>(pair.data());
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  if (!CryptBinaryToStringW(bytes, static_cast<DWORD>(pair.size()), flags, nullptr, &size)) {
    return fail(lastError("CryptBinaryToStringW"));
  }
  std::wstring encoded(size, L'\0');
  if (!CryptBinaryToStringW(bytes, static_cast<DWORD>(pair.size()), flags, encoded.data(), &size)) {
    return fail(lastError("CryptBinaryToStringW"));
  }
  encoded.resize(size);
  return L"Proxy-Authorization: Basic " + encoded;
}

Result<void> configure(HINTERNET request, const ProxyRoute& route, Exchange& x) {
  // The 3xx response itself goes back to the caller; cookies are never kept; no credentials of
  // the user are ever offered to a server that asks. No connection outlives its request, so
  // none can be picked up again for another host or through another route.
  const bool proxyCredentials = !route.user.empty() || !route.password.empty();
  // The credentials of the proxy URL go to the proxy alone. WinHTTP answers the proxy's demand
  // for them (407) itself only with its handling of challenges on; the server's own challenges
  // still find none to answer with, none being set for the server and the logon policy never
  // offering the user's. Wine answers no demand of a proxy for the tunnel, but sends the
  // request's headers with the CONNECT: there the credentials go as a Basic header, which the
  // callback takes off again before the request goes through the tunnel.
  DWORD disabled = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_KEEP_ALIVE;
  if (!proxyCredentials) disabled |= WINHTTP_DISABLE_AUTHENTICATION;
  for (auto [option, value] : {
           std::pair<DWORD, DWORD>{WINHTTP_OPTION_REDIRECT_POLICY,
                                   WINHTTP_OPTION_REDIRECT_POLICY_NEVER},
           {WINHTTP_OPTION_DISABLE_FEATURE, disabled},
           {WINHTTP_OPTION_AUTOLOGON_POLICY, WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH},
       }) {
    if (auto ok = setNumber(request, option, value); !ok) return ok;
  }
  if (!proxyCredentials) return {};
  if (auto ok = setText(request, WINHTTP_OPTION_PROXY_USERNAME, route.user); !ok) return ok;
  if (auto ok = setText(request, WINHTTP_OPTION_PROXY_PASSWORD, route.password); !ok) return ok;
  auto header = basicCredentials(route);
  if (!header) return fail(header.error());
  if (!WinHttpAddRequestHeaders(request, header->c_str(), static_cast<DWORD>(header->size()),
                                WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
    return fail(lastError("WinHttpAddRequestHeaders"));
  }
  x.proxyHeader = true;
  return {};
}

// The header block as it came, each line ended by CR LF and the block by an empty line.
Result<std::string> rawHeaders(HINTERNET request) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                      WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) {
    return fail(lastError("WinHttpQueryHeaders"));
  }
  std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                           raw.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    return fail(lastError("WinHttpQueryHeaders"));
  }
  raw.resize(size / sizeof(wchar_t));
  return narrow(raw);
}

std::vector<std::pair<std::string, std::string>> headersOf(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t at = text.find("\r\n");  // the status line comes first
  while (at != std::string::npos) {
    std::size_t start = at + 2;
    at = text.find("\r\n", start);
    std::string line = text.substr(start, at == std::string::npos ? std::string::npos : at - start);
    std::size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) continue;
    std::size_t value = line.find_first_not_of(" \t", colon + 1);
    std::string v = value == std::string::npos ? std::string() : line.substr(value);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
    out.emplace_back(line.substr(0, colon), std::move(v));
  }
  return out;
}

std::optional<std::uint64_t> contentLength(HINTERNET request) {
  wchar_t text[32] = {};
  DWORD size = sizeof text;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX,
                           text, &size, WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < size / sizeof(wchar_t); ++i) {
    if (text[i] < L'0' || text[i] > L'9' || n > UINT64_MAX / 10 - 1) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(text[i] - L'0');
  }
  return n;
}

// WinHTTP hands back a proxy's own answer to the tunnel request (a refusal, a demand for
// credentials, a gateway error) as the request's status. Only an answer that came over TLS from
// the server carries the server's certificate; any other never reached the service and is a
// failure on the way.
Result<void> cameFromTheServer(HINTERNET request) {
  PCCERT_CONTEXT certificate = nullptr;
  DWORD size = sizeof certificate;
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate, &size) ||
      certificate == nullptr) {
    return fail(transportError("response", ERROR_WINHTTP_INVALID_SERVER_RESPONSE));
  }
  CertFreeCertificateContext(certificate);
  return {};
}

class WinhttpTransport final : public Transport {
 public:
  WinhttpTransport(Environment& env, Trace& trace) : env_(env), trace_(trace) {}

  Result<Response> send(const Request& r, std::size_t bodyLimit) override {
    if (!trace_.enabled()) return untraced(r, bodyLimit);
    const auto began = Steady::now();
    auto got = untraced(r, bodyLimit);
    const auto took = Steady::now() - began;
    trace_.line(traceRequest(r.method, r.url, route(r.url), got ? got->status : 0,
                             got ? std::string() : got.error().text(), took));
    return got;
  }

 private:
  // The route as the trace names it: the proxy taken, or none, and the authorities trusted (the
  // system's store: SSL_CERT_FILE and SSL_CERT_DIR are not read here).
  std::string route(std::string_view url) {
    auto where = parse(url);
    if (!where) return "(no route)";
    auto via =
        proxyFor(narrow(where->host), [&](std::string_view name) { return env_.variable(name); });
    std::string out = !via                  ? "(a proxy variable that cannot be served)"
                      : via->server.empty() ? "direct"
                                            : "via proxy " + via->server;
    return out + ", trusting the system's certificate store";
  }

  Result<Response> untraced(const Request& r, std::size_t bodyLimit) {
    auto deadline = Steady::now() + requestTimeout;
    auto where = parse(r.url);
    if (!where) return fail(where.error());
    if (r.method != "GET" && r.method != "POST") return fail(invalidArgument("request method"));
    auto method = widen(r.method);
    if (!method) return fail(method.error());
    auto headers = headerBlock(r);
    if (!headers) return fail(headers.error());
    auto route =
        proxyFor(narrow(where->host), [&](std::string_view name) { return env_.variable(name); });
    // A proxy that cannot be served is the route failing, not the request: the same "other"
    // kind as a proxy that cannot be reached. Its text is fixed and quotes nothing.
    if (!route) return fail(Error::system(ErrorKind::other, route.error().text()));

    auto session = open(*route);
    if (!session) return fail(session.error());
    Internet connection(WinHttpConnect((*session)->get(), where->host.c_str(), where->port, 0));
    if (!connection) return fail(lastTransportError("WinHttpConnect"));
    RequestScope call;
    if (auto ok = call.open(connection.get(), *method, where->object); !ok) return fail(ok.error());
    if (auto ok = configure(call.get(), *route, call.x()); !ok) return fail(ok.error());
    return exchangeWith(call, r, std::move(*headers), bodyLimit, deadline);
  }

 private:
  static Result<std::unique_ptr<Internet>> open(const ProxyRoute& route) {
    std::wstring server;
    if (!route.server.empty()) {
      auto wide = widen(route.server);
      if (!wide) return fail(wide.error());
      server = *wide;
    }
    // No agent name: the request carries no User-Agent header.
    auto session = std::make_unique<Internet>(WinHttpOpen(
        nullptr, server.empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY,
        server.empty() ? WINHTTP_NO_PROXY_NAME : server.c_str(), WINHTTP_NO_PROXY_BYPASS,
        WINHTTP_FLAG_ASYNC));
    if (!*session) return fail(lastTransportError("WinHttpOpen"));
    // The per-phase bounds only back up the deadline of the whole request, which send keeps.
    int ms = static_cast<int>(std::chrono::milliseconds(requestTimeout).count());
    if (!WinHttpSetTimeouts(session->get(), ms, ms, ms, ms)) {
      return fail(lastError("WinHttpSetTimeouts"));
    }
    // TLS 1.2 and later, as the POSIX build's TLS library allows by default.
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (!setNumber(session->get(), WINHTTP_OPTION_SECURE_PROTOCOLS, protocols)) {
      if (auto ok = setNumber(session->get(), WINHTTP_OPTION_SECURE_PROTOCOLS,
                              WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2);
          !ok) {
        return fail(ok.error());
      }
    }
    return session;
  }

  static Result<Response> exchangeWith(RequestScope& call, const Request& r, std::wstring headers,
                                       std::size_t bodyLimit, Steady::time_point deadline) {
    Exchange& x = call.x();
    x.headers = std::move(headers);
    x.body = r.body;
    DWORD length = static_cast<DWORD>(x.body.size());
    if (auto ok = call.bound(deadline); !ok) return fail(ok.error());
    if (!WinHttpSendRequest(call.get(),
                            x.headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : x.headers.c_str(),
                            static_cast<DWORD>(x.headers.size()),
                            x.body.empty() ? WINHTTP_NO_REQUEST_DATA : x.body.data(), length,
                            length, reinterpret_cast<DWORD_PTR>(&x))) {
      return fail(lastTransportError("WinHttpSendRequest"));
    }
    if (auto ok = call.await(deadline, "send"); !ok) return fail(ok.error());
    if (auto ok = call.bound(deadline); !ok) return fail(ok.error());
    if (!WinHttpReceiveResponse(call.get(), nullptr)) {
      return fail(lastTransportError("WinHttpReceiveResponse"));
    }
    if (auto ok = call.await(deadline, "response"); !ok) return fail(ok.error());
    if (auto ok = cameFromTheServer(call.get()); !ok) return fail(ok.error());

    Response out;
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(call.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
      return fail(lastError("WinHttpQueryHeaders"));
    }
    // A status line without a three-digit code is no HTTP answer; WinHTTP lets some through.
    if (status < 100 || status > 999) {
      return fail(transportError("response", ERROR_WINHTTP_INVALID_SERVER_RESPONSE));
    }
    out.status = static_cast<int>(status);
    auto raw = rawHeaders(call.get());
    if (!raw) return fail(raw.error());
    // WinHTTP takes a header block that the end of the connection cut off for a whole one; an
    // answer whose block never ended broke off on the way.
    if (!raw->ends_with("\r\n\r\n")) {
      return fail(transportError("response", ERROR_WINHTTP_INVALID_SERVER_RESPONSE));
    }
    out.headers = headersOf(*raw);
    std::optional<std::uint64_t> announced = contentLength(call.get());
    while (out.body.size() < bodyLimit) {
      DWORD want =
          static_cast<DWORD>(std::min<std::size_t>(readChunk, bodyLimit - out.body.size()));
      if (auto ok = call.bound(deadline); !ok) return fail(ok.error());
      if (!WinHttpReadData(call.get(), x.buffer, want, nullptr)) {
        return fail(lastTransportError("WinHttpReadData"));
      }
      if (auto ok = call.await(deadline, "read"); !ok) return fail(ok.error());
      if (x.bytes == 0) {
        // A body that ends before its announced length broke off on the way.
        if (announced && out.body.size() < *announced) {
          return fail(transportError("read", ERROR_WINHTTP_INVALID_SERVER_RESPONSE));
        }
        break;
      }
      out.body.append(x.buffer, x.bytes);
    }
    return out;
  }

  Environment& env_;
  Trace& trace_;
};

}  // namespace

}  // namespace corvendale::platform::windows

namespace corvendale::platform {

std::unique_ptr<Transport> systemTransport(Environment& env, Trace& trace) {
  return std::make_unique<windows::WinhttpTransport>(env, trace);
}

}  // namespace corvendale::platform
