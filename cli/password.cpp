#include "password.h"

#include <termios.h>

#include <istream>
#include <ostream>

namespace pelkan::cli {

namespace {

// Echo off on a terminal for as long as the object lives; the line feed that ends the
// answer is still shown, so the next output starts on a line of its own.
class TEchoOff {
public:
  explicit TEchoOff(int Terminal) : FTerminal(Terminal) {
    if (Terminal < 0 || ::tcgetattr(Terminal, &FSaved) != 0) return;
    termios Quiet = FSaved;
    Quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    Quiet.c_lflag |= ECHONL;
    FActive = ::tcsetattr(Terminal, TCSANOW, &Quiet) == 0;
  }
  ~TEchoOff() {
    if (FActive) ::tcsetattr(FTerminal, TCSANOW, &FSaved);
  }
  TEchoOff(const TEchoOff&) = delete;
  TEchoOff& operator=(const TEchoOff&) = delete;

private:
  int FTerminal;
  termios FSaved{};
  bool FActive = false;
};

}  // namespace

std::optional<std::string> ReadPassword(std::istream& In, std::ostream& Out, int Terminal) {
  // Echo goes off before the prompt shows: nothing typed in answer to it is echoed.
  const TEchoOff Echo(Terminal);
  Out << "Password: " << std::flush;
  std::string Line;
  if (!std::getline(In, Line)) {
    // No line feed came to end the prompt's line.
    Out << '\n' << std::flush;
    return std::nullopt;
  }
  return Line;
}

}  // namespace pelkan::cli
