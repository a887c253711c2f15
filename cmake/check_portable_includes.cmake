# Fails when a portable source under src/ (outside linux/ folders, not a test or test
# support file) includes anything in angle brackets but a C++ standard header or a
# compiler intrinsics header, or in quotes anything but a portable header of this
# repository.
# OS and third-party headers belong to the linux/ layers.
#
# Also fails when any file under src/, tests and platform layers included, includes
# another subsystem's linux/ header: "A/linux/x.h" (or "A/B/linux/x.h") may be
# included only from src/A/... (src/A/B/...), where A is the subsystem's folder or one
# of its parents (video/host/linux may use video/linux). A subsystem reaches another's
# platform layer only through that one's portable header and factory. The one shared
# platform layer is desktop's (the X11 connection owner and the display queries that
# capture, injection and cursor capture build on): the linux/ folders of other
# subsystems may include it; their portable code may not.
# -DSOURCE_DIR=<repository>/src
cmake_minimum_required(VERSION 3.25)
set(standard
  algorithm any array atomic barrier bit bitset cassert cctype cerrno cfenv cfloat charconv
  chrono cinttypes climits clocale cmath codecvt compare complex concepts condition_variable
  coroutine csetjmp csignal cstdarg cstddef cstdint cstdio cstdlib cstring ctime cuchar
  cwchar cwctype deque exception execution expected filesystem format forward_list fstream
  functional future initializer_list iomanip ios iosfwd iostream istream iterator latch
  limits list locale map memory memory_resource mutex new numbers numeric optional ostream
  queue random ranges ratio regex scoped_allocator semaphore set shared_mutex source_location
  span sstream stack stdexcept stop_token streambuf string string_view syncstream
  system_error thread tuple type_traits typeindex typeinfo unordered_map unordered_set
  utility valarray variant vector version
  # Compiler intrinsics of the vectorised pixel kernels: part of the compiler, not the OS.
  immintrin.h emmintrin.h tmmintrin.h smmintrin.h arm_neon.h)

file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cpp)
set(shared_platform desktop)

# Platform headers of other subsystems, in every file.
set(foreign "")
foreach(file IN LISTS files)
  # The subsystem folder of the file: its folder without a trailing linux/.
  get_filename_component(folder ${file} DIRECTORY)
  string(REGEX REPLACE "(^|/)linux$" "" own "${folder}")
  set(in_platform_layer FALSE)
  if(folder MATCHES "(^|/)linux$")
    set(in_platform_layer TRUE)
  endif()
  file(STRINGS ${SOURCE_DIR}/${file} quoted REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]*(^|/)linux/")
  foreach(line IN LISTS quoted)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" header "${line}")
    string(REGEX REPLACE "/?linux/.*$" "" owner "${header}")
    if(owner STREQUAL own OR own MATCHES "^${owner}/")
      continue()
    endif()
    if(in_platform_layer AND owner IN_LIST shared_platform)
      continue()
    endif()
    string(APPEND foreign "\n  src/${file}: \"${header}\"")
  endforeach()
endforeach()
if(foreign)
  message(FATAL_ERROR "sources include another subsystem's platform layer (use its portable "
                      "header and factory):${foreign}")
endif()

set(faults "")
set(checked 0)
foreach(file IN LISTS files)
  if(file MATCHES "(^|/)linux/" OR file MATCHES "_test[_.]")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  file(STRINGS ${SOURCE_DIR}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*<")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*<([^>]*)>.*$" "\\1" header "${line}")
    if(NOT header IN_LIST standard)
      string(APPEND faults "\n  src/${file}: <${header}>")
    endif()
  endforeach()
  file(STRINGS ${SOURCE_DIR}/${file} quoted REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  get_filename_component(dir ${SOURCE_DIR}/${file} DIRECTORY)
  foreach(line IN LISTS quoted)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" header "${line}")
    # A platform layer's header would bring its library's headers along.
    if(header MATCHES "(^|/)linux/" OR (NOT EXISTS ${SOURCE_DIR}/${header}
       AND NOT EXISTS ${SOURCE_DIR}/../include/${header} AND NOT EXISTS ${dir}/${header}))
      string(APPEND faults "\n  src/${file}: \"${header}\"")
    endif()
  endforeach()
endforeach()
if(checked EQUAL 0)
  message(FATAL_ERROR "no portable source found under ${SOURCE_DIR}")
endif()
if(faults)
  message(FATAL_ERROR "portable sources include OS or third-party headers "
                      "(move the code into the subsystem's linux/ folder):${faults}")
endif()
message(STATUS "${checked} portable sources include only standard headers")
