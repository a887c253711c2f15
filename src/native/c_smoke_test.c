/* A C caller that knows only the public header: open in smoke mode, read the
 * snapshot, free it and close, with an empty error text after each call. */
#include <stdio.h>
#include <string.h>

#include "lumaro_remote_native.h"

static int failures = 0;

/* Prints lmr_error() beside each failed expectation, so the output shows the library's own reason. */
static void expect(int condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "FAILED: %s (lmr_error: \"%s\")\n", what, lmr_error());
    ++failures;
  }
}

static int starts_with(const char* text, const char* prefix) {
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

static int ends_with(const char* text, const char* suffix) {
  size_t n = strlen(text), m = strlen(suffix);
  return n >= m && strcmp(text + n - m, suffix) == 0;
}

int main(void) {
  void* handle = lmr_open(1);
  expect(handle != NULL, "lmr_open(1) returns a handle");
  expect(lmr_error()[0] == '\0', "no error after lmr_open");
  /* Every later call needs the handle, so the test stops here without one. */
  if (handle == NULL) return 1;

  char* snapshot = lmr_snapshot(handle);
  expect(snapshot != NULL, "lmr_snapshot returns a document");
  expect(lmr_error()[0] == '\0', "no error after lmr_snapshot");
  if (snapshot != NULL) {
    printf("%s\n", snapshot);
    /* The expected prefix and suffix describe the no-service status: "Starting", an empty
       discovery status, no pairing and an empty device list. */
    expect(starts_with(snapshot, "{\"status\":\"Starting\",\"discoveryStatus\":\"\",\"deviceId\":"),
           "snapshot begins with the no-service status");
    expect(ends_with(snapshot, "\"pairing\":null,\"devices\":[]}"),
           "snapshot ends with no pairing and no devices");
  }
  /* Reached even when snapshot is NULL; lmr_free passes it to free, which accepts NULL. */
  lmr_free(snapshot);

  expect(lmr_close(handle) == 1, "lmr_close succeeds");
  expect(lmr_error()[0] == '\0', "no error after lmr_close");
  printf("%d failed\n", failures);
  return failures == 0 ? 0 : 1;
}
