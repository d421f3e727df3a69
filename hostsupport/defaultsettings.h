// The default settings file: the lines the setup program writes to a new
// .morvaldrc, and the built-in texts of the [KernelErrors] messages that a
// text from the settings file is checked against.
#ifndef HOSTSUPPORT_DEFAULTSETTINGS_H
#define HOSTSUPPORT_DEFAULTSETTINGS_H

#include <string>

namespace hostsupport {

// The lines of the default settings file, ended by a null pointer.
extern const char *const kDefaultSettings[];

// The value of section and key in the default settings (names compared
// without regard to case, as the settings file compares them; the first of
// repeated keys counts); false when there is no such line.
bool DefaultSettingValue(const char *section, const char *key, std::string *value);

}  // namespace hostsupport

#endif
