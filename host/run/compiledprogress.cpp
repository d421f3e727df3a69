// What a build tells while it runs.
#include "run/compiledprogress.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "run/compiledsystem.h"
#include "run/compiledtexts.h"

namespace host {
namespace {

std::function<void(const std::string &)> gProgress;

constexpr long kQuietSeconds = 3;  // a build this short tells nothing
constexpr long kRepeatSeconds = 30;

// Where a build stands, by the files of its directory: the script
// compiles derivgen's program (tmp_der), runs it (it writes "tmp_fun1.h"
// last), then compiles the system with the derivative code.
std::string BuildStep(const std::string &dir, int orders) {
  struct stat info;
  auto exists = [&](const std::string &name) { return stat((dir + "/" + name).c_str(), &info) == 0; };
  if (orders == 0) return "compiling the system";
  if (exists("tmp_fun1.h")) {
    // The derivative file, the code it includes and the external
    // differentiator's outputs.
    double bytes = 0;
    std::error_code ignored;
    for (const auto &e : std::filesystem::directory_iterator(dir, ignored)) {
      const std::string name = e.path().filename().string();
      const bool mo = name.size() > 3 && name.compare(name.size() - 3, 3, ".mo") == 0;
      if (name == kDerivFile || name == "tmp_fun.c" || mo) bytes += static_cast<double>(e.file_size(ignored));
    }
    return "compiling the system with its derivative code (" + Megabytes(bytes) + ")";
  }
  if (exists(kGenerator)) return "running the derivative code generator's program";
  return "compiling the derivative code generator's program";
}

}  // namespace

void Tell(const std::string &text) {
  if (gProgress && !text.empty()) gProgress(text);
}

std::string Megabytes(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, bytes < 10e6 ? "%.1f MB" : "%.0f MB", bytes / 1e6);
  return text;
}

std::string Orders(int orders) {
  return orders == 1 ? "order 1" : "orders 1-" + std::to_string(orders);
}

BuildWatch::BuildWatch(const std::string &dir, const std::string &name, int orders)
    : dir_(dir), name_(name), orders_(orders) {
  // A signal that reaches this thread is passed on to the main thread
  // (common/lifecycle.h).
  if (!gProgress) return;
  thread_ = std::thread([this] { Watch(); });
}

BuildWatch::~BuildWatch() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void BuildWatch::Watch() {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  std::string told;
  auto lastTold = start;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return done_; })) {
    const auto now = Clock::now();
    const long seconds = static_cast<long>(std::chrono::duration<double>(now - start).count());
    if (seconds < kQuietSeconds) continue;
    const std::string step = BuildStep(dir_, orders_);
    if (step == told && now - lastTold < std::chrono::seconds(kRepeatSeconds)) continue;
    Tell("building the system of " + name_ + ": " + step + " (" + std::to_string(seconds) + " s)");
    told = step;
    lastTold = now;
  }
}

void SetBuildProgress(std::function<void(const std::string &)> progress) {
  gProgress = std::move(progress);
}

}  // namespace host
