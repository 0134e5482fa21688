#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvendale::testkit {

// One answer of the scripted server, in the order queued.
struct Script {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::pair<std::string, std::string>> early;  // headers of a 103 answer sent first
  std::string body;                                        // bytes
  std::size_t repeat = 0;                                  // > 0: the body is this many "x" instead
  bool gzip = false;                      // body gzip-compressed, Content-Encoding: gzip
  std::optional<std::size_t> breakAfter;  // announce the whole body, send this many bytes, cut
  bool never = false;                     // never answer
  std::string raw;  // not empty: these bytes instead of an HTTP answer, then the connection ends
};

// Answers a proxy gives to a CONNECT itself, each of which a transport must take as a failure
// on the way, never as the service's answer: a refusal, a demand for credentials, a gateway that
// could not reach the host. Both platforms' transport tests run through these.
inline const Script proxyOwnAnswers[] = {
    {.status = 403, .body = "{\"error\":\"forbidden\"}"},
    {.status = 407, .headers = {{"Proxy-Authenticate", "Basic realm=\"proxy\""}}},
    {.status = 502, .body = "bad gateway"},
};

// A request as the server received it.
struct Recorded {
  std::string host;
  std::string method;
  std::string path;          // the target in origin form ("/path?query")
  std::string headerLines;   // "Name: value\n" per header, as sent
  std::string body;          // bytes (travels as base64url)
  std::int64_t written = 0;  // body bytes of the answer that the connection took
  bool complete = false;     // the whole answer was sent

  // Header names in the order sent.
  std::vector<std::string> headerNames() const;
  // The value of the first header of that name (any case); nullopt when absent.
  std::optional<std::string> header(std::string_view name) const;
};

// The scripted HTTPS stand-in for the platform's hosts (tests/support/scripted.js), run as a
// child process on loopback: a CONNECT proxy that terminates TLS with a throwaway authority's
// certificates, and a control endpoint. The process ends with this object. Failures to start
// or to talk to it abort the test program: no test can mean anything without it.
class ScriptedServer {
 public:
  struct Options {
    std::vector<std::string> untrusted;  // hosts shown with a certificate of an unknown authority
    std::vector<std::string> misnamed;   // hosts shown with another host's certificate
  };
  static std::unique_ptr<ScriptedServer> start(const Options& o);
  static std::unique_ptr<ScriptedServer> start() { return start(Options{}); }
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int proxyPort() const { return proxy_; }
  const std::string& authorityFile() const { return ca_; }

  // The variables of a transport that goes through the server, and none other: HTTPS_PROXY at
  // its proxy, and SSL_CERT_FILE naming its authority (which Windows, reading no such variable,
  // trusts in its root store).
  std::map<std::string, std::string, std::less<>> transportVariables() const;

  void queue(const Script& s);
  // The proxy itself answers the next CONNECT with the script's status, headers and body (the
  // other members are not used) instead of opening the tunnel, and ends the connection.
  void answerConnect(const Script& s);
  // Every request so far, once every answer has ended (the server waits up to 5 s for that).
  std::vector<Recorded> requests();
  // From now on the proxy wants exactly these credentials (Basic) on every CONNECT and answers
  // any other with 407 Proxy Authentication Required; reset() wants none again.
  void requireProxyCredentials(std::string_view user, std::string_view password);
  // Every CONNECT target asked of the proxy ("host:port"), refused ones included.
  std::vector<std::string> connects();
  void reset();

 private:
  ScriptedServer(int pid, int input, int proxy, int control, std::string ca)
      : pid_(pid), input_(input), proxy_(proxy), control_(control), ca_(std::move(ca)) {}
  // The server that the stand-in's start-up line describes ({"proxy":..,"control":..,"ca":..}).
  static std::unique_ptr<ScriptedServer> announced(std::string_view line, int pid, int input);
  [[noreturn]] static void die(const char* what);
  // One control request on its own connection, and the status and body of its answer.
  static std::string controlRequest(std::string_view method, std::string_view path,
                                    std::string_view body);
  static std::pair<int, std::string> controlAnswer(const std::string& answer);
  std::pair<int, std::string> control(std::string_view method, std::string_view path,
                                      std::string_view body);

  int pid_;
  int input_;  // the child's standard input; closing it ends the child
  int proxy_;
  int control_;
  std::string ca_;
};

// The platform the tests were built for, for the few cases in which the two transports are held
// to different answers.
enum class Platform { posix, windows };
extern const Platform thisPlatform;

// Whether a stand-in can be had: POSIX starts one itself; a Windows test cannot start Node and
// finds the ones scripts/test-windows.sh started in CORVENDALE_SCRIPTED_SERVERS.
bool scriptedServerAvailable();

// Standard base64 without line breaks, and the decoding of base64 or base64url.
std::string base64(std::string_view bytes);
std::string unbase64(std::string_view text);

}  // namespace corvendale::testkit
