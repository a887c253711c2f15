// lumaro-remote: the front end of Lumaro Remote. For now it runs the core's
// smoke check: open the library, print its status document, close it.
#include <cstdio>
#include <cstring>

#include "lumaro_remote_native.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: lumaro-remote --smoke\n"
               "  --smoke  open the core in smoke mode (private temporary data directory,\n"
               "           no network), print its status document and close it\n");
  return 2;
}

int fail(const char* step) {
  std::fprintf(stderr, "lumaro-remote: %s failed: %s\n", step, lmr_error());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "--smoke") != 0) {
    return usage();
  }
  std::printf("Lumaro Remote core, interface version %d\n", lmr_api_version());
  void* handle = lmr_open(1);
  if (handle == nullptr) {
    return fail("lmr_open");
  }
  char* snapshot = lmr_snapshot(handle);
  if (snapshot == nullptr) {
    // Report before closing: lmr_close succeeds and empties this thread's error text.
    const int result = fail("lmr_snapshot");
    lmr_close(handle);
    return result;
  }
  std::printf("%s\n", snapshot);
  lmr_free(snapshot);
  if (lmr_close(handle) != 1) {
    return fail("lmr_close");
  }
  std::printf("Smoke run passed\n");
  return 0;
}
