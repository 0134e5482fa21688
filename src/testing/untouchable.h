/*
 * Stands in for the file system, credential store, transport, clock and random source, with one
 * counter shared by all five. Each service holds a reference to calls in the enclosing object and
 * raises it on every overridden call, so a single check covers them all. Calls with a Result to
 * return give a permissionDenied error; the clock and the random source return fixed values.
 */
#pragma once

#include <chrono>
#include <memory>

#include "platform/platform.h"

namespace corvendale::testkit {

// Services for runs that must touch nothing: every call is counted and fails (the random
// source, which cannot fail, fills zeros). A test asserts that calls stayed 0.
struct Untouchable {
  // Declared before the services, which bind references to it. Those references also tie them to
  // this object: a copied service would go on counting here.
  int calls = 0;

  struct Files final : platform::FileSystem {
    int& calls;
    explicit Files(int& c) : calls(c) {}
    Result<void> makeDir(std::string_view) override { return refuse(); }
    Result<std::unique_ptr<platform::File>> create(std::string_view, platform::Exclusive) override {
      return refuse();
    }
    Result<void> secure(std::string_view, platform::WantDirectory) override { return refuse(); }
    Result<std::string> readSecure(std::string_view, std::size_t) override { return refuse(); }
    Result<std::vector<std::string>> list(std::string_view) override { return refuse(); }
    Result<void> rename(std::string_view, std::string_view) override { return refuse(); }
    Result<void> removeFile(std::string_view) override { return refuse(); }
    Result<void> removeDir(std::string_view) override { return refuse(); }
    // The unexpected value converts to whichever Result type an override returns, so one helper
    // serves them all and none can fail without being counted.
    std::unexpected<Error> refuse() {
      ++calls;
      return fail(permissionDenied("untouchable file system"));
    }
  };
  struct Keyring final : platform::CredentialStore {
    int& calls;
    explicit Keyring(int& c) : calls(c) {}
    Result<void> write(std::string_view, std::string_view, std::string_view) override {
      return refuse();
    }
    Result<std::string> read(std::string_view) override { return refuse(); }
    Result<void> remove(std::string_view) override { return refuse(); }
    std::unexpected<Error> refuse() {
      ++calls;
      return fail(permissionDenied("untouchable credential store"));
    }
  };
  struct Https final : platform::Transport {
    int& calls;
    explicit Https(int& c) : calls(c) {}
    Result<platform::Response> send(const platform::Request&, std::size_t) override {
      ++calls;
      return fail(permissionDenied("untouchable transport"));
    }
  };
  // now has no way to report an error, so it returns the clock's epoch; only the count shows that
  // the time was asked for.
  struct Time final : platform::Clock {
    int& calls;
    explicit Time(int& c) : calls(c) {}
    std::chrono::system_clock::time_point now() override {
      ++calls;
      return {};
    }
  };
  // One fill counts as one call whatever the span's size: 32 bytes or none both add 1.
  struct Rng final : platform::Random {
    int& calls;
    explicit Rng(int& c) : calls(c) {}
    void fill(std::span<std::byte> out) override {
      ++calls;
      for (auto& b : out) b = std::byte{0};
    }
  };

  Files f{calls};
  Keyring k{calls};
  Https h{calls};
  Time t{calls};
  Rng r{calls};
};

}  // namespace corvendale::testkit
