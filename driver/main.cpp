// The zelmora console program: the library's console entry point, nothing more.
#include <zelmora/driver/zelmora.h>

int main(int argc, char** argv) {
  return zelmora_main(argc, argv);
}
