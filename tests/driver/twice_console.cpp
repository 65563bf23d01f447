// A program of its own that hands its command line to the console entry point twice in one
// process, as a program that embeds the console may: each call must read its arguments anew
// and report only its own run. It answers the second call's status.
#include "zelmora/driver/zelmora.h"

int main(int argc, char** argv) {
  zelmora_main(argc, argv);
  return zelmora_main(argc, argv);
}
