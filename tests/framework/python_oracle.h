#pragma once
// python3 as an independent oracle: runs a one-line script and returns what it prints.
#include <cstdio>
#include <string>

namespace halvane_test {

// The script's standard output; empty when python3 cannot run (callers skip then). The script is
// quoted with single quotes for the shell, so it must not contain any.
inline std::string RunPython(const std::string& script) {
  const std::string command = "python3 -c '" + script + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::string();
  std::string output;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
  if (pclose(pipe) != 0) return std::string();
  return output;
}

// The bytes that a string of hexadecimal digit pairs stands for.
inline std::string Unhex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

}  // namespace halvane_test
