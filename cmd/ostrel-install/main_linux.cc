// The Linux installer's entry. The installer itself comes in a later change;
// until then the program says so and changes nothing.
#include <cstdio>

int main() {
  std::fputs("ostrel-install: the Linux installer is not part of this build yet\n", stderr);
  return 1;
}
