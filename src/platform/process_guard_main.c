/* The warden executable: "tessary-process-guard", started once by the program with its request
 * socket as descriptor 0 (see process_guard.h). */
#include "platform/process_guard.h"

int main(int argc, char** argv) {
  (void)argv;
  if (argc != 1) return 2;
  tessary_process_warden(0);
}
