#include "testing/faulty_file_system.h"

#include <algorithm>

namespace corvendale::testing {

namespace {

class faultyFile final : public platform::file {
 public:
  faultyFile(faulty_file_system& owner, std::unique_ptr<platform::file> real, std::string path)
      : owner_(owner), real_(std::move(real)), path_(std::move(path)) {}

  result<void> write(std::string_view bytes) override {
    if (auto e = owner_.enter(op::write, path_)) return fail(*e);
    return real_->write(bytes);
  }
  result<void> flush() override {
    if (auto e = owner_.enter(op::flush, path_)) return fail(*e);
    return real_->flush();
  }
  result<void> close() override {
    if (auto e = owner_.enter(op::close, path_)) {
      (void)real_->close();  // a failed close still gives the handle up
      return fail(*e);
    }
    return real_->close();
  }
  result<void> lock() override {
    if (auto e = owner_.enter(op::lock, path_)) return fail(*e);
    return real_->lock();
  }

 private:
  faulty_file_system& owner_;
  std::unique_ptr<platform::file> real_;
  std::string path_;
};

}  // namespace

void faulty_file_system::failOn(op kind, int nth, error e, std::string pathSuffix) {
  rules_.push_back({kind, nth, std::move(e), std::move(pathSuffix)});
}

void faulty_file_system::failAlways(op kind, error e, std::string pathSuffix) {
  rules_.push_back({kind, 0, std::move(e), std::move(pathSuffix)});
}

int faulty_file_system::count(op kind) const {
  return static_cast<int>(
      std::count_if(calls_.begin(), calls_.end(), [&](const call& c) { return c.kind == kind; }));
}

std::optional<error> faulty_file_system::enter(op kind, std::string_view path) {
  calls_.push_back({kind, std::string(path)});
  std::optional<error> due;
  for (auto& r : rules_) {
    if (r.kind != kind || !path.ends_with(r.suffix)) continue;
    ++r.seen;
    if (!due && (r.nth == 0 || r.seen == r.nth)) due = r.failure;
  }
  return due;
}

result<void> faulty_file_system::makeDir(std::string_view path) {
  if (auto e = enter(op::makeDir, path)) return fail(*e);
  return real_.makeDir(path);
}

result<std::unique_ptr<platform::file>> faulty_file_system::create(std::string_view path,
                                                                   platform::exclusive mode) {
  if (auto e = enter(op::create, path)) return fail(*e);
  auto opened = real_.create(path, mode);
  if (!opened) return opened;
  return std::make_unique<faultyFile>(*this, std::move(*opened), std::string(path));
}

result<void> faulty_file_system::secure(std::string_view path, platform::wantDirectory want) {
  if (auto e = enter(op::secure, path)) return fail(*e);
  return real_.secure(path, want);
}

result<std::string> faulty_file_system::readSecure(std::string_view path) {
  if (auto e = enter(op::readSecure, path)) return fail(*e);
  return real_.readSecure(path);
}

result<void> faulty_file_system::rename(std::string_view from, std::string_view to) {
  if (auto e = enter(op::rename, to)) return fail(*e);
  return real_.rename(from, to);
}

result<void> faulty_file_system::removeFile(std::string_view path) {
  if (auto e = enter(op::removeFile, path)) return fail(*e);
  return real_.removeFile(path);
}

result<void> faulty_file_system::removeDir(std::string_view path) {
  if (auto e = enter(op::removeDir, path)) return fail(*e);
  return real_.removeDir(path);
}

}  // namespace corvendale::testing
