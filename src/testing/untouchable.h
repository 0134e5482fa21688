#pragma once

#include <chrono>
#include <memory>

#include "platform/platform.h"

namespace corvendale::testing {

// Services for runs that must touch nothing: every call is counted and fails (the random
// source, which cannot fail, fills zeros). A test asserts that calls stayed 0.
struct untouchable {
  int calls = 0;

  struct files final : platform::file_system {
    int& calls;
    explicit files(int& c) : calls(c) {}
    result<void> makeDir(std::string_view) override { return refuse(); }
    result<std::unique_ptr<platform::file>> create(std::string_view, platform::exclusive) override {
      return refuse();
    }
    result<void> secure(std::string_view, platform::wantDirectory) override { return refuse(); }
    result<std::string> readSecure(std::string_view) override { return refuse(); }
    result<void> rename(std::string_view, std::string_view) override { return refuse(); }
    result<void> removeFile(std::string_view) override { return refuse(); }
    result<void> removeDir(std::string_view) override { return refuse(); }
    std::unexpected<error> refuse() {
      ++calls;
      return fail(permissionDenied("untouchable file system"));
    }
  };
  struct keyring final : platform::credential_store {
    int& calls;
    explicit keyring(int& c) : calls(c) {}
    result<void> write(std::string_view, std::string_view, std::string_view) override {
      return refuse();
    }
    result<std::string> read(std::string_view) override { return refuse(); }
    result<void> remove(std::string_view) override { return refuse(); }
    std::unexpected<error> refuse() {
      ++calls;
      return fail(permissionDenied("untouchable credential store"));
    }
  };
  struct https final : platform::transport {
    int& calls;
    explicit https(int& c) : calls(c) {}
    result<platform::response> send(const platform::request&, std::size_t) override {
      ++calls;
      return fail(permissionDenied("untouchable transport"));
    }
  };
  struct time final : platform::clock {
    int& calls;
    explicit time(int& c) : calls(c) {}
    std::chrono::system_clock::time_point now() override {
      ++calls;
      return {};
    }
  };
  struct rng final : platform::random {
    int& calls;
    explicit rng(int& c) : calls(c) {}
    void fill(std::span<std::byte> out) override {
      ++calls;
      for (auto& b : out) b = std::byte{0};
    }
  };

  files f{calls};
  keyring k{calls};
  https h{calls};
  time t{calls};
  rng r{calls};
};

}  // namespace corvendale::testing
