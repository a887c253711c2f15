// lumaro-remote status: the status document, laid out for reading.
#include <cstdio>

#include "app/commands/commands.h"
#include "app/json_format.h"

namespace lumaro::remote::app {

int runStatus(NativeClient& core) {
  const std::string document = core.snapshotText();
  parseSnapshot(document);  // only a valid document is laid out
  std::printf("%s\n", indentJson(document).c_str());
  return 0;
}

}  // namespace lumaro::remote::app
