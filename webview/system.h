// The few operating-system services the web view needs: random bytes for
// its secrets, the private launch file and opening a page in a browser.
#pragma once

#include <cstddef>
#include <string>

namespace wke::sys {

// Bytes from the system's cryptographic generator; false when it failed.
bool RandomBytes(unsigned char* out, std::size_t size);

// Whether a browser window could be shown at all (Linux: an X or Wayland
// display is set; Windows: always).
bool HasDisplay();

// Writes contents to a new file that only the current user can read
// (Linux: mode 0600 in $XDG_RUNTIME_DIR when that is a private folder of
// the user's, else in a new 0700 folder of the temporary folder; Windows:
// the user's temporary folder, with an access list that names the user
// alone). Its path, or empty when it could not be written (logged).
std::string WriteLaunchFile(const std::string& contents);

// Removes a file of WriteLaunchFile, and the private folder made for it.
void RemoveLaunchFile(const std::string& path);

// The file: URL of a path, percent-encoded.
std::string FileUrl(const std::string& path);

// Opens url in a Chromium-family browser in app mode (the given program
// when not empty, else one found at its usual place), else in the default
// browser. Does not wait for the browser. False when nothing could be
// started.
bool OpenBrowser(const std::string& url, const std::string& browserPath);

}  // namespace wke::sys
