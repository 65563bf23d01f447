// The zelmora console program: the library's console entry point in the user's locale.
#include <zelmora/driver/zelmora.h>

#include <clocale>

int main(int argc, char** argv) {
  // The program's texts follow the user's language; the library never sets the locale itself,
  // and it prints its numbers in the C locale's notation whatever this one is.
  std::setlocale(LC_ALL, "");
  return zelmora_main(argc, argv);
}
