// Where the installer's lines go, on every platform, and the tally a status
// run keeps of what it found.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

class InstallOutput {
 public:
  virtual ~InstallOutput() = default;
  // One line of normal output (standard output); `line` has no line feed.
  virtual void Say(std::string_view line) = 0;
  // Text for standard error, line feeds included.
  virtual void Complain(std::string_view text) = 0;
};

// What status found, line by line: a fine part as it is, a problem after
// "Problem: " (the installation is then incomplete), a remark after "Note: ".
class Findings {
 public:
  explicit Findings(InstallOutput& out) : out_(out) {}
  void Fine(std::string_view line) { out_.Say(line); }
  void Problem(std::string_view line) {
    out_.Say("Problem: " + std::string(line));
    complete_ = false;
  }
  void Note(std::string_view line) { out_.Say("Note: " + std::string(line)); }
  bool Complete() const { return complete_; }

 private:
  InstallOutput& out_;
  bool complete_ = true;
};

// "a, b, c": names for a line of output.
inline std::string JoinedNames(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

}  // namespace ostrel
