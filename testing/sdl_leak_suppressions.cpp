// For programs that are no test but open the Viewer window in tests (the device agent):
// the leak suppressions of sdl_test_display.h, linked in by naming this file.
#include "testing/sdl_test_display.h"
