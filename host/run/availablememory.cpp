// The memory left to this process, from /proc, its resource limits and its
// control groups.
#include "run/availablememory.h"

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace host {
namespace {

constexpr double kUnknown = std::numeric_limits<double>::infinity();

// The "NAME:  VALUE kB" lines of a /proc file for each name, in bytes, read
// in one pass (the kernel makes such a file afresh at each read).
std::vector<double> ProcKilobytes(const char *file, const std::vector<std::string> &names) {
  std::vector<double> bytes(names.size(), kUnknown);
  std::vector<bool> found(names.size(), false);
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    for (size_t k = 0; k < names.size(); ++k) {
      const std::string &name = names[k];
      if (found[k] || line.compare(0, name.size() + 1, name + ":") != 0) continue;
      std::istringstream values(line.substr(name.size() + 1));
      double kilobytes = 0;
      if (values >> kilobytes) bytes[k] = kilobytes * 1024, found[k] = true;
    }
  }
  return bytes;
}

double ProcKilobytes(const char *file, const std::string &name) {
  return ProcKilobytes(file, std::vector<std::string>{name})[0];
}

double LimitLeft(int resource, const char *usedName) {
  struct rlimit limit {};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kUnknown;
  double used = ProcKilobytes("/proc/self/status", usedName);
  if (!std::isfinite(used)) used = 0;
  return std::max(0.0, static_cast<double>(limit.rlim_cur) - used);
}

// What the limit of one control group (version 2) leaves: memory.max less
// memory.current, whose page cache ("file" in memory.stat) the kernel gives
// back before it refuses memory.  Infinite for "max" or an unreadable group.
double GroupLeft(const std::string &dir) {
  std::ifstream maxFile(dir + "/memory.max"), currentFile(dir + "/memory.current");
  double max = 0, current = 0;
  if (!(maxFile >> max) || !(currentFile >> current)) return kUnknown;
  std::ifstream stat(dir + "/memory.stat");
  std::string name;
  double value = 0, cache = 0;
  while (stat >> name >> value)
    if (name == "file") cache = value;
  return std::max(0.0, max - current + cache);
}

// The least any group from this process's own up to the root leaves: a
// limit set on a parent (a slice) binds as well.
double ControlGroupLeft() {
  std::ifstream groups("/proc/self/cgroup");
  std::string line;
  while (std::getline(groups, line)) {
    if (line.compare(0, 3, "0::") != 0) continue;
    std::string path = line.substr(3);
    double left = kUnknown;
    while (!path.empty() && path != "/") {
      left = std::min(left, GroupLeft("/sys/fs/cgroup" + path));
      path.erase(path.find_last_of('/'));
    }
    return left;
  }
  return kUnknown;
}

}  // namespace

double AvailableMemory() {
  const std::vector<std::string> names = {"MemAvailable", "SwapFree"};
  std::vector<double> memory = ProcKilobytes("/proc/meminfo", names);
  double kernel = memory[0], swap = memory[1];
  if (std::isfinite(kernel) && std::isfinite(swap)) kernel += swap;
  return std::min({kernel, LimitLeft(RLIMIT_AS, "VmSize"), LimitLeft(RLIMIT_DATA, "VmData"),
                   ControlGroupLeft()});
}

}  // namespace host
